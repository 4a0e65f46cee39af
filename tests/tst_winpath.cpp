/*
 * Checks the text that WinPath::extended returns for a path and a working folder, against literal
 * expected strings. The folder is passed in as an argument, so the expected results do not depend
 * on where the test runs. One table-driven test covers the separate path shapes, a second builds a
 * path beyond the classic Win32 length limit, and a third covers relative paths that have no
 * absolute folder to stand on. QtTest runs the private slots, calling the _data slot first and
 * then its namesake once for each row.
 */
#include <QtTest>

#include "engine/sys/WinPath.h"

// The form every Win32 call of the program gets a path in. Its rules are text
// alone, so they are tried on every system, the Windows build included.
class TestWinPath : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs this with the test by name plus the _data suffix, so both must be renamed
    // together.
    void extendedFormTakesThePathAsWindowsWould_data()
    {
        // Column names and types must match the QFETCH calls in the test, and each row must stream
        // its values in this order.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");

        // Relative rows resolve against this folder. It has a drive, forward slashes and non-ASCII
        // characters, so those rows also check that the folder's own separators are converted.
        const QString cwd = QStringLiteral("C:/Users/张三/Kelvane");
        QTest::newRow("Qt's separators") << QStringLiteral("D:/照片/2023/a.jpg") << cwd
                                         << QStringLiteral("\\\\?\\D:\\照片\\2023\\a.jpg");
        QTest::newRow("native separators") << QStringLiteral("D:\\照片\\a.jpg") << cwd
                                           << QStringLiteral("\\\\?\\D:\\照片\\a.jpg");
        QTest::newRow("mixed and doubled") << QStringLiteral("D:\\照片//2023\\\\a.jpg") << cwd
                                           << QStringLiteral("\\\\?\\D:\\照片\\2023\\a.jpg");
        // A trailing separator is dropped after a folder name, but the drive root rows below keep
        // theirs, because D: without it would not name the root.
        QTest::newRow("trailing separator") << QStringLiteral("D:/照片/") << cwd << QStringLiteral("\\\\?\\D:\\照片");
        QTest::newRow("lower-case drive") << QStringLiteral("d:/a") << cwd << QStringLiteral("\\\\?\\D:\\a");
        QTest::newRow("drive root") << QStringLiteral("D:/") << cwd << QStringLiteral("\\\\?\\D:\\");
        QTest::newRow("drive root, native") << QStringLiteral("D:\\") << cwd << QStringLiteral("\\\\?\\D:\\");
        QTest::newRow("dot") << QStringLiteral("D:/照片/./a.jpg") << cwd << QStringLiteral("\\\\?\\D:\\照片\\a.jpg");
        QTest::newRow("dot dot") << QStringLiteral("D:/照片/2023/../a.jpg") << cwd
                                 << QStringLiteral("\\\\?\\D:\\照片\\a.jpg");
        // Surplus parent steps stop at the root: both are swallowed here and a.jpg lands directly
        // under D:\.
        QTest::newRow("dot dot above the root") << QStringLiteral("D:/../../a.jpg") << cwd
                                                << QStringLiteral("\\\\?\\D:\\a.jpg");
        QTest::newRow("dot dot to the root") << QStringLiteral("D:/照片/..") << cwd << QStringLiteral("\\\\?\\D:\\");
        QTest::newRow("the cache's name") << QStringLiteral("kelvane-digests.db") << cwd
                                          << QStringLiteral("\\\\?\\C:\\Users\\张三\\Kelvane\\kelvane-digests.db");
        QTest::newRow("the cache's journal") << QStringLiteral("kelvane-digests.db-wal") << cwd
                                             << QStringLiteral("\\\\?\\C:\\Users\\张三\\Kelvane\\kelvane-digests.db-wal");
        QTest::newRow("a typed relative folder") << QStringLiteral("照片/../下载/./新建") << cwd
                                                 << QStringLiteral("\\\\?\\C:\\Users\\张三\\Kelvane\\下载\\新建");
        QTest::newRow("dot alone") << QStringLiteral(".") << cwd << QStringLiteral("\\\\?\\C:\\Users\\张三\\Kelvane");
        QTest::newRow("up from the working folder") << QStringLiteral("..\\x") << cwd
                                                    << QStringLiteral("\\\\?\\C:\\Users\\张三\\x");
        // A leading single separator takes only the drive from the working folder, so
        // Users\张三\Kelvane does not appear in the result.
        QTest::newRow("rooted without a drive") << QStringLiteral("\\temp\\a") << cwd
                                                << QStringLiteral("\\\\?\\C:\\temp\\a");
        QTest::newRow("rooted, Qt's separator") << QStringLiteral("/temp/a") << cwd
                                                << QStringLiteral("\\\\?\\C:\\temp\\a");
        QTest::newRow("drive-relative on the same drive") << QStringLiteral("C:a.txt") << cwd
                                                          << QStringLiteral("\\\\?\\C:\\Users\\张三\\Kelvane\\a.txt");
        // The working folder is on C:, so it says nothing about E: and the name is placed at that
        // drive's root. The C:a.txt row above matches the drive and does get the folder.
        QTest::newRow("drive-relative on another drive") << QStringLiteral("E:a.txt") << cwd
                                                         << QStringLiteral("\\\\?\\E:\\a.txt");
        QTest::newRow("share") << QStringLiteral("//server/share/照片/a.jpg") << cwd
                               << QStringLiteral("\\\\?\\UNC\\server\\share\\照片\\a.jpg");
        QTest::newRow("share, native") << QStringLiteral("\\\\server\\share\\a.jpg") << cwd
                                       << QStringLiteral("\\\\?\\UNC\\server\\share\\a.jpg");
        // Server and share together act as the root, so the result ends in a separator even though
        // the input has none.
        QTest::newRow("share's root") << QStringLiteral("\\\\server\\share") << cwd
                                      << QStringLiteral("\\\\?\\UNC\\server\\share\\");
        QTest::newRow("dot dot never leaves the share") << QStringLiteral("//server/share/../../a") << cwd
                                                        << QStringLiteral("\\\\?\\UNC\\server\\share\\a");
        QTest::newRow("relative in a shared working folder") << QStringLiteral("a/../b.txt")
                                                             << QStringLiteral("//server/share/work")
                                                             << QStringLiteral("\\\\?\\UNC\\server\\share\\work\\b.txt");
        // The root taken from a shared working folder is \\server\share, so work is dropped while
        // the share stays.
        QTest::newRow("rooted in a shared working folder") << QStringLiteral("\\b.txt")
                                                           << QStringLiteral("//server/share/work")
                                                           << QStringLiteral("\\\\?\\UNC\\server\\share\\b.txt");
        // Input that already carries the prefix comes back untouched, even its dot dot, since
        // Windows takes such paths literally and does not collapse them.
        QTest::newRow("already extended") << QStringLiteral("\\\\?\\D:\\a\\..\\b") << cwd
                                          << QStringLiteral("\\\\?\\D:\\a\\..\\b");
        QTest::newRow("already extended share") << QStringLiteral("\\\\?\\UNC\\server\\share\\a") << cwd
                                                << QStringLiteral("\\\\?\\UNC\\server\\share\\a");
        QTest::newRow("device path") << QStringLiteral("\\\\.\\PhysicalDrive0") << cwd
                                     << QStringLiteral("\\\\.\\PhysicalDrive0");
        QTest::newRow("empty") << QString() << cwd << QString();
        // The emoji takes two UTF-16 code units in a QString, and both must survive.
        QTest::newRow("names outside the BMP") << QStringLiteral("D:/照片/😀/a.jpg") << cwd
                                               << QStringLiteral("\\\\?\\D:\\照片\\😀\\a.jpg");
        // Only names that are exactly one or two dots are steps. The final dot of "d." must stay
        // too, although ordinary Win32 path handling would strip it.
        QTest::newRow("dots inside names stay") << QStringLiteral("D:/a..b/.c/d.") << cwd
                                                << QStringLiteral("\\\\?\\D:\\a..b\\.c\\d.");
    }

    void extendedFormTakesThePathAsWindowsWould()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        QCOMPARE(WinPath::extended(path, folder), expected);
    }

    void longPathsKeepEveryName()
    {
        // Starts without a separator because the loop puts one before each name.
        QString path = QStringLiteral("D:");
        QString expected = QStringLiteral("\\\\?\\D:");
        for (int i = 0; i < 40; ++i) {
            // Zero-padded to three digits, so each pass adds seven characters: a separator, three
            // ideographs and the number, such as 007.
            const QString name = QStringLiteral("文件夹%1").arg(i, 3, 10, QLatin1Char('0'));
            path += QLatin1Char('/') + name;
            expected += QLatin1Char('\\') + name;
        }
        // Guards the test's own input: 2 + 40 * 7 gives 282, past the 260 of MAX_PATH. Fewer or
        // shorter names could leave the path too short to prove anything.
        QVERIFY(path.size() > 260);
        QCOMPARE(WinPath::extended(path, QStringLiteral("C:/")), expected);
    }

    void relativePathWithoutAnAbsoluteFolderGivesNothing()
    {
        // QString's comparison treats null and empty as equal, so this accepts either as the
        // result.
        QCOMPARE(WinPath::extended(QStringLiteral("a.txt"), QString()), QString());
        QCOMPARE(WinPath::extended(QStringLiteral("a.txt"), QStringLiteral("relative/folder")), QString());
    }
};

// Runs the tests without creating an application object, which is enough for pure string work.
QTEST_APPLESS_MAIN(TestWinPath)
#include "tst_winpath.moc"

/*
 * Tests how the search settings and the search filter go to an INI file and come back, and how the
 * filter judges names, types and sizes. A case prepares a file by hand or through save, loads it
 * into a fresh object, and compares that or the raw text with what is expected. With an empty
 * path, load and save work on g_strCfgFile in the working folder; many cases share that file, so
 * init removes it before each of them. WriteLock takes the right to write away for the cases in
 * which a save has to fail.
 */
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <QSettings>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "shell/CCfg.h"
#include "shell/SearchFilter.h"
#include "TestSupport.h"

namespace {
#ifdef Q_OS_WIN
// Takes the right to write away from a file, and gives it back however the
// test ends: the read-only attribute, which stops every user. On a folder
// Windows ignores it.
class WriteLock
{
public:
    // The permissions are read while the file is still untouched, so the destructor has the true
    // state to go back to.
    explicit WriteLock(const QString& path)
        : m_path(path)
        , m_permissions(QFile::permissions(path))
    {
        // Windows keeps one read-only attribute, which Qt sets only when none of the four write
        // flags is left; clearing just the owner's flag would leave the file writable.
        QFile::setPermissions(m_path, m_permissions & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup
                                                      | QFile::WriteOther));
    }
    ~WriteLock() { QFile::setPermissions(m_path, m_permissions); }
    // A copy would give the permissions back as soon as one of the two objects goes, while the
    // other still counts as a lock.
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    // Asks the file system for the outcome and does not rely on setPermissions having worked. A
    // folder gives false, as the attribute does not protect it.
    bool locked() const { return QFileInfo(m_path).isFile() && !QFileInfo(m_path).isWritable(); }

private:
    QString m_path;
    QFile::Permissions m_permissions;
};
#else
// Takes the right to write away from a file or folder, and gives it back
// however the test ends: the mode for a user, the immutable flag for root,
// whom no mode stops.
class WriteLock
{
public:
    // The POSIX calls below take bytes, so the path is kept in the encoding of the file system.
    explicit WriteLock(const QString& path)
        : m_path(QFile::encodeName(path))
    {
        struct stat status {};
        // On failure m_mode stays 0: locked() then gives false and the destructor leaves the path
        // alone.
        if (::stat(m_path.constData(), &status) != 0)
            return;
        // The mask drops the file type and keeps the permission bits: a status of 0100644 gives
        // 0644, and the chmod below makes 0444 of it.
        m_mode = status.st_mode & 07777;
        ::chmod(m_path.constData(), m_mode & ~0222);
        // The flag comes after chmod, because an immutable file refuses a change of its mode. A
        // user without the privilege gets false here, and the mode alone has to do.
        m_immutable = setImmutable(true);
    }
    ~WriteLock()
    {
        // The reverse of the constructor's order: while the flag is set, the chmod below would
        // fail and the file would stay read-only.
        if (m_immutable)
            setImmutable(false);
        if (m_mode)
            ::chmod(m_path.constData(), m_mode);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    // Asks the kernel for the effect on this user. For root a mode of 0444 still allows writing,
    // so there the result is true only if the immutable flag took.
    bool locked() const { return m_mode && ::access(m_path.constData(), W_OK) != 0; }

private:
    // Reads the inode's flags, changes the one bit and writes them back, so the others stay as
    // they are. Gives false where the file system has no such flags or the user may not set them.
    bool setImmutable(bool on)
    {
        // By now the write bits are gone, and a folder cannot be opened for writing anyway;
        // reading is enough for the ioctl. O_NONBLOCK keeps the open from waiting on a special
        // file.
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray m_path;
    // 0 stands for a mode that was not read.
    mode_t m_mode = 0;
    // True once setImmutable(true) has worked; without that there is no flag to clear at the end.
    bool m_immutable = false;
};
#endif

}

// QTest runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row.
class TestCfg : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before every data row too, so no row sees the file of the row before. If the path
        // is a link, the link goes and its target stays.
        QFile::remove(g_strCfgFile);
    }

    // With no file to read, type, size and full content are compared and the other criteria are
    // off.
    void missingFileGivesDefaults()
    {
        CCfg cfg;
        cfg.load(QString());
        QVERIFY(cfg.bFileTypeIsSame);
        QVERIFY(!cfg.bFileNameIsSame);
        QVERIFY(cfg.bFileSizeIsSame);
        QVERIFY(!cfg.bCreationTimeIsSame);
        QVERIFY(!cfg.bLastAccessTimeIsSame);
        QVERIFY(!cfg.bLastWriteTimeIsSame);
        QVERIFY(!cfg.bPartContentIsSame);
        QVERIFY(cfg.bFullContentIsSame);
        QVERIFY(cfg.lstFindPath.isEmpty());
        // Loading is reading only: it must not leave a new settings file behind.
        QVERIFY(!QFile::exists(g_strCfgFile));
    }

    // Checks one save in three ways: through QSettings by key, in the raw bytes, and by loading it
    // into a second object. The paths hold Chinese characters and a blank, so their encoding is
    // tested as well.
    void saveWritesExactKeysAndRoundTrips()
    {
        CCfg cfg;
        cfg.bFileTypeIsSame = false;
        cfg.bFileNameIsSame = true;
        cfg.bLastWriteTimeIsSame = true;
        cfg.lstFindPath = QStringList {QStringLiteral("/数据/照片"), QStringLiteral("D:/文档 备份"), QStringLiteral("/tmp/x")};
        QVERIFY(cfg.save(QString()));

        // The name is spelled out here, so the case fails if an empty path leads save to any other
        // file.
        QSettings raw(QStringLiteral("kelvane.cfg"), QSettings::IniFormat);
        // Compared as text, because the file has to hold the words true and false and not 1 and 0.
        QCOMPARE(raw.value(QStringLiteral("Find/FileTypeIsSame")).toString(), QStringLiteral("false"));
        QCOMPARE(raw.value(QStringLiteral("Find/FileNameIsSame")).toString(), QStringLiteral("true"));
        QCOMPARE(raw.value(QStringLiteral("Find/FullContentIsSame")).toString(), QStringLiteral("true"));
        QCOMPARE(raw.value(QStringLiteral("FindPath/Count")).toString(), QStringLiteral("3"));
        // The keys count from 0, so Path1 is the second of the three folders.
        QCOMPARE(raw.value(QStringLiteral("FindPath/Path1")).toString(), QStringLiteral("D:/文档 备份"));
        const QByteArray text = TestSupport::readAll(QStringLiteral("kelvane.cfg"));
        QVERIFY(text.contains("[Find]"));
        QVERIFY(text.contains("[FindPath]"));
        // This flag and the next were not touched above; finding them shows that save writes
        // values left at their defaults too.
        QVERIFY(text.contains("LastAccessTimeIsSame=false"));
        QVERIFY(text.contains("PartContentIsSame=false"));

        CCfg back;
        back.load(QString());
        QCOMPARE(back.bFileTypeIsSame, false);
        QCOMPARE(back.bFileNameIsSame, true);
        QCOMPARE(back.bFileSizeIsSame, true);
        QCOMPARE(back.bLastWriteTimeIsSame, true);
        QCOMPARE(back.bFullContentIsSame, true);
        QCOMPARE(back.lstFindPath, cfg.lstFindPath);
    }

    // Save writes Count and the paths it has and lets older keys stand; load goes by Count. Saving
    // three folders and then one leaves Count=1, Path0=/z, Path1=/b and Path2=/c, and only /z is
    // loaded.
    void shorterListKeepsOldKeysButLoadsCount()
    {
        CCfg three;
        three.lstFindPath = QStringList {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")};
        QVERIFY(three.save(QString()));
        CCfg one;
        one.lstFindPath = QStringList {QStringLiteral("/z")};
        QVERIFY(one.save(QString()));

        QSettings raw(g_strCfgFile, QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("FindPath/Count")).toInt(), 1);
        QCOMPARE(raw.value(QStringLiteral("FindPath/Path0")).toString(), QStringLiteral("/z"));
        QCOMPARE(raw.value(QStringLiteral("FindPath/Path1")).toString(), QStringLiteral("/b"));
        QCOMPARE(raw.value(QStringLiteral("FindPath/Path2")).toString(), QStringLiteral("/c"));

        CCfg back;
        back.load(QString());
        QCOMPARE(back.lstFindPath, QStringList {QStringLiteral("/z")});
    }

    // Each row holds the text of a file, the full-content flag it must give and its folders. Where
    // a text has no FullContentIsSame key, the default of true is expected.
    void handEditedValues_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("fullContent");
        QTest::addColumn<QStringList>("paths");
        // The flag follows Qt's rule for turning text into a bool: an empty text, 0 and false in
        // any case are false, and anything else, such as yes, is true.
        QTest::newRow("FALSE in capitals") << QByteArray("[Find]\nFullContentIsSame=FALSE\n") << false << QStringList();
        QTest::newRow("digit 0") << QByteArray("[Find]\nFullContentIsSame=0\n") << false << QStringList();
        QTest::newRow("yes") << QByteArray("[Find]\nFullContentIsSame=yes\n") << true << QStringList();
        QTest::newRow("empty") << QByteArray("[Find]\nFullContentIsSame=\n") << false << QStringList();
        // A count that is negative or no number means no folders, even though Path0 is there.
        QTest::newRow("negative count") << QByteArray("[FindPath]\nCount=-3\nPath0=/a\n") << true << QStringList();
        QTest::newRow("count not a number") << QByteArray("[FindPath]\nCount=abc\nPath0=/a\n") << true << QStringList();
        // The list gets as long as Count says: the two keys that are missing come back as empty
        // entries.
        QTest::newRow("count beyond keys")
            << QByteArray("[FindPath]\nCount=3\nPath0=/a\n") << true
            << QStringList {QStringLiteral("/a"), QString(), QString()};
        // Bytes that make no sense as INI text must leave every checked value at its default.
        QTest::newRow("garbage file") << QByteArray("\x01\x02[[[=\n\xff\xfe") << true << QStringList();
    }

    void handEditedValues()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, fullContent);
        QFETCH(QStringList, paths);
        QVERIFY(TestSupport::makeFile(g_strCfgFile, ini));
        CCfg cfg;
        cfg.load(QString());
        QCOMPARE(cfg.bFullContentIsSame, fullContent);
        QCOMPARE(cfg.lstFindPath, paths);
    }

    // 2147483647 is the largest 32-bit int. Without a limit, load would ask for over two thousand
    // million keys and fill the memory with empty entries.
    void hugeCountStaysBounded()
    {
        QVERIFY(TestSupport::makeFile(g_strCfgFile, "[FindPath]\nCount=2147483647\nPath0=/a\n"));
        CCfg cfg;
        cfg.load(QString());
        QCOMPARE(cfg.lstFindPath.first(), QStringLiteral("/a"));
        // The case asks for an upper bound and leaves the exact length open.
        QVERIFY(cfg.lstFindPath.size() <= 65536);
    }

    // An entry may be 32767 UTF-16 code units long and must hold no NUL. The rows lie on both
    // sides of that limit, and kept tells whether the entry survives the load.
    void folderEntriesThatCannotBePathsAreSkipped_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("kept");
        QTest::newRow("longest Windows path") << QString(32767, QLatin1Char('a')) << true;
        QTest::newRow("longest path in CJK") << QString(32767, QChar(0x6587)) << true;
        QTest::newRow("one code unit longer") << QString(32768, QLatin1Char('a')) << false;
        // The limit counts code units and not characters: this character takes two, so 16384 of
        // them make 32768, one too many.
        QTest::newRow("two code units per character")
            << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(16384) << false;
        QTest::newRow("a megabyte") << QString(1 << 20, QLatin1Char('a')) << false;
        // The length is passed because the text would otherwise end at its NUL: 5 bytes, the NUL
        // and 7 more make 13.
        QTest::newRow("NUL inside") << QString::fromUtf8("/data\0/photos", 13) << false;
        QTest::newRow("NUL at the end") << QString::fromUtf8("/data\0", 6) << false;
    }

    // The entry stands between two good ones. When it is skipped, the loaded list closes the gap
    // and has two entries although Count says 3; the folder after it must not get lost.
    void folderEntriesThatCannotBePathsAreSkipped()
    {
        QFETCH(QString, entry);
        QFETCH(bool, kept);
        {
            // The inner block matters: QSettings writes the file when it is destroyed, which has
            // to happen before load reads it.
            QSettings raw(g_strCfgFile, QSettings::IniFormat);
            raw.setValue(QStringLiteral("FindPath/Count"), 3);
            raw.setValue(QStringLiteral("FindPath/Path0"), QStringLiteral("/first"));
            raw.setValue(QStringLiteral("FindPath/Path1"), entry);
            raw.setValue(QStringLiteral("FindPath/Path2"), QStringLiteral("/last"));
        }
        CCfg cfg;
        cfg.load(QString());
        QStringList expected {QStringLiteral("/first"), QStringLiteral("/last")};
        if (kept)
            expected.insert(1, entry);
        QCOMPARE(cfg.lstFindPath, expected);
    }

    // Both flags are false by default, so the values seen here can only come from the file.
    void hiddenFlagsAreReadWhenSetByHand()
    {
        QVERIFY(TestSupport::makeFile(g_strCfgFile,
                                      "[Find]\nLastAccessTimeIsSame=true\nPartContentIsSame=true\n"));
        CCfg cfg;
        cfg.load(QString());
        QVERIFY(cfg.bLastAccessTimeIsSame);
        QVERIFY(cfg.bPartContentIsSame);
    }

    void saveReportsUnwritableFile()
    {
        // A folder where the file should be: fails even for root.
        QVERIFY(QDir().mkdir(g_strCfgFile));
        CCfg cfg;
        cfg.lstFindPath = QStringList {QStringLiteral("/a")};
        QVERIFY(!cfg.save(QString()));
        // init removes files but no folders, so the folder has to go here or later cases would
        // trip over it. rmdir also proves that the failed save put nothing inside.
        QVERIFY(QDir().rmdir(g_strCfgFile));
    }

    void malformedFileIsRewritten_data()
    {
        // Starts that QSettings cannot parse, each followed by one valid section.
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("comment line") << QByteArray("# my settings\n");
        QTest::newRow("text without equals sign") << QByteArray("kelvane\n");
        QTest::newRow("stray byte") << QByteArray("\x91\n");
        QTest::newRow("unclosed section") << QByteArray("[Find\n");
    }

    // Such a file must still be readable as far as it goes, and a save must leave one that parses
    // from its first line on.
    void malformedFileIsRewritten()
    {
        QFETCH(QByteArray, start);
        QVERIFY(TestSupport::makeFile(g_strCfgFile, start + "[Find]\nFileNameIsSame=true\n"));
        // What can be parsed is read; the rest falls back to the defaults.
        CCfg found;
        found.load(QString());
        // This is not the default, so it shows that the section after the bad start was read.
        QVERIFY(found.bFileNameIsSame);
        QVERIFY(found.bFullContentIsSame);
        QVERIFY(found.lstFindPath.isEmpty());

        CCfg cfg;
        cfg.bFileTypeIsSame = false;
        cfg.bLastWriteTimeIsSame = true;
        cfg.lstFindPath = QStringList {QStringLiteral("/数据/照片"), QStringLiteral("/tmp/x")};
        QVERIFY(cfg.save(QString()));

        const QByteArray text = TestSupport::readAll(g_strCfgFile);
        // The unparsable start must be gone. On failure the whole file is printed as the message.
        QVERIFY2(!text.startsWith(start), text.constData());
        QSettings raw(g_strCfgFile, QSettings::IniFormat);
        // Once the keys are listed the file has been parsed, and status() tells whether its format
        // was accepted.
        raw.allKeys();
        QCOMPARE(raw.status(), QSettings::NoError);
        CCfg back;
        back.load(QString());
        QCOMPARE(back.bFileTypeIsSame, false);
        QCOMPARE(back.bLastWriteTimeIsSame, true);
        QCOMPARE(back.bFullContentIsSame, true);
        QCOMPARE(back.lstFindPath, cfg.lstFindPath);
    }

    // With only the file locked, a new file could still be put in its place through the folder;
    // the lockFolder rows close that way too. The save has to fail in both cases.
    void unwritableSettingsFileFailsToSave_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<bool>("lockFolder");
        QTest::newRow("well-formed file") << QByteArray() << false;
        QTest::newRow("comment line") << QByteArray("# my settings\n") << false;
        QTest::newRow("unclosed section") << QByteArray("[Find\n") << false;
        QTest::newRow("comment line, folder locked") << QByteArray("# my settings\n") << true;
        QTest::newRow("unclosed section, folder locked") << QByteArray("[Find\n") << true;
    }

    void unwritableSettingsFileFailsToSave()
    {
        QFETCH(QByteArray, start);
        QFETCH(bool, lockFolder);
#ifdef Q_OS_WIN
        if (lockFolder)
            QSKIP("Windows has no folder that its owner cannot write to by its attributes");
#endif
        // Declared before the locks, so it is destroyed after them: the folder can be emptied only
        // once both have given the right to write back.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvane.cfg"));
        const QByteArray before = start + "[Find]\nFileNameIsSame=true\n";
        QVERIFY(TestSupport::makeFile(file, before));
        WriteLock lock(file);
        // A pointer, because the second lock is needed in some rows only and has to live until the
        // end of the case.
        std::unique_ptr<WriteLock> folderLock;
        if (lockFolder)
            folderLock = std::make_unique<WriteLock>(dir.path());
        // Root on a file system without the immutable flag can still write; the case would then
        // prove nothing, so it is skipped.
        if (!lock.locked() || (folderLock && !folderLock->locked()))
            QSKIP("neither the mode nor the immutable flag keeps this user from writing");

        CCfg cfg;
        cfg.lstFindPath = QStringList {QStringLiteral("/a")};
        QVERIFY(!cfg.save(file));
        // A save that fails must not have cut the file short or changed a part of it first.
        QCOMPARE(TestSupport::readAll(file), before);
    }

    void settingsFileThatIsNoRegularFileIsNeverOpened_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("fifo") << false;
        QTest::newRow("link to a fifo") << true;
    }

    void settingsFileThatIsNoRegularFileIsNeverOpened()
    {
#ifndef Q_OS_LINUX
        QSKIP("Windows has no fifos in its folders");
#else
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        // The fifo is either the settings file itself or the target of a link in its place, so a
        // check that looks at the link alone does not pass.
        const QString fifo = throughLink ? dir.filePath(QStringLiteral("settings.fifo")) : g_strCfgFile;
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        if (throughLink)
            QVERIFY(QFile::link(fifo, g_strCfgFile));

        // Opening a fifo without a writer blocks for ever: a load or save
        // that opened it would not come back.
        CCfg loaded;
        // Set against the default, so that the check after the load can tell that load really put
        // the default back.
        loaded.bFullContentIsSame = false;
        CCfg changed;
        changed.bFileNameIsSame = true;
        changed.lstFindPath = QStringList {QStringLiteral("/a")};
        // Starts as true, so only a save that reports its failure satisfies the check below.
        bool saved = true;
        // Load and save run in a thread of their own, so that this one can give up waiting. The
        // task refers to local objects, which therefore have to outlive it.
        std::packaged_task<void()> task([&] {
            loaded.load(QString());
            saved = changed.save(QString());
        });
        std::future<void> done = task.get_future();
        std::thread thread(std::move(task));
        // A thread blocked in open cannot be joined, and returning would destroy objects it still
        // uses, so a timeout ends the whole process.
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            qFatal("Loading or saving the settings blocked on a fifo");
        thread.join();

        QVERIFY(loaded.bFullContentIsSame);
        QVERIFY(!loaded.bFileNameIsSame);
        QVERIFY(loaded.lstFindPath.isEmpty());
        QVERIFY(!saved);
        // The fifo must still be a fifo: a save that replaced it with a regular file would fail
        // here.
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
        QFile::remove(g_strCfgFile);
#endif
    }

    void linkedSettingsFileIsWrittenThrough()
    {
        // A managed settings file may be a link; it stays one and its target gets the settings.
#ifdef Q_OS_WIN
        QSKIP(TestSupport::kNeedsSymlinks);
#endif
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("managed.cfg"));
        QVERIFY(TestSupport::makeFile(target, QByteArray()));
        // The link holds the place of the settings file, and save gets no hint of the target.
        // Replacing the link with a new file would leave the target empty.
        QVERIFY(QFile::link(target, g_strCfgFile));
        CCfg cfg;
        cfg.lstFindPath = QStringList {QStringLiteral("/managed")};
        QVERIFY(cfg.save(QString()));
        QVERIFY(QFileInfo(g_strCfgFile).isSymLink());
        CCfg back;
        // Read from the target's own path, so the settings must have arrived there.
        back.load(target);
        QCOMPARE(back.lstFindPath, cfg.lstFindPath);
    }

    // ---- The search filter ----

    void filterTextsAreSplitAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("types");
        QTest::newRow("nothing") << QString() << QStringList();
        QTest::newRow("commas") << QStringLiteral("jpg,png,heic") << QStringLiteral("jpg|png|heic").split(QLatin1Char('|'));
        // ASCII and full-width commas, the enumeration comma and blanks all separate. The leading
        // dots go, and two separators in a row give no empty entry.
        QTest::newRow("every separator, dots and blanks")
            << QStringLiteral(" .jpg， png、heic  .gif,,") << QStringLiteral("jpg|png|heic|gif").split(QLatin1Char('|'));
    }

    void filterTextsAreSplitAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, types);
        QCOMPARE(SearchFilter::typesOf(typed), types);
        // Patterns are split at line ends only: blanks around them are trimmed, blank lines fall
        // away, and the dots inside stay.
        QCOMPARE(SearchFilter::patternsOf(QStringLiteral("  *.tmp \n\n\tThumbs.db\n ")),
                 (QStringList {QStringLiteral("*.tmp"), QStringLiteral("Thumbs.db")}));
    }

    // The filter under test has a minimum of 2048 bytes, two name patterns and the types jpg and
    // png. The first row shows that a type matches in any case.
    void filterLeavesOutWhatItNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("fileExcluded");
        QTest::addColumn<bool>("folderExcluded");
        QTest::newRow("kept") << QStringLiteral("photo.JPG") << QStringLiteral("JPG") << qint64(4096) << false << false;
        // The minimum itself is still let in: 2047 bytes are left out, 2048 in the next row are
        // kept. The size has no effect on folders.
        QTest::newRow("a byte under the minimum") << QStringLiteral("a.jpg") << QStringLiteral("jpg") << qint64(2047)
                                                  << true << false;
        QTest::newRow("exactly the minimum") << QStringLiteral("a.jpg") << QStringLiteral("jpg") << qint64(2048)
                                             << false << false;
        QTest::newRow("type not listed") << QStringLiteral("a.txt") << QStringLiteral("txt") << qint64(4096) << true
                                         << false;
        // Once types are listed, a file without one is left out.
        QTest::newRow("no type") << QStringLiteral("README") << QString() << qint64(4096) << true << false;
        QTest::newRow("wildcard, any case") << QStringLiteral("CACHE.tmp.jpg") << QStringLiteral("jpg") << qint64(4096)
                                            << true << true;
        // The question mark stands for the last letter, s. The file would be left out for its
        // missing type anyway, so the folder result is what tests the pattern.
        QTest::newRow("question mark, whole name") << QStringLiteral("node_modules") << QString() << qint64(4096)
                                                   << true << true;
        // The type and size are allowed here, so only a pattern matching part of a name could
        // leave the file out.
        QTest::newRow("part of a name only") << QStringLiteral("my_node_modules") << QStringLiteral("jpg")
                                             << qint64(4096) << false << false;
    }

    void filterLeavesOutWhatItNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(qint64, size);
        QFETCH(bool, fileExcluded);
        QFETCH(bool, folderExcluded);
        SearchFilter filter;
        filter.iMinSize = 2048;
        filter.lstExclude = QStringList {QStringLiteral("cache*"), QStringLiteral("node_module?")};
        filter.lstInclude = QStringList {QStringLiteral("jpg"), QStringLiteral("png")};
        // Called after the lists are filled and before the first question to the filter.
        filter.prepare();
        QCOMPARE(filter.excludesFile(name, type, size), fileExcluded);
        QCOMPARE(filter.excludesFolder(name), folderExcluded);
    }

    // Settings and filter share one file, each in sections of its own, so saving one must not
    // disturb the other.
    void filterRoundTripsBesideTheSettings()
    {
        const QString file = QStringLiteral("filter.cfg");
        CCfg cfg;
        cfg.lstFindPath = QStringList {QStringLiteral("/data/photos")};
        QVERIFY(cfg.save(file));
        SearchFilter none;
        none.load(file);
        QVERIFY(!none.isActive());
        QVERIFY(none.ruleTexts().isEmpty());

        SearchFilter filter;
        filter.iMinSize = 10 * 1024;
        filter.lstExclude = QStringList {QStringLiteral("*.tmp"), QStringLiteral("缓存")};
        filter.lstInclude = QStringList {QStringLiteral("jpg"), QStringLiteral("png")};
        QVERIFY(filter.save(file));
        SearchFilter loaded;
        loaded.load(file);
        QCOMPARE(loaded.iMinSize, filter.iMinSize);
        QCOMPARE(loaded.lstExclude, filter.lstExclude);
        QCOMPARE(loaded.lstInclude, filter.lstInclude);
        // 10240 bytes are shown as 10 KB, and the entries of a list are joined with the
        // enumeration comma.
        QCOMPARE(loaded.ruleTexts(), (QStringList {QStringLiteral("忽略小于 10 KB"), QStringLiteral("排除：*.tmp、缓存"),
                                                   QStringLiteral("只查找：jpg、png")}));
        // The search's own settings are untouched.
        CCfg again;
        again.load(file);
        QCOMPARE(again.lstFindPath, cfg.lstFindPath);
        // init knows only the settings file, so this one is removed by the case itself.
        QVERIFY(QFile::remove(file));
    }

    void filterSectionHoldsOnlyTheRulesThatAreSet_data()
    {
        QTest::addColumn<qint64>("minSize");
        QTest::addColumn<QStringList>("exclude");
        QTest::addColumn<QStringList>("include");
        // The key names stand in alphabetical order, as they are compared with a sorted list.
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("no rule") << qint64(0) << QStringList() << QStringList() << QStringList();
        QTest::newRow("a size") << qint64(1500) << QStringList() << QStringList() << QStringList {QStringLiteral("MinSize")};
        QTest::newRow("names") << qint64(0) << QStringList {QStringLiteral("*.tmp")} << QStringList()
                               << QStringList {QStringLiteral("Exclude")};
        QTest::newRow("every rule") << qint64(2048) << QStringList {QStringLiteral("*.tmp"), QStringLiteral("缓存")}
                                    << QStringList {QStringLiteral("jpg")}
                                    << QStringList {QStringLiteral("Exclude"), QStringLiteral("Include"),
                                                    QStringLiteral("MinSize")};
    }

    void filterSectionHoldsOnlyTheRulesThatAreSet()
    {
        QFETCH(qint64, minSize);
        QFETCH(QStringList, exclude);
        QFETCH(QStringList, include);
        QFETCH(QStringList, keys);
        const QString file = QStringLiteral("filter.cfg");
        // No row removes this file at its end, so each starts by clearing what the row before
        // left.
        QFile::remove(file);
        CCfg cfg;
        cfg.lstFindPath = QStringList {QStringLiteral("/data/photos")};
        QVERIFY(cfg.save(file));
        SearchFilter filter;
        filter.iMinSize = minSize;
        filter.lstExclude = exclude;
        filter.lstInclude = include;
        QVERIFY(filter.save(file));
        {
            QSettings written(file, QSettings::IniFormat);
            QStringList groups = written.childGroups();
            groups.sort();
            QStringList expectedGroups {QStringLiteral("Find"), QStringLiteral("FindPath")};
            // Without a rule the section must not exist at all, not even as an empty one.
            if (!keys.isEmpty())
                expectedGroups << QStringLiteral("Filter");
            expectedGroups.sort();
            QCOMPARE(groups, expectedGroups);
            written.beginGroup(QStringLiteral("Filter"));
            QStringList filterKeys = written.childKeys();
            filterKeys.sort();
            QCOMPARE(filterKeys, keys);
        }
        SearchFilter loaded;
        loaded.load(file);
        QCOMPARE(loaded.iMinSize, minSize);
        QCOMPARE(loaded.lstExclude, exclude);
        QCOMPARE(loaded.lstInclude, include);

        // A cleared filter takes its section with it, and nothing else.
        QVERIFY(SearchFilter().save(file));
        QSettings cleared(file, QSettings::IniFormat);
        QVERIFY(!cleared.childGroups().contains(QStringLiteral("Filter")));
        // QSettings lists a group only if it has keys, so an empty header left in the file shows
        // up in the raw bytes alone.
        QVERIFY(!TestSupport::readAll(file).contains("[Filter]"));
        CCfg again;
        again.load(file);
        QCOMPARE(again.lstFindPath, cfg.lstFindPath);
    }

    // Whole multiples of 1024 are shown in KB and everything else in bytes, so no text rounds the
    // rule. 4294967297 is 2 to the power of 32, plus 1; cut to 32 bits it would read as 1 byte.
    void minimumSizeReadsAsItIsKept_data()
    {
        QTest::addColumn<qint64>("minSize");
        QTest::addColumn<QStringList>("rules");
        QTest::newRow("none") << qint64(0) << QStringList();
        QTest::newRow("whole KB") << qint64(10 * 1024) << QStringList {QStringLiteral("忽略小于 10 KB")};
        QTest::newRow("one KB") << qint64(1024) << QStringList {QStringLiteral("忽略小于 1 KB")};
        QTest::newRow("written by hand in bytes") << qint64(1500) << QStringList {QStringLiteral("忽略小于 1500 字节")};
        QTest::newRow("under a KB") << qint64(1) << QStringList {QStringLiteral("忽略小于 1 字节")};
        QTest::newRow("a byte over 4 GiB")
            << qint64(4294967297) << QStringList {QStringLiteral("忽略小于 4294967297 字节")};
    }

    void minimumSizeReadsAsItIsKept()
    {
        QFETCH(qint64, minSize);
        QFETCH(QStringList, rules);
        SearchFilter filter;
        filter.iMinSize = minSize;
        QCOMPARE(filter.ruleTexts(), rules);
    }
};

// No widgets are used, so a QCoreApplication is enough. The moc output is included below because
// the Q_OBJECT class is declared in a .cpp file.
KELVANE_TEST_MAIN(QCoreApplication, TestCfg)
#include "tst_cfg.moc"

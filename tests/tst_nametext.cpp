/*
 * Checks that file names which are not UTF-8 get readable text and that their files stay reachable
 * by the raw bytes of their paths. The first tests feed byte strings straight to NameText and
 * compare the text and the fallback flag. The later ones build real trees in a temporary folder,
 * run a CFileCache search there and compare the records with the bytes on disk. Trees can be
 * deeper than PATH_MAX, so they are made folder by folder through descriptors, opened through
 * LongPath and removed with rm.
 */
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "engine/CFileCache.h"
#include "engine/sys/LongPath.h"
#include "engine/scan/NameText.h"
#include "TestSupport.h"

namespace {
// 40 folders of 125 bytes: a path of 5,000 bytes below the search's folder.
QByteArray deepFolder()
{
    // Each part stays below the 255 bytes a single name may have, while the joined path comes to
    // 40 * 125 bytes plus 39 slashes, 5,039 in all.
    QByteArray path;
    for (int i = 0; i < 40; ++i)
        path += (i ? "/" : "") + QByteArray::number(i).rightJustified(3, '0') + QByteArray(122, 'd');
    return path;
}

// Makes the file below root by the bytes of its path, folders included, one
// part at a time so that no single call takes more than a name.
bool makeFileAt(const QByteArray& root, const QByteArray& relative, const QByteArray& content)
{
    // The root is opened by its whole path, so it must itself be short enough for one call; what
    // lies below it may be of any length.
    int folder = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QList<QByteArray> parts = relative.split('/');
    // The loop stops before the last part, which is the file's own name. The result of mkdirat is
    // not looked at, because the folder may exist already; the openat that follows decides.
    for (int i = 0; folder >= 0 && i + 1 < parts.size(); ++i) {
        ::mkdirat(folder, parts.at(i).constData(), 0700);
        // The next folder is opened relative to the current one, so the current descriptor may be
        // closed only afterwards. A failure leaves -1 in folder, which ends the loop.
        const int next = ::openat(folder, parts.at(i).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    if (folder < 0)
        return false;
    // O_EXCL makes a name that is already there a failure, so two test files cannot silently
    // become one.
    const int fd = ::openat(folder, parts.last().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(folder);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    // The close stands first in the condition, so the descriptor is released even when the write
    // came out short.
    return ::close(fd) == 0 && written;
}

QByteArray readAt(const QByteArray& path)
{
    // LongPath opens the entry by its bytes and QFile takes over the descriptor, closing it at the
    // end. A failed open gives a text of its own, so it is not mistaken for an empty file.
    QFile file;
    const int fd = LongPath::openEntry(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return QByteArray("(cannot open)");
    return file.readAll();
}

// QTemporaryDir cannot remove what it cannot name, nor reach below PATH_MAX.
void removeTree(const QString& path)
{
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), path});
}

// The file type must not take part in the grouping: a name such as "end\xe4" has no extension, yet
// it has to meet its twin "twin.txt".
CCfg sizeAndContent(const QString& folder)
{
    CCfg cfg;
    cfg.bFileTypeIsSame = false;
    cfg.lstFindPath = QStringList {folder};
    return cfg;
}

// Flattens the result groups in their order. The pointers are the ones the groups hold, so the
// list is good for use while the cache and its results are.
QList<const CFileInfo*> recordsOf(const CFileCache& cache)
{
    QList<const CFileInfo*> records;
    for (const CFileGroup::Group* group : cache.resultGroups().groups()) {
        for (const CFileInfo* info : *group)
            records << info;
    }
    return records;
}
}

class TestNameText : public QObject
{
    Q_OBJECT

private slots:
    void namesReadAsTheirUsersExpect_data()
    {
        // The fallback column is true wherever the bytes are not valid UTF-8, whether or not
        // GB18030 can then read them.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fallback");
        QTest::newRow("ASCII") << QByteArray("photo.jpg") << QStringLiteral("photo.jpg") << false;
        QTest::newRow("UTF-8") << QByteArray("\xe7\x85\xa7\xe7\x89\x87.jpg") << QStringLiteral("照片.jpg") << false;
        QTest::newRow("four-byte UTF-8") << QByteArray("\xf0\x9f\x98\x80") << QString::fromUtf8("\xf0\x9f\x98\x80")
                                         << false;
        // \xd5 opens a two-byte UTF-8 sequence, but a second \xd5 cannot continue it, so UTF-8
        // fails. Read as GB18030, \xd5\xd5 is 照 and \xc6\xac is 片.
        QTest::newRow("GBK") << QByteArray("\xd5\xd5\xc6\xac.jpg") << QStringLiteral("照片.jpg") << true;
        QTest::newRow("GBK folder") << QByteArray("\xce\xc4\xbc\xfe") << QStringLiteral("文件") << true;
        // Latin-1 café: \xe9 followed by '.' is no GB18030 pair, so each bad byte shows as one mark.
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.txt") << QStringLiteral("caf\uFFFD.txt") << true;
        // \xff occurs neither in UTF-8 nor as a lead byte of GB18030, so the one bad byte gives
        // one mark and the ASCII before it stays.
        QTest::newRow("invalid byte at the end") << QByteArray("name\xff") << QStringLiteral("name\uFFFD") << true;
        QTest::newRow("a lone lead byte of GB18030") << QByteArray("a\x81") << QStringLiteral("a\uFFFD") << true;
        // A lead byte before an ASCII byte is no GB18030 pair either: the ASCII byte stays itself.
        QTest::newRow("lead byte before a dot") << QByteArray("a\xc0" ".b") << QStringLiteral("a\uFFFD.b") << true;
        // \xc0\xaf is an overlong form that UTF-8 forbids, but a proper GB18030 pair. The literal
        // is split before b, which would otherwise be read as a further hex digit of \xaf.
        QTest::newRow("a GBK pair is GB18030 before it is bad UTF-8") << QByteArray("a\xc0\xaf" "b")
                                                                       << QStringLiteral("a蜡b") << true;
        // \xed\xa0 alone could be a GB18030 pair, but the \x80 left over is no lead byte. The name
        // is GB18030 as a whole or not at all, so all three bytes become marks.
        QTest::newRow("UTF-16 surrogate in UTF-8") << QByteArray("\xed\xa0\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD")
                                                   << true;
    }

    void namesReadAsTheirUsersExpect()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, fallback);
        QCOMPARE(NameText::decode(bytes), text);
        QCOMPARE(NameText::needsFallback(bytes), fallback);
    }

    void textOfAGbkNameEncodesBackToItsBytes()
    {
        // Only a decode that gives the same bytes back counts as GB18030.
        const QByteArray gbk("\xd5\xd5\xc6\xac");
        QCOMPARE(NameText::decode(gbk), QStringLiteral("照片"));
        // Without its last byte the name ends in a lone \xc6, so it no longer counts as GB18030
        // and must not read as 照片.
        QVERIFY(NameText::decode(gbk) != NameText::decode(QByteArray("\xd5\xd5\xc6")));
    }

    void folderPastPathMaxOpensPartByPart()
    {
        // 40 folders of 120 bytes each: 5,000 bytes below the temporary folder.
        QTemporaryDir dir;
        QByteArray path = QFile::encodeName(dir.path());
        int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        // Each turn adds a slash and 120 bytes, 4,840 in all, which is past the 4,096 of Linux's
        // PATH_MAX whatever the temporary folder adds.
        for (int i = 0; i < 40; ++i) {
            const QByteArray name = QByteArray::number(i).rightJustified(3, '0') + QByteArray(117, 'd');
            QCOMPARE(::mkdirat(folder, name.constData(), 0700), 0);
            const int next = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            QVERIFY(next >= 0);
            folder = next;
            path += '/' + name;
        }
        // The deepest folder is identified through its descriptor, since a stat by the full path
        // would fail with ENAMETOOLONG.
        struct stat deepest {};
        QCOMPARE(::fstat(folder, &deepest), 0);
        ::close(folder);
        QVERIFY(path.size() > PATH_MAX);

        const int opened = LongPath::openFolder(path);
        QVERIFY(opened >= 0);
        struct stat found {};
        QCOMPARE(::fstat(opened, &found), 0);
        ::close(opened);
        // Inode and device together identify a folder, so equal pairs show that openFolder reached
        // the very folder made above and not one on the way.
        QCOMPARE(found.st_ino, deepest.st_ino);
        QCOMPARE(found.st_dev, deepest.st_dev);

        // Cleared first, so that an old ENOENT cannot pass for the one expected here. A missing
        // last part must be reported as such, not as a path that is too long.
        errno = 0;
        QCOMPARE(LongPath::openFolder(path + "/missing"), -1);
        QCOMPARE(errno, ENOENT);
        // Removing the tree needs the same care: QTemporaryDir cannot reach its bottom.
        QVERIFY(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path()}) == 0);
    }

    // Each name is found by its own bytes and grouped with its UTF-8 twin;
    // the record shows the name's text and keeps the bytes where they differ.
    void filesAreFoundByTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("relative");
        QTest::addColumn<QString>("shownFolder");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<bool>("keepsBytes");
        QTest::newRow("UTF-8") << QByteArray("\xe7\x85\xa7\xe7\x89\x87/\xe6\x96\x87.txt") << QStringLiteral("/照片")
                               << QStringLiteral("文.txt") << false;
        QTest::newRow("GBK folder and file") << QByteArray("\xd5\xd5\xc6\xac/\xce\xc4\xbc\xfe.txt")
                                             << QStringLiteral("/照片") << QStringLiteral("文件.txt") << true;
        // The file's own name is plain ASCII, but one part that is not UTF-8 is enough for the
        // record to keep the bytes of the whole path.
        QTest::newRow("GBK folder only") << QByteArray("\xd5\xd5\xc6\xac/plain.txt") << QStringLiteral("/照片")
                                         << QStringLiteral("plain.txt") << true;
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.txt") << QString() << QStringLiteral("caf\uFFFD.txt") << true;
        QTest::newRow("invalid byte at the end") << QByteArray("end\xe4") << QString() << QStringLiteral("end\uFFFD")
                                                 << true;
        // Length alone is no reason to keep bytes: the text encodes back to the same path, so the
        // flag stays false.
        QTest::newRow("5,000 bytes, 40 deep") << deepFolder() + "/deep.txt"
                                              << QLatin1Char('/') + QString::fromLatin1(deepFolder())
                                              << QStringLiteral("deep.txt") << false;
    }

    void filesAreFoundByTheirBytes()
    {
        QFETCH(QByteArray, relative);
        QFETCH(QString, shownFolder);
        QFETCH(QString, shownName);
        QFETCH(bool, keepsBytes);
        QTemporaryDir dir;
        // Declared after dir, the guard runs before the QTemporaryDir is destroyed, and it runs
        // too when a failed check returns early.
        auto removal = qScopeGuard([&dir] { removeTree(dir.path()); });
        const QByteArray root = QFile::encodeName(dir.path());
        // The end of the path makes the content differ from row to row, and the leading "t" is
        // what other.txt replaces by "T".
        const QByteArray content = "the content of " + relative.right(20);
        QVERIFY(makeFileAt(root, relative, content));
        QVERIFY(makeFileAt(root, "twin.txt", content));
        // Of the same size, so that only the bytes tell it apart.
        QVERIFY(makeFileAt(root, "other.txt", QByteArray(content).replace(0, 1, "T")));

        CFileCache cache;
        cache.initDatabase();
        cache.runFind(sizeAndContent(dir.path()));
        QCOMPARE(cache.fileCount(), 3);
        const QList<const CFileInfo*> records = recordsOf(cache);
        QCOMPARE(cache.resultGroups().groups().size(), 1);
        // Three files were seen, but other.txt has no partner and so appears in no group.
        QCOMPARE(records.size(), 2);
        // The order inside the group is not relied on; whichever record is not the twin is the one
        // under test.
        const CFileInfo* found = records.at(0)->FileName == QLatin1String("twin.txt") ? records.at(1) : records.at(0);
        QCOMPARE(found->FilePath, dir.path() + shownFolder);
        QCOMPARE(found->FileName, shownName);
        QCOMPARE(found->nameIsNotUtf8(), keepsBytes);
        QCOMPARE(found->pathBytes(), root + '/' + relative);
        QCOMPARE(found->FullMD5, TestSupport::md5(content));
        QCOMPARE(readAt(found->pathBytes()), content);
    }

    // Two names that show the same text are two files: each record leads to
    // its own, and the twins of each are told apart by their bytes.
    void namesShowingTheSameTextStayApart()
    {
        QTemporaryDir dir;
        auto removal = qScopeGuard([&dir] { removeTree(dir.path()); });
        const QByteArray root = QFile::encodeName(dir.path());
        // \xff and \xfe can each not be decoded before a dot, so both names show as one and the
        // same text.
        QVERIFY(makeFileAt(root, "a\xff.txt", "first content"));
        QVERIFY(makeFileAt(root, "a\xfe.txt", "other content"));
        // Both contents are 13 bytes long, so size cannot separate the four files; the content has
        // to.
        QVERIFY(makeFileAt(root, "x.txt", "first content"));
        QVERIFY(makeFileAt(root, "y.txt", "other content"));

        CFileCache cache;
        cache.initDatabase();
        CCfg cfg = sizeAndContent(dir.path());
        cfg.bFileNameIsSame = false;
        cache.runFind(cfg);
        QCOMPARE(cache.fileCount(), 4);
        const QList<CFileGroup::Group*>& groups = cache.resultGroups().groups();
        QCOMPARE(groups.size(), 2);
        for (const CFileGroup::Group* group : groups) {
            QCOMPARE(group->size(), 2);
            const CFileInfo* twin = group->at(0)->FileName.startsWith(QLatin1Char('a')) ? group->at(1) : group->at(0);
            const CFileInfo* shown = group->at(0) == twin ? group->at(1) : group->at(0);
            QCOMPARE(shown->FileName, QStringLiteral("a\uFFFD.txt"));
            QCOMPARE(readAt(shown->pathBytes()), readAt(twin->pathBytes()));
            // x.txt was written with the content of the \xff file and y.txt with that of the \xfe
            // file, so the twin's name tells which bytes the record must lead to.
            QCOMPARE(shown->pathBytes(), root + (twin->FileName == QLatin1String("x.txt") ? "/a\xff.txt" : "/a\xfe.txt"));
        }

        // The stored copy holds both rows, in UTF-8 as its texts must be.
        cache.saveDatabase(dir.path() + QStringLiteral("/kelvane.db"));
        // SQLiteCpp opens read-only by default, so a copy that was not written throws here instead
        // of being created empty.
        SQLite::Database saved(QFile::encodeName(dir.path() + QStringLiteral("/kelvane.db")).toStdString());
        SQLite::Statement rows(saved, "SELECT [FilePath], [FileName] FROM [ResultFile]");
        int stored = 0;
        while (rows.executeStep()) {
            for (int column = 0; column < 2; ++column) {
                const std::string text = rows.getColumn(column).getString();
                QVERIFY(NameText::isValidUtf8(text.data(), static_cast<int>(text.size())));
            }
            ++stored;
        }
        // Four rows mean that the two names with equal text did not replace one another when
        // stored.
        QCOMPARE(stored, 4);
    }
};

// No widget is used, so the tests run on a QCoreApplication and need no display.
QTEST_GUILESS_MAIN(TestNameText)
#include "tst_nametext.moc"

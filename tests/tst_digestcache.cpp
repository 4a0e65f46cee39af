/*
 * Checks a persistent digest cache kept in an SQLite file, and the file keys its entries are
 * stored under. Helpers derive a key, an MD5 and a SHA-256 from a number, so a test can store
 * entries by number and later recompute what a lookup must give. The key tests change real files
 * and compare keys; the others take a cache through store, flush, finish and reopening, often with
 * a second SQLite connection or a forked child that damages, locks or kills something between.
 * Stores are buffered, so a test has to flush, finish or fill a batch before it looks at the file
 * itself.
 */
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <QCryptographicHash>
#include <QThread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "engine/cache/DigestCache.h"
#include "engine/cache/DigestFile.h"
#include "engine/cache/DigestKey.h"
#include "engine/sys/SettleWindow.h"
#include "TestSupport.h"

using TestSupport::makeFile;
using TestSupport::pattern;
using TestSupport::readAll;
using TestSupport::kSettleSeconds;

namespace {
#ifdef Q_OS_LINUX
// Stands for "another user" as file owner and as the identity of a child process. It serves as
// group number too, and giving a file to it takes root.
const uid_t kNobody = 65534;
#endif

QString join(const QString& folder, const char* name)
{
    return folder + QLatin1Char('/') + QLatin1String(name);
}

// The encoded name lives in the returned array. Callers therefore use constData() within the same
// expression, or keep the array in a variable for as long as they need the pointer.
QByteArray nativeName(const QString& path)
{
    return QFile::encodeName(path);
}

// A key of a made-up file: distinct for each number, in the ranges real ones take.
DigestKey keyFor(int i)
{
    DigestKey key;
    key.fileSystem = 0xA1B2C3D4E5F60718ull;
    key.device = 0x10303;
    // Factor and modulus share no divisor, so the index stays distinct for every i below 50000016,
    // yet jumps about instead of rising: keyFor(0) gets 1000003, keyFor(48) gets 49000147 and
    // keyFor(49) wraps round to 133.
    key.index = 1000003ull * static_cast<quint64>(i + 1) % 50000017ull;
    // plantedCacheIsIgnored picks entry 0 in SQL by its size of 1000, so this formula and that
    // statement have to change together.
    key.size = 1000 + i;
    key.mtimeSec = 1700000000 + i;
    key.mtimeNsec = 123456789;
    key.ctimeSec = 1700000100 + i;
    key.ctimeNsec = 987654321;
    key.btimeSec = 1690000000;
    key.btimeNsec = 5;
    return key;
}

// The digest is that of the number's decimal text, not of any file. A test can thus work out the
// expected value again from the number alone.
QByteArray md5For(int i)
{
    return QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5);
}

QByteArray sha256For(int i)
{
    return QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256);
}

// Points into the array's own storage. For a temporary such as bytes(md5For(i)) the pointer holds
// until the end of the full expression, which covers the call it is passed to but nothing after
// it.
const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

QByteArray md5Of(const DigestCache::Digests& digests)
{
    // The length comes from the array member itself, so md5 has to remain an array; with a
    // pointer, sizeof would give the pointer's size.
    return QByteArray(reinterpret_cast<const char*>(digests.md5), sizeof digests.md5);
}

QByteArray sha256Of(const DigestCache::Digests& digests)
{
    // An empty array stands for "no SHA-256", which lets callers compare with QByteArray() to
    // check that none is there.
    return digests.hasSha256 ? QByteArray(reinterpret_cast<const char*>(digests.sha256), sizeof digests.sha256)
                             : QByteArray();
}

// Stores entries 0..count-1, every third with its SHA-256 too.
void storeEntries(DigestCache& cache, int count, int first = 0)
{
    // The range starts at first, and the rule for SHA-256 goes by the entry's number, not its
    // place in the run: storeEntries(cache, 3, 50) stores 50, 51 and 52, and 51 is the one with a
    // SHA-256. foundAsStored repeats the rule, so both must change together.
    for (int i = first; i < first + count; ++i) {
        const QByteArray sha = sha256For(i);
        cache.store(keyFor(i), bytes(md5For(i)), i % 3 == 0 ? bytes(sha) : nullptr);
    }
}

// Also fails when a SHA-256 turns up for an entry stored without one: for entry 4 the lookup must
// give the MD5 and an empty SHA-256.
bool foundAsStored(DigestCache& cache, int i)
{
    const DigestCache::Digests digests = cache.lookup(keyFor(i));
    return digests.found && md5Of(digests) == md5For(i)
        && sha256Of(digests) == (i % 3 == 0 ? sha256For(i) : QByteArray());
}

// Counts through a connection of its own, so it sees what has been committed, in the file or its
// log, and not what a cache still holds in its buffer. It works while a cache has the file open.
int rowCount(const QString& path)
{
    SQLite::Database database(nativeName(path).constData(), SQLite::OPEN_READONLY);
    return database.execAndGet("SELECT count(*) FROM digest").getInt();
}

// SQLite answers with the single row "ok" when it finds nothing wrong, and otherwise with a
// description of the first problem, which then shows in the failed comparison.
QString integrity(const QString& path)
{
    SQLite::Database database(nativeName(path).constData(), SQLite::OPEN_READONLY);
    return QString::fromStdString(database.execAndGet("PRAGMA integrity_check").getString());
}

#ifdef Q_OS_LINUX
// Looks at the name itself, not at what a link leads to. The result -1 cannot equal a mode, so a
// missing file fails the comparison.
int modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(nativeName(path).constData(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

quint64 fileSystemTypeOf(const QString& path)
{
    struct statfs fileSystem {};
    // The mask undoes sign extension where f_type is a signed 32-bit number: Btrfs's 0x9123683E
    // would otherwise widen to 0xFFFFFFFF9123683E and match nothing in the list. A failed call
    // gives 0.
    return ::statfs(nativeName(path).constData(), &fileSystem) == 0
        ? static_cast<quint64>(fileSystem.f_type) & 0xFFFFFFFFu
        : 0;
}

// Uses readOpenFile rather than ofOpenFile, because the callers ask about files changed a moment
// ago, which ofOpenFile refuses. A failed open or read gives a default-made key.
DigestKey keyOfPath(const QString& path)
{
    DigestKey key;
    const int fd = ::open(nativeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && DigestKey::readOpenFile(fd, &key);
    if (fd >= 0)
        ::close(fd);
    return read ? key : DigestKey();
}
#endif

// Every entry of the folder with its owner, mode and bytes (a link's
// target), to tell that nothing there was changed, added or removed; on
// Windows, which has neither owner nor mode of that kind, its attributes.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    // QDir::System is what brings in links to nothing and special files, which a plain listing
    // leaves out. Without it such an entry could appear or vanish unnoticed.
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                           | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : infos) {
#ifdef Q_OS_WIN
        entries.insert(info.fileName(), QByteArray::number(static_cast<int>(info.permissions()), 16) + ' '
                                            + readAll(info.filePath()));
#else
        struct stat status {};
        // An entry that disappears after the listing is left out, so the comparison of two
        // snapshots shows it as removed.
        if (::lstat(nativeName(info.filePath()).constData(), &status) != 0)
            continue;
        // The mode is written whole, type bits included, so an entry reads like "0 100600 " and
        // then the bytes. A file swapped for a link or folder is therefore noticed even if the
        // rest agrees.
        QByteArray entry = QByteArray::number(status.st_uid) + ' ' + QByteArray::number(status.st_mode, 8) + ' ';
        entry += S_ISLNK(status.st_mode) ? QFile::encodeName(info.symLinkTarget()) : readAll(info.filePath());
        entries.insert(info.fileName(), entry);
#endif
    }
    return entries;
}

// Runs the statements and closes without the checkpoint, so the change is
// left in the log beside the file, as by a writer that stopped before it.
void changeInLog(const QString& path, const char* pStatements)
{
    SQLite::Database raw(nativeName(path).constData(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Has to come before the connection closes: as the last one it would otherwise copy the log
    // into the file and delete it. The database must be in WAL mode for there to be a log, either
    // from the cache that made it or through the statements themselves.
    sqlite3_db_config(raw.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    raw.exec(pStatements);
}

#ifdef Q_OS_LINUX
// Waits until the file system's clock has moved past the file's change time,
// so that the next change of the file gets a time of its own.
void waitForNextTimestamp(const QString& folder, const DigestKey& key)
{
    // Rewrites a small file until its change time differs from the key's. After 100000 rounds, at
    // least ten seconds of sleeping, it gives up without a word and leaves the caller's own checks
    // to fail. The probe file stays in the folder.
    const QString probe = join(folder, "probe");
    for (int i = 0; i < 100000; ++i) {
        makeFile(probe, "x");
        const DigestKey now = keyOfPath(probe);
        if (now.ctimeSec != key.ctimeSec || now.ctimeNsec != key.ctimeNsec)
            return;
        ::usleep(100);
    }
}

// Runs work in a forked child and gives its exit code, -1 when it did not
// exit normally (a signal, or an exception that left the cache). When
// asNobody, the child drops root first, since root writes through any mode.
int inChild(const std::function<int()>& work, bool asNobody = false)
{
    // The child leaves through _exit, so it never returns into the test run and skips the exit
    // handlers copied from the parent. Callers tell outcomes apart by number: 90 means root could
    // not be dropped, -2 that fork or wait failed, -1 that a signal ended the child. The codes
    // work returns should keep clear of 90.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. When the tests do not run as root, the child remains the same user, which fits
        // handOver doing nothing then.
        if (asNobody && ::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(90);
        ::_exit(work());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives the path to the user the child becomes.
void handOver(const QString& path)
{
    // Without root neither this nor inChild changes user, so the file's owner and the child's user
    // agree in both cases.
    if (::geteuid() == 0)
        QCOMPARE(::lchown(nativeName(path).constData(), kNobody, kNobody), 0);
}

// Gives the cache and the journal files a reader left beside it back to
// this user: a cache is used only by its owner.
void takeBack(const QString& path)
{
    // Side files that are not there are skipped, since which of them remain depends on how the
    // child's connection ended. Without root the files already belong to this user and the change
    // of owner has no effect.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString name = path + QLatin1String(suffix);
        if (QFileInfo::exists(name))
            QCOMPARE(::lchown(nativeName(name).constData(), ::geteuid(), ::getegid()), 0);
    }
}
#endif
}

// Qt Test runs the private slots as tests. One with a partner named _data runs once for each row
// that partner adds, with QFETCH reading the row's columns, and init and cleanup run round every
// single row.
class TestDigestCache : public QObject
{
    Q_OBJECT

private slots:
    // Gives the tests one known settling time, whatever the machine is set to. cleanup runs after
    // a failed row as well, so the reset comes before the next row even when
    // keyIsTakenFromTheOpenFile stops halfway with its clock stopped.
    void init() { SettleWindow::setWindowForTests(kSettleSeconds); }
    void cleanup() { SettleWindow::resetForTests(); }

    // ---- The key --------------------------------------------------------------------------

#ifdef Q_OS_WIN
    void onlyStableFileSystemsAreTrusted_data()
    {
        // The comparison has to ignore case, and a name that is missing has to count as not
        // stable, as happens when the system gives none.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("stable");
        QTest::newRow("NTFS") << QStringLiteral("NTFS") << true;
        QTest::newRow("NTFS, other case") << QStringLiteral("ntfs") << true;
        QTest::newRow("FAT32") << QStringLiteral("FAT32") << false;
        QTest::newRow("exFAT") << QStringLiteral("exFAT") << false;
        QTest::newRow("ReFS") << QStringLiteral("ReFS") << false;
        QTest::newRow("no name") << QString() << false;
    }

    void onlyStableFileSystemsAreTrusted()
    {
        QFETCH(QString, name);
        QFETCH(bool, stable);
        QCOMPARE(DigestKey::stableFileSystem(name), stable);
    }
#else
    void onlyStableFileSystemsAreTrusted_data()
    {
        // The types are the numbers statfs reports for a mounted file system. Anything outside the
        // accepted ones must be refused, so a new file system starts out uncached.
        QTest::addColumn<quint64>("type");
        QTest::addColumn<bool>("stable");
        QTest::newRow("ext4") << quint64(0xEF53) << true;
        QTest::newRow("XFS") << quint64(0x58465342) << true;
        QTest::newRow("Btrfs") << quint64(0x9123683E) << true;
        QTest::newRow("F2FS") << quint64(0xF2F52010) << true;
        QTest::newRow("ZFS") << quint64(0x2FC12FC1) << true;
        // Never writes a page back, so a write through a memory map never stamps a time there.
        QTest::newRow("tmpfs") << quint64(0x01021994) << false;
        QTest::newRow("vfat") << quint64(0x4d44) << false;
        QTest::newRow("exFAT") << quint64(0x2011BAB0) << false;
        QTest::newRow("FUSE") << quint64(0x65735546) << false;
        QTest::newRow("NFS") << quint64(0x6969) << false;
        QTest::newRow("CIFS") << quint64(0xFF534D42) << false;
        QTest::newRow("SMB2") << quint64(0xFE534D42) << false;
        QTest::newRow("overlayfs") << quint64(0x794c7630) << false;
        QTest::newRow("proc") << quint64(0x9fa0) << false;
        // The lower 32 bits are ext4's number, so this row passes only if all 64 bits are
        // compared. Clearing sign extension is the job of whoever reads the type, as
        // fileSystemTypeOf does here.
        QTest::newRow("ext4 with high bits") << quint64(0x10000EF53) << false;
    }

    void onlyStableFileSystemsAreTrusted()
    {
        QFETCH(quint64, type);
        QFETCH(bool, stable);
        QCOMPARE(DigestKey::stableFileSystem(type), stable);
    }
#endif

    // The empty file shows the difference between the two readers: readOpenFile must still
    // describe it, while ofOpenFile must not offer it for caching.
    void keyIsTakenFromTheOpenFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("some bytes") << pattern(3000, 1);
        QTest::newRow("empty") << QByteArray();
    }

    // Opens a file, moves it away and puts another at its old name, then reads the key through the
    // descriptor. The key is asked for at several points of a stopped clock, and its fields are
    // compared with what stat says of the moved file.
    void keyIsTakenFromTheOpenFile()
    {
#ifndef Q_OS_LINUX
        QSKIP("checks the key against what stat gives a descriptor");
#else
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = join(dir.path(), "file");
        QVERIFY(makeFile(path, content));
        const int fd = ::open(nativeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // The name now leads elsewhere; the key still describes the file that was opened.
        QVERIFY(QFile::rename(path, join(dir.path(), "moved")));
        QVERIFY(makeFile(path, pattern(5000, 2)));
        DigestKey key;
        // Just changed, it may change again unseen: written through a memory
        // map, or within the same tick of its clock.
        QVERIFY(!DigestKey::ofOpenFile(fd, &key));
        DigestKey fields;
        QVERIFY(DigestKey::readOpenFile(fd, &fields));
        // Tests the edge of the window to the nanosecond. For a change at 100 s and 500 ns, the
        // clock first stands at 100 + kSettleSeconds s and 499 ns, which is too early, and then at
        // 500 ns, which is just enough.
        SettleWindow::stopClockForTests(fields.ctimeSec + kSettleSeconds, fields.ctimeNsec - 1);
        QVERIFY(!DigestKey::ofOpenFile(fd, &key));
        SettleWindow::stopClockForTests(fields.ctimeSec + kSettleSeconds, fields.ctimeNsec);
        // Kept for later instead of checked here, since the right answer depends on the file
        // system the temporary folder lies on.
        const bool cacheable = DigestKey::ofOpenFile(fd, &key);
        // With writeback off or laptop mode on, nothing is ever settled.
        SettleWindow::setWindowForTests(-1);
        // The clock still stands where the file had just settled, so the negative window alone
        // causes this refusal. The call gets the key filled before, and the sameState check
        // further down therefore also requires that a refusal leaves no wrong fields in it.
        QVERIFY(!DigestKey::ofOpenFile(fd, &key));
        ::close(fd);

        struct stat status {};
        // The fields were read after the rename, which matters because a rename may itself move
        // the change time. Nothing touches the moved file between that reading and this one.
        QCOMPARE(::stat(nativeName(join(dir.path(), "moved")).constData(), &status), 0);
        QCOMPARE(fields.index, static_cast<quint64>(status.st_ino));
        QCOMPARE(fields.size, static_cast<qint64>(content.size()));
        QCOMPARE(fields.mtimeSec, static_cast<qint64>(status.st_mtim.tv_sec));
        QCOMPARE(fields.mtimeNsec, static_cast<qint64>(status.st_mtim.tv_nsec));
        QCOMPARE(fields.ctimeNsec, static_cast<qint64>(status.st_ctim.tv_nsec));
        // On a temporary folder in tmpfs the expected answer is false, so the test passes there
        // too, without reaching the comparison of the keys.
        QCOMPARE(cacheable, !content.isEmpty() && DigestKey::stableFileSystem(fileSystemTypeOf(dir.path())));
        if (cacheable)
            QVERIFY(key.sameState(fields));
#endif
    }

    // A folder can be opened for reading, as the check of the descriptor confirms, so the refusal
    // has to come from the key's own code. Here readOpenFile refuses as well, unlike for a file
    // that has merely not settled.
    void keyOfAFolderIsRefused()
    {
#ifndef Q_OS_LINUX
        QSKIP("opens the folder as a descriptor");
#else
        QTemporaryDir dir;
        const int fd = ::open(nativeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        DigestKey key;
        QVERIFY(!DigestKey::readOpenFile(fd, &key));
        QVERIFY(!DigestKey::ofOpenFile(fd, &key));
        ::close(fd);
#endif
    }

    // Each row names a change and the field that must give it away. A hard link leaves the bytes
    // alone but moves the change time, so the key must differ there too.
    void keyMovesWithEveryChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("movedField");
        QTest::newRow("rewritten in place, time put back") << QStringLiteral("rewrite") << QStringLiteral("ctime");
        QTest::newRow("replaced by a rename") << QStringLiteral("rename") << QStringLiteral("index");
        QTest::newRow("touched") << QStringLiteral("touch") << QStringLiteral("mtime");
        QTest::newRow("hard-linked") << QStringLiteral("link") << QStringLiteral("ctime");
    }

    // Every change keeps the size at 4000 bytes, so the size can never be what reveals it. The
    // test takes the key before and after, then checks which fields moved and which stayed.
    void keyMovesWithEveryChange()
    {
#ifndef Q_OS_LINUX
        QSKIP("moves the change time to the nanosecond through descriptors and utimensat");
#else
        QFETCH(QString, change);
        QFETCH(QString, movedField);
        QTemporaryDir dir;
        const QString path = join(dir.path(), "file");
        const QByteArray content = pattern(4000, 3);
        QVERIFY(makeFile(path, content));
        const DigestKey before = keyOfPath(path);
        QVERIFY(before.size == content.size());
        // Without the wait, the change could fall into the same tick of the file system's clock as
        // the creation, and the change time would be equal by chance.
        waitForNextTimestamp(dir.path(), before);

        const QByteArray name = nativeName(path);
        // The first element leaves the access time as it is, the second puts the old modification
        // time back. utimensat cannot set the change time, and moves it to the present by being
        // called, which is what the key relies on to notice the rewrite.
        struct timespec times[2] = {{0, UTIME_OMIT}, {before.mtimeSec, before.mtimeNsec}};
        if (change == QLatin1String("rewrite")) {
            QVERIFY(makeFile(path, pattern(4000, 4)));
            QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
        } else if (change == QLatin1String("rename")) {
            // Both files exist side by side before the rename, so they cannot share an index
            // number. Deleting the old file first could let the new one receive the same number.
            const QString other = join(dir.path(), "other");
            QVERIFY(makeFile(other, pattern(4000, 5)));
            QCOMPARE(::utimensat(AT_FDCWD, nativeName(other).constData(), times, 0), 0);
            QCOMPARE(::rename(nativeName(other).constData(), name.constData()), 0);
        } else if (change == QLatin1String("touch")) {
            // Five whole seconds ahead, so the expected value is exact and does not depend on the
            // clock.
            times[1] = {before.mtimeSec + 5, before.mtimeNsec};
            QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
        } else {
            QCOMPARE(::link(name.constData(), nativeName(join(dir.path(), "second name")).constData()), 0);
        }

        const DigestKey after = keyOfPath(path);
        QCOMPARE(after.size, before.size);
        QVERIFY(!after.sameState(before));
        if (movedField == QLatin1String("ctime")) {
            // Same file and same modification time, so the change time is the one thing left that
            // tells the two states apart.
            QVERIFY(after.sameFile(before));
            QCOMPARE(after.mtimeSec, before.mtimeSec);
            QCOMPARE(after.mtimeNsec, before.mtimeNsec);
            QVERIFY(after.ctimeSec != before.ctimeSec || after.ctimeNsec != before.ctimeNsec);
        } else if (movedField == QLatin1String("index")) {
            // The replacement carries the old modification time, as a copy that preserves times
            // would. Size and modification time alone would take it for the old file.
            QCOMPARE(after.mtimeSec, before.mtimeSec);
            QCOMPARE(after.mtimeNsec, before.mtimeNsec);
            QVERIFY(after.index != before.index);
        } else {
            QVERIFY(after.sameFile(before));
            QCOMPARE(after.mtimeSec, before.mtimeSec + 5);
        }
#endif
    }

    // ---- Entries --------------------------------------------------------------------------

    void storedDigestsAreFound_data()
    {
        // The rows cover the three places an entry can be read from: the buffer, the file behind
        // the same cache, and the file behind a new one.
        QTest::addColumn<QString>("when");
        QTest::newRow("still buffered") << QStringLiteral("buffered");
        QTest::newRow("flushed") << QStringLiteral("flushed");
        QTest::newRow("after reopening") << QStringLiteral("reopened");
    }

    void storedDigestsAreFound()
    {
        QFETCH(QString, when);
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        auto cache = std::make_unique<DigestCache>(path);
        QVERIFY(cache->isUsable());
        // The count has to stay below DigestCache::ChangesPerWrite, or the cache would write by
        // itself and the "still buffered" row would no longer read from the buffer.
        storeEntries(*cache, 30);
        if (when == QLatin1String("flushed")) {
            cache->flush();
            QCOMPARE(rowCount(path), 30);
        } else if (when == QLatin1String("reopened")) {
            // finish writes out what is buffered, and the reset closes the first cache before the
            // second opens, so the entries can come from nowhere but the file.
            cache->finish();
            cache.reset();
            cache = std::make_unique<DigestCache>(path);
            QCOMPARE(cache->opening(), DigestCache::Opening::Opened);
        }
        for (int i = 0; i < 30; ++i)
            QVERIFY2(foundAsStored(*cache, i), qPrintable(QString::number(i)));
        // One past the last stored number, so a lookup that matched too loosely would show here.
        QVERIFY(!cache->lookup(keyFor(30)).found);
    }

    void anotherStateOfTheFileIsNotFound_data()
    {
        QTest::addColumn<int>("field");
        // Four fields say which file it is and seven say what state it is in, eleven in all. A
        // field added to the key needs a place in the arrays below and a higher bound here.
        for (int field = 0; field < 11; ++field)
            QTest::newRow(qPrintable(QStringLiteral("field %1").arg(field))) << field;
    }

    void anotherStateOfTheFileIsNotFound()
    {
        QFETCH(int, field);
        QTemporaryDir dir;
        DigestCache cache(join(dir.path(), "kelvane-digests.db"));
        cache.store(keyFor(1), bytes(md5For(1)), nullptr);
        cache.flush();
        DigestKey other = keyFor(1);
        qint64* signedFields[] = {&other.size, &other.mtimeSec, &other.mtimeNsec, &other.ctimeSec,
                                  &other.ctimeNsec, &other.btimeSec, &other.btimeNsec};
        quint64* fileFields[] = {&other.fileSystem, &other.device, &other.index, &other.indexHigh};
        // Fields 0 to 3 index the first array and 4 to 10 the other: field 4 changes the size,
        // field 10 the nanoseconds of the creation time. A single step of one must be enough for a
        // miss.
        if (field < 4)
            *fileFields[field] += 1;
        else
            *signedFields[field - 4] += 1;
        QVERIFY(!cache.lookup(other).found);
        // A lookup for another state must not drop the stored entry on its way.
        QVERIFY(cache.lookup(keyFor(1)).found);
    }

    void sha256IsKeptForTheSameContent_data()
    {
        QTest::addColumn<bool>("flushedBetween");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("sha256Kept");
        // Every case runs twice, because the earlier entry is found in a different place each
        // time: still in the buffer, or already in the file.
        for (bool flushed : {false, true}) {
            const char* suffix = flushed ? ", flushed between" : ", buffered";
            QTest::newRow(qPrintable(QStringLiteral("same state and MD5%1").arg(QLatin1String(suffix))))
                << flushed << QStringLiteral("same") << true;
            QTest::newRow(qPrintable(QStringLiteral("file changed%1").arg(QLatin1String(suffix))))
                << flushed << QStringLiteral("changed") << false;
            QTest::newRow(qPrintable(QStringLiteral("another MD5%1").arg(QLatin1String(suffix))))
                << flushed << QStringLiteral("otherMd5") << false;
        }
    }

    // Stores an entry with its SHA-256, then stores it again without one. The old SHA-256 may
    // survive only if both the file's state and its MD5 are unchanged; otherwise it might belong
    // to other content.
    void sha256IsKeptForTheSameContent()
    {
        QFETCH(bool, flushedBetween);
        QFETCH(QString, second);
        QFETCH(bool, sha256Kept);
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        DigestCache cache(path);
        const QByteArray sha = sha256For(7);
        cache.store(keyFor(7), bytes(md5For(7)), bytes(sha));
        if (flushedBetween)
            cache.flush();
        DigestKey key = keyFor(7);
        QByteArray md5 = md5For(7);
        if (second == QLatin1String("changed"))
            key.ctimeNsec += 1;
        else if (second == QLatin1String("otherMd5"))
            md5 = md5For(8);
        cache.store(key, bytes(md5), nullptr);
        cache.finish();

        DigestCache reopened(path);
        const DigestCache::Digests digests = reopened.lookup(key);
        QVERIFY(digests.found);
        QCOMPARE(md5Of(digests), md5);
        QCOMPARE(sha256Of(digests), sha256Kept ? sha : QByteArray());
        // A file has one row, whatever its state: the store with the new change time replaced the
        // earlier row instead of adding a second.
        QCOMPARE(rowCount(path), 1);
    }

    void largeBatchesAreWrittenWithoutFlush()
    {
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        DigestCache cache(path);
        // The cache writes by itself when the batch is full, so the first ChangesPerWrite entries
        // reach the file while the last 5 wait in the buffer for the flush.
        storeEntries(cache, DigestCache::ChangesPerWrite + 5);
        QCOMPARE(rowCount(path), DigestCache::ChangesPerWrite);
        cache.flush();
        QCOMPARE(rowCount(path), DigestCache::ChangesPerWrite + 5);
    }

    void unusedEntriesGoAtFinish_data()
    {
        QTest::addColumn<int>("daysUnused");
        QTest::addColumn<bool>("kept");
        QTest::newRow("used today") << 0 << true;
        QTest::newRow("89 days") << 89 << true;
        QTest::newRow("90 days") << 90 << false;
        QTest::newRow("a year") << 365 << false;
    }

    // Entry 0 is last used on day 20000, entry 1 on day 20060. In the 90 days row, today is 20090:
    // entry 0 goes after 90 days, entry 1 stays after 30. After a year, on day 20365, entry 1 has
    // been unused for 305 days and goes too.
    void unusedEntriesGoAtFinish()
    {
        QFETCH(int, daysUnused);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        const qint64 day = 20000;
        {
            DigestCache cache(path);
            cache.setToday(day);
            storeEntries(cache, 2);
            cache.finish();
        }
        {
            // A lookup on a later day keeps entry 1 in use.
            DigestCache cache(path);
            cache.setToday(day + 60);
            QVERIFY(cache.lookup(keyFor(1)).found);
            cache.finish();
        }
        DigestCache cache(path);
        // Has to be set before finish, which is where old entries are dropped. In the "used today"
        // row this day lies 60 days before entry 1's last use, and an entry used in the future
        // must be kept.
        cache.setToday(day + daysUnused);
        cache.finish();
        // Lookups still work after finish, so the same cache can show what was dropped.
        QCOMPARE(cache.lookup(keyFor(0)).found, kept);
        QCOMPARE(cache.lookup(keyFor(1)).found, daysUnused < 60 + DigestCache::KeptDays);
    }

    // Four threads each look up a range of old entries and store as many new ones, which takes the
    // shared cache through many batches while others read. Afterwards no lookup may have gone
    // wrong and no store may be lost.
    void manyThreadsShareOneCache()
    {
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        const int perThread = 6000;
        {
            DigestCache cache(path);
            storeEntries(cache, 4 * perThread);
            cache.finish();
        }
        DigestCache cache(path);
        // A day on, so the entries found were last used on an earlier day, and the lookups have a
        // new day of use to record besides the stores.
        cache.setToday(DigestCache::currentDay() + 1);
        // One counter for each thread, so they need no lock. The threads count instead of using
        // QVERIFY, which would return from the lambda and not from the test.
        std::vector<int> wrong(4, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&cache, &wrong, t, perThread] {
                for (int i = t * perThread; i < (t + 1) * perThread; ++i) {
                    if (!foundAsStored(cache, i))
                        ++wrong[static_cast<size_t>(t)];
                    // The old entries end at 23999, so the new ones, 100000 to 123999, cannot meet
                    // them.
                    const int fresh = 100000 + i;
                    const QByteArray sha = sha256For(fresh);
                    cache.store(keyFor(fresh), bytes(md5For(fresh)), fresh % 3 == 0 ? bytes(sha) : nullptr);
                }
            });
        }
        // The counters and the cache may be examined only after every thread has ended.
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(wrong, std::vector<int>(4, 0));
        cache.finish();
        // Four ranges of 6000 old entries and four of new ones make 48000 rows.
        QCOMPARE(rowCount(path), 8 * perThread);
        // The step is no multiple of 3, so the sample takes in entries with a SHA-256 and entries
        // without.
        for (int i = 100000; i < 100000 + 4 * perThread; i += 97)
            QVERIFY(foundAsStored(cache, i));
    }

    // ---- The file -------------------------------------------------------------------------

    void missingCacheIsCreatedPrivateInTheWorkingFolder()
    {
#ifndef Q_OS_LINUX
        QSKIP("checks the modes of Linux");
#else
        // The cache made without a path lies in the working folder, not in a temporary one, so an
        // earlier run may have left one that would be opened instead of created.
        QFile::remove(QStringLiteral("kelvane-digests.db"));
        ::umask(022);
        DigestCache cache;
        QCOMPARE(cache.opening(), DigestCache::Opening::Created);
        QVERIFY(cache.isUsable());
        cache.store(keyFor(1), bytes(md5For(1)), nullptr);
        cache.flush();
        // With the umask above, a file created in the usual way would be readable by everyone
        // (0644), so 0600 shows that the cache itself restricts it. The log matters as much, since
        // it holds the same entries.
        QCOMPARE(modeOf(QStringLiteral("kelvane-digests.db")), 0600);
        QCOMPARE(modeOf(QStringLiteral("kelvane-digests.db-wal")), 0600);
        SQLite::Database raw("kelvane-digests.db", SQLite::OPEN_READONLY);
        QCOMPARE(raw.execAndGet("PRAGMA journal_mode").getString(), std::string("wal"));
        QVERIFY(cache.lookup(keyFor(1)).found);
#endif
    }

    void damagedCacheIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("random bytes") << pattern(8192, 9);
        // The literal has 15 characters, and the length of 16 takes in the ending zero byte, which
        // belongs to SQLite's header. The file thus passes for a database until its contents are
        // read. The next row is shorter than any such header.
        QTest::newRow("header, then garbage") << QByteArray("SQLite format 3", 16) + pattern(8000, 10);
        QTest::newRow("a line of text") << QByteArray("not a database\n");
    }

    void damagedCacheIsSetAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        QVERIFY(makeFile(path, content));
        // An earlier file set aside must not stop this one: it is replaced, and the comparison
        // below expects the bytes of the latest damaged cache.
        QVERIFY(makeFile(path + QStringLiteral(".corrupt"), "an earlier one"));
        DigestCache cache(path);
        QCOMPARE(cache.opening(), DigestCache::Opening::StartedAfterCorrupt);
        QVERIFY(cache.isUsable());
        QCOMPARE(readAll(path + QStringLiteral(".corrupt")), content);
        storeEntries(cache, 5);
        cache.finish();
        QVERIFY(foundAsStored(cache, 4));
        QCOMPARE(integrity(path), QStringLiteral("ok"));
    }

    // Here the damage lies where opening does not notice it. The first lookup meets it and must
    // answer with a plain miss, the cache must then stop being usable, and by the end of finish
    // the file must have been moved aside so that the next cache starts new.
    void damageFoundInUseSetsTheFileAside()
    {
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        {
            DigestCache cache(path);
            // Enough entries to need pages beyond the first; with a handful there would be nothing
            // after offset 4096 to damage.
            storeEntries(cache, 2000);
            cache.finish();
        }
        // The first page, with the schema, stays whole; the entries' pages do not.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(4096));
        // Overwrites from the second page to the end and keeps the length, so the file is not
        // recognisable by its size either.
        QVERIFY(file.write(pattern(static_cast<int>(file.size()) - 4096, 11)) > 0);
        file.close();
        const QByteArray damaged = readAll(path);

        DigestCache cache(path);
        QCOMPARE(cache.opening(), DigestCache::Opening::Opened);
        QVERIFY(!cache.lookup(keyFor(1)).found);
        QVERIFY(!cache.isUsable());
        // Stores into a cache that has given up must go nowhere. The file set aside is compared
        // byte for byte with the damaged one, so a late write would show.
        storeEntries(cache, 3);
        cache.finish();
        QCOMPARE(readAll(path + QStringLiteral(".corrupt")), damaged);
        QVERIFY(!QFile::exists(path));
        DigestCache next(path);
        QCOMPARE(next.opening(), DigestCache::Opening::Created);
    }

    void otherSchemaStartsAnew_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("older version") << QStringLiteral("PRAGMA user_version = 7");
        QTest::newRow("newer version") << QStringLiteral("PRAGMA user_version = 2");
        QTest::newRow("another table beside") << QStringLiteral("CREATE TABLE notes(x)");
        QTest::newRow("our table, other columns")
            << QStringLiteral("DROP TABLE digest; CREATE TABLE digest(volume, file, md5, PRIMARY KEY(volume, file))");
    }

    // The setups leave the application id alone, so the file still counts as one of ours. Such a
    // file may be replaced, whereas otherApplicationsFileIsLeftAlone covers those that may not.
    void otherSchemaStartsAnew()
    {
        QFETCH(QString, setup);
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        {
            DigestCache cache(path);
            storeEntries(cache, 3);
            cache.finish();
        }
        {
            SQLite::Database raw(nativeName(path).constData(), SQLite::OPEN_READWRITE);
            raw.exec(setup.toStdString());
        }
        DigestCache cache(path);
        QCOMPARE(cache.opening(), DigestCache::Opening::StartedAfterOtherSchema);
        QVERIFY(cache.isUsable());
        QVERIFY(!cache.lookup(keyFor(1)).found);
        // An outdated cache is simply replaced; setting aside is for damaged ones.
        QVERIFY(!QFile::exists(path + QStringLiteral(".corrupt")));
        storeEntries(cache, 2, 10);
        cache.finish();
        QVERIFY(foundAsStored(cache, 11));
        SQLite::Database raw(nativeName(path).constData(), SQLite::OPEN_READONLY);
        // Just the one table may remain, so the foreign table is gone with the old file. An
        // automatic index would be listed here as well and count as a second entry.
        QCOMPARE(raw.execAndGet("SELECT count(*) FROM sqlite_master").getInt(), 1);
    }

    void otherApplicationsFileIsLeftAlone_data()
    {
        QTest::addColumn<bool>("fromOurCache");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("leftBehind");
        const QString closed = QStringLiteral("nothing");
        QTest::newRow("another application id") << true << QStringLiteral("PRAGMA application_id = 42") << closed;
        // No application id marks this file as foreign, and none marks it as ours. The unknown
        // table is what must keep the cache from taking it over.
        QTest::newRow("somebody else's database, no application id")
            << true
            << QStringLiteral("DROP TABLE digest; PRAGMA user_version = 0; PRAGMA application_id = 0; "
                              "CREATE TABLE t(a)")
            << closed;
        QTest::newRow("another application id, no tables")
            << false << QStringLiteral("PRAGMA application_id = 42") << closed;
        // The id is changed in the log alone, so the main file still looks like our cache. A check
        // that read just the file's first bytes would decide wrongly.
        QTest::newRow("another application id, still in the log")
            << true << QStringLiteral("PRAGMA application_id = 42") << QStringLiteral("log");
        QTest::newRow("a new database, still in its log")
            << false << QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE t(a); PRAGMA application_id = 42")
            << QStringLiteral("log");
        // Fills the table with 500 rows of 1000 bytes, about half a megabyte, so that the update
        // in the child is far too large for its small page cache.
        QTest::newRow("a transaction cut short, its journal beside")
            << false
            << QStringLiteral("PRAGMA application_id = 42; CREATE TABLE t(a); "
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                              "INSERT INTO t SELECT randomblob(1000) FROM n")
            << QStringLiteral("journal");
    }

    // Prepares a file of another program in one of three conditions: closed, with changes in its
    // log, or with an unfinished transaction. Then it takes a cache through its whole use on that
    // path, and compares the folder before and after.
    void otherApplicationsFileIsLeftAlone()
    {
        QFETCH(bool, fromOurCache);
        QFETCH(QString, setup);
        QFETCH(QString, leftBehind);
#ifndef Q_OS_LINUX
        if (leftBehind == QLatin1String("journal"))
            QSKIP("kills a forked child");
#endif
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        if (fromOurCache) {
            DigestCache cache(path);
            storeEntries(cache, 3);
            cache.finish();
        }
        if (leftBehind == QLatin1String("log")) {
            changeInLog(path, setup.toUtf8().constData());
            QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
        } else {
            // Closes at the end of the block like any ordinary program, so no log or journal stays
            // behind.
            SQLite::Database raw(nativeName(path).constData(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            raw.exec(setup.toStdString());
        }
#ifdef Q_OS_LINUX
        if (leftBehind == QLatin1String("journal")) {
            // The change spills into the file before the process dies: the journal is what undoes it.
            const int code = inChild([path] {
                // Ten pages cannot hold the update, so SQLite writes changed pages into the file
                // before any commit, after saving the old ones in the journal. The kill then
                // leaves both as they are. An ordinary read and write connection would roll the
                // journal back, which changes the file.
                SQLite::Database raw(nativeName(path).constData(), SQLite::OPEN_READWRITE);
                raw.exec("PRAGMA cache_size = 10");
                raw.exec("BEGIN");
                raw.exec("UPDATE t SET a = zeroblob(1000)");
                ::raise(SIGKILL);
                return 0;
            });
            // A signal ended the child, so the result is -1; its return statement is not reached.
            QCOMPARE(code, -1);
            QVERIFY(QFile::exists(path + QStringLiteral("-journal")));
        }
#endif
        // Whoever reads a log rebuilds its index in the -shm file; the rest stays as it was.
        QMap<QString, QByteArray> before = snapshot(dir.path());
        before.remove(QStringLiteral("kelvane-digests.db-shm"));

        {
            DigestCache cache(path);
            QCOMPARE(cache.opening(), DigestCache::Opening::NotOwnFile);
            QVERIFY(!cache.isUsable());
            QVERIFY(!cache.lookup(keyFor(1)).found);
            storeEntries(cache, 3, 50);
            cache.flush();
            cache.finish();
        }
        QMap<QString, QByteArray> after = snapshot(dir.path());
        // remove gives the number of entries taken out, so this also checks that the index file is
        // there in the log rows and that none was created in the others. It has to run before the
        // maps are compared.
        QCOMPARE(after.remove(QStringLiteral("kelvane-digests.db-shm")), leftBehind == QLatin1String("log") ? 1 : 0);
        QCOMPARE(after, before);
    }

    void notOwnFileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << QStringLiteral("link");
        QTest::newRow("link to nothing") << QStringLiteral("dangling");
        QTest::newRow("file with a second name") << QStringLiteral("hardlink");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("named pipe") << QStringLiteral("fifo");
    }

    // Puts something other than a plain file with a single name at the cache's path, uses the
    // cache, and checks that neither the target nor the list of names has changed. For the link to
    // nothing, this also shows that its target was not created.
    void notOwnFileIsLeftAlone()
    {
        QFETCH(QString, kind);
#ifndef Q_OS_LINUX
        if (kind == QLatin1String("fifo"))
            QSKIP("Windows has no pipes in its folders");
        if (kind == QLatin1String("link") || kind == QLatin1String("dangling"))
            QSKIP(TestSupport::kNeedsSymlinks);
#endif
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        const QString target = join(dir.path(), "target.db");
        // A real cache as the target, so that writing through the name would succeed.
        {
            DigestCache cache(target);
            storeEntries(cache, 3);
            cache.finish();
        }
        const QByteArray targetBytes = readAll(target);
        if (kind == QLatin1String("hardlink"))
            QVERIFY(TestSupport::makeHardLink(target, path));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
#ifdef Q_OS_LINUX
        const QByteArray name = nativeName(path);
        if (kind == QLatin1String("link"))
            QCOMPARE(::symlink(nativeName(target).constData(), name.constData()), 0);
        else if (kind == QLatin1String("dangling"))
            QCOMPARE(::symlink(nativeName(join(dir.path(), "nothing")).constData(), name.constData()), 0);
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
#endif
        const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

        // The kind of entry has to be found out before a plain open for reading: on the named pipe
        // such an open would wait for a writer, and the test would hang.
        DigestCache cache(path);
        QCOMPARE(cache.opening(), DigestCache::Opening::NotOwnFile);
        QVERIFY(!cache.isUsable());
        QVERIFY(!cache.lookup(keyFor(1)).found);
        storeEntries(cache, 3, 50);
        cache.flush();
        cache.finish();

        QCOMPARE(readAll(target), targetBytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), entries);
    }

    void plantedCacheIsIgnored_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("another user's file") << QStringLiteral("owner");
        QTest::newRow("ours, writable by all") << QStringLiteral("mode");
        QTest::newRow("ours, another user's log beside") << QStringLiteral("log");
    }

    void plantedCacheIsIgnored()
    {
#ifndef Q_OS_LINUX
        QSKIP("plants files of other users");
#else
        QFETCH(QString, planted);
        // The other two rows change an owner, which takes root. The mode row needs none, as anyone
        // may loosen the mode of a file of their own.
        if (::geteuid() != 0 && planted != QLatin1String("mode"))
            QSKIP("only root can give a file to another user");
        QTemporaryDir dir;
        // The mode of a shared folder such as /tmp, where every user may create files beside ours.
        QCOMPARE(::chmod(nativeName(dir.path()).constData(), 01777), 0);
        const QString path = join(dir.path(), "kelvane-digests.db");
        // Valid entries of ours, as another user's run of the program would leave them.
        {
            DigestCache cache(path);
            storeEntries(cache, 3);
            cache.finish();
        }
        const QByteArray name = nativeName(path);
        if (planted == QLatin1String("owner")) {
            QCOMPARE(::lchown(name.constData(), kNobody, kNobody), 0);
            // The file is readable and its contents are valid, so its owner is the one thing that
            // speaks against it.
            QCOMPARE(::chmod(name.constData(), 0644), 0);
        } else if (planted == QLatin1String("mode")) {
            QCOMPARE(::chmod(name.constData(), 0666), 0);
        } else {
            // Replayed, the log would give entries 1 and 2 the digests of entry 0.
            changeInLog(path, "UPDATE digest SET md5 = (SELECT md5 FROM digest WHERE size = 1000), sha256 = NULL");
            // The cache file itself stays ours with its proper mode; its log alone changes hands.
            // The check has to cover the files beside the cache, because SQLite would replay the
            // log on opening.
            QCOMPARE(::lchown(nativeName(path + QStringLiteral("-wal")).constData(), kNobody, kNobody), 0);
        }
        const QMap<QString, QByteArray> before = snapshot(dir.path());
        // Three are the cache, its log and the log's index. In the other rows the finished cache
        // has left no file beside it.
        QVERIFY(before.size() == (planted == QLatin1String("log") ? 3 : 1));

        {
            DigestCache cache(path);
            QCOMPARE(cache.opening(), DigestCache::Opening::NotOwnFile);
            QVERIFY(!cache.isUsable());
            // Entry 0 would still be right in every row, but a cache that is not ours must answer
            // nothing at all.
            for (int i = 0; i < 3; ++i)
                QVERIFY(!cache.lookup(keyFor(i)).found);
            storeEntries(cache, 3, 50);
            cache.flush();
            cache.finish();
        }
        // The log's index is compared too, unlike in otherApplicationsFileIsLeftAlone, so the
        // refusal has to come before SQLite reads the log.
        QCOMPARE(snapshot(dir.path()), before);
#endif
    }

    void lockedCacheNeverWaits_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("another cache open") << QStringLiteral("cache");
        QTest::newRow("a write transaction") << QStringLiteral("transaction");
        QTest::newRow("exclusive locking mode") << QStringLiteral("exclusive");
        QTest::newRow("rollback journal, exclusive") << QStringLiteral("rollback");
    }

    // Another connection holds the file in one of four ways while a cache is opened and used on
    // it. The cache may miss or be unavailable, but must not give a wrong digest, take the busy
    // file for a damaged one or harm its entries.
    void lockedCacheNeverWaits()
    {
        QFETCH(QString, holder);
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        {
            DigestCache cache(path);
            storeEntries(cache, 3);
            cache.finish();
        }
        std::unique_ptr<DigestCache> otherCache;
        std::unique_ptr<SQLite::Database> raw;
        if (holder == QLatin1String("cache")) {
            otherCache = std::make_unique<DigestCache>(path);
            QVERIFY(otherCache->isUsable());
        } else {
            raw = std::make_unique<SQLite::Database>(nativeName(path).constData(), SQLite::OPEN_READWRITE);
            // Leaves WAL mode. In WAL mode a write transaction still lets others read; with a
            // rollback journal an exclusive one shuts out readers as well.
            if (holder == QLatin1String("rollback"))
                raw->exec("PRAGMA journal_mode = DELETE");
            if (holder != QLatin1String("transaction"))
                raw->exec("PRAGMA locking_mode = EXCLUSIVE");
            raw->exec("BEGIN EXCLUSIVE");
            // Sets each value to itself: this is a real write under the lock, but changes nothing
            // the later lookups depend on.
            raw->exec("UPDATE digest SET used = used");
        }

        DigestCache cache(path);
        // Which of the two it is depends on the lock held. Any other result would mean that the
        // busy file was taken for a missing, damaged or foreign one.
        QVERIFY(cache.opening() == DigestCache::Opening::Opened
                || cache.opening() == DigestCache::Opening::Unavailable);
        QCOMPARE(cache.isUsable(), cache.opening() == DigestCache::Opening::Opened);
        const DigestCache::Digests digests = cache.lookup(keyFor(1));
        QVERIFY(!digests.found || md5Of(digests) == md5For(1));
        storeEntries(cache, 3, 20);
        cache.flush();
        cache.finish();

        if (otherCache) {
            // Two caches share the file, so what one has flushed the other must find, unless the
            // second could not be used.
            QVERIFY(otherCache->lookup(keyFor(20)).found || !cache.isUsable());
            otherCache->finish();
            otherCache.reset();
        }
        // The lock has to be released and the connection closed before the last cache opens, which
        // must then find the file in order, even with its journal mode changed.
        if (raw)
            raw->exec("ROLLBACK");
        raw.reset();
        QVERIFY(!QFile::exists(path + QStringLiteral(".corrupt")));
        DigestCache after(path);
        QCOMPARE(after.opening(), DigestCache::Opening::Opened);
        QVERIFY(foundAsStored(after, 2));
    }

    void readOnlyCacheFailsQuietly_data()
    {
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("fileThere");
        QTest::newRow("file read-only") << 0400 << 0755 << true;
        // The file could be written, but SQLite needs to create its log in the folder, which is
        // not allowed.
        QTest::newRow("folder read-only") << 0600 << 0555 << true;
        QTest::newRow("both read-only") << 0400 << 0555 << true;
        QTest::newRow("folder read-only, no cache yet") << 0 << 0555 << false;
    }

    // Prepares the folder as this user, runs the cache in a child that has no right to write
    // there, then takes everything back to see what remains. The child's cache may miss, but must
    // not crash or give a wrong digest.
    void readOnlyCacheFailsQuietly()
    {
#ifndef Q_OS_LINUX
        QSKIP("reads as another user, with the modes of Linux");
#else
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(bool, fileThere);
        QTemporaryDir dir;
        const QString folder = join(dir.path(), "work");
        QVERIFY(QDir().mkdir(folder));
        const QString path = join(folder, "kelvane-digests.db");
        if (fileThere) {
            DigestCache cache(path);
            storeEntries(cache, 3);
            cache.finish();
            handOver(path);
            QCOMPARE(::chmod(nativeName(path).constData(), static_cast<mode_t>(fileMode)), 0);
        }
        // QTemporaryDir makes its folder private to this user, and the child could not even reach
        // the folder inside it.
        QCOMPARE(::chmod(nativeName(dir.path()).constData(), 0755), 0);
        handOver(folder);
        // Comes after the cache was created, since a folder without write permission would have
        // refused the new file.
        QCOMPARE(::chmod(nativeName(folder).constData(), static_cast<mode_t>(folderMode)), 0);
        const QByteArray before = readAll(path);

        // Exit codes: 0 fine, 1 a wrong digest; an exception leaving the cache ends the child otherwise.
        const int code = inChild(
            [path] {
                // Opened in the child, not before the fork, because an SQLite connection must not
                // be carried across a fork.
                DigestCache cache(path);
                const DigestCache::Digests digests = cache.lookup(keyFor(1));
                if (digests.found && md5Of(digests) != md5For(1))
                    return 1;
                storeEntries(cache, 3, 30);
                cache.flush();
                cache.finish();
                return 0;
            },
            true);
        QCOMPARE(code, 0);

        // Write permission has to return first, so that the folder can be emptied when the test
        // ends.
        QCOMPARE(::chmod(nativeName(folder).constData(), 0755), 0);
        QCOMPARE(QFile::exists(path), fileThere);
        if (fileThere) {
            // A file with mode 0600 may have gained entries, so unchanged bytes are required of
            // the read-only ones alone.
            if (fileMode == 0400)
                QCOMPARE(readAll(path), before);
            // Has to come before the cache is opened again, which would otherwise refuse the file
            // as another user's.
            takeBack(path);
            QCOMPARE(::chmod(nativeName(path).constData(), 0600), 0);
            DigestCache after(path);
            QCOMPARE(after.opening(), DigestCache::Opening::Opened);
            QVERIFY(foundAsStored(after, 1));
        }
#endif
    }

    void fullDiskLosesOnlyTheBatch()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a file size limit in a forked child");
#else
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        {
            DigestCache cache(path);
            storeEntries(cache, 3);
            cache.finish();
        }
        // The file size limit fails writes as a full disk does, without filling one.
        const int code = inChild([path] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Each file the child writes may grow to 64 KiB. With the signal ignored, a write
            // beyond that returns an error instead of ending the process. The limit holds for the
            // child alone, so the parent can check the file without it.
            const struct rlimit limit {64 * 1024, 64 * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 2;
            DigestCache cache(path);
            if (!cache.isUsable())
                return 3;
            // Three full batches, so the failure comes in the middle of storing as well as in the
            // flush and finish that follow.
            storeEntries(cache, 3 * DigestCache::ChangesPerWrite, 100);
            cache.flush();
            cache.finish();
            // Entry 2 was stored before the limit and must still be found after the failed writes.
            // The codes tell the failures apart: 1 a lost entry, 2 no limit set, 3 a cache that
            // was unusable from the start.
            return foundAsStored(cache, 2) ? 0 : 1;
        });
        QCOMPARE(code, 0);
        QCOMPARE(integrity(path), QStringLiteral("ok"));
        DigestCache after(path);
        QCOMPARE(after.opening(), DigestCache::Opening::Opened);
        QVERIFY(foundAsStored(after, 2));
#endif
    }

    void cacheGivesWayWhenTheDiskRunsLow_data()
    {
        const quint64 MiB = 1ull << 20;
        QTest::addColumn<bool>("known");
        QTest::addColumn<quint64>("available");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("writes");
        QTest::newRow("plenty free") << true << 100000 * MiB << 200000 * MiB << DigestCache::ChangesPerWrite + 5
                                     << true;
        QTest::newRow("just over 64 MiB of a small disk")
            << true << 65 * MiB << 1000 * MiB << DigestCache::ChangesPerWrite + 5 << true;
        // The probe fails and leaves zeros. Unknown must not be taken for a full disk, so the
        // cache goes on writing.
        QTest::newRow("free space unknown") << false << quint64(0) << quint64(0) << DigestCache::ChangesPerWrite + 5
                                            << true;
        QTest::newRow("little free, more than a batch")
            << true << 10 * MiB << 100000 * MiB << DigestCache::ChangesPerWrite + 5 << false;
        QTest::newRow("under 1 % of a large disk")
            << true << 1000 * MiB << 20000000 * MiB << DigestCache::ChangesPerWrite + 5 << false;
        // Five entries do not fill a batch, so nothing is written before finish, and the low space
        // has to be noticed there.
        QTest::newRow("little free, found at finish") << true << 10 * MiB << 100000 * MiB << 5 << false;
    }

    void cacheGivesWayWhenTheDiskRunsLow()
    {
        QFETCH(bool, known);
        QFETCH(quint64, available);
        QFETCH(quint64, total);
        QFETCH(int, count);
        QFETCH(bool, writes);
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        // Well above the 100 entries stored first, so the two groups can be told apart afterwards.
        const int first = 1000;
        {
            DigestCache cache(path);
            QVERIFY(cache.isUsable());
            storeEntries(cache, 100);
            cache.flush();
            // Replaces the measured free space with the row's numbers. It is set after the first
            // 100 entries are flushed, so those are in the file in every row.
            cache.setFreeSpaceProbe([=](DigestFile::Space* pSpace) {
                pSpace->available = available;
                pSpace->total = total;
                return known;
            });
            storeEntries(cache, count, first);
            cache.finish();
            // Checked while the cache object still exists, so the closing is its own decision and
            // not the work of its destructor.
            if (!writes) {
                // Closed as the last connection, so SQLite took its log away.
                QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
                QVERIFY(!QFile::exists(path + QStringLiteral("-shm")));
                QVERIFY(!cache.isUsable());
                QVERIFY(!cache.lookup(keyFor(0)).found);
            }
        }
        QCOMPARE(integrity(path), QStringLiteral("ok"));
        // Giving way drops the waiting entries but keeps the stored ones: with a count of 5 the
        // file has 105 rows when writing is allowed and 100 when it is not.
        QCOMPARE(rowCount(path), writes ? 100 + count : 100);
        DigestCache after(path);
        QCOMPARE(after.opening(), DigestCache::Opening::Opened);
        for (int i = 0; i < 100; i += 9)
            QVERIFY(foundAsStored(after, i));
        QCOMPARE(after.lookup(keyFor(first)).found, writes);
        QCOMPARE(after.lookup(keyFor(first + count - 1)).found, writes);
    }

    // Kills a process that has a written batch, a few buffered entries and another connection's
    // open transaction. The batch must survive whole, and the rest must leave no trace.
    void killedWriterLeavesAValidCache()
    {
#ifndef Q_OS_LINUX
        QSKIP("kills a forked child");
#else
        QTemporaryDir dir;
        const QString path = join(dir.path(), "kelvane-digests.db");
        // The first batch is written on its own; the rest is buffered, and a
        // transaction of another writer is half done, when the process dies.
        const int code = inChild([path] {
            DigestCache cache(path);
            storeEntries(cache, DigestCache::ChangesPerWrite + 5);
            SQLite::Database raw(nativeName(path).constData(), SQLite::OPEN_READWRITE);
            // The small page cache pushes changed pages into the log before any commit. Without a
            // commit the next reader has to ignore them; otherwise the zeroed digests would fail
            // the lookups below.
            raw.exec("PRAGMA cache_size = 10");
            raw.exec("BEGIN");
            raw.exec("UPDATE digest SET md5 = zeroblob(16), used = 0");
            ::raise(SIGKILL);
            return 0;
        });
        QCOMPARE(code, -1);
        DigestCache after(path);
        QCOMPARE(after.opening(), DigestCache::Opening::Opened);
        for (int i = 0; i < DigestCache::ChangesPerWrite; i += 101)
            QVERIFY(foundAsStored(after, i));
        // Belongs to the last 5 entries, which were only in the dead process's memory.
        QVERIFY(!after.lookup(keyFor(DigestCache::ChangesPerWrite + 1)).found);
        // finish drops entries long unused, so if the unfinished update had set their day of use
        // to 0, the row count below would come out too low.
        after.finish();
        QCOMPARE(integrity(path), QStringLiteral("ok"));
        QCOMPARE(rowCount(path), DigestCache::ChangesPerWrite);
#endif
    }
};

// The test class is declared in a source file and not in a header, so the code moc generates for
// it has to be included here, after the class.
KELVANE_TEST_MAIN(QCoreApplication, TestDigestCache)
#include "tst_digestcache.moc"

/*
 * Runs the window's move, copy, delete, trash and export commands against awkward names, full or
 * locked folders, stale cache entries and files altered after the search, then compares the disk,
 * the report and the result tree. A case writes its files, fills a Window by a real search or by
 * hand, may change something on disk, and acts through the tool button or straight through
 * processCheckedFiles. init() gives each row a fresh folder and an emptied desktop stub, and
 * cleanup() drops the digest cache, so one row's leftovers don't decide the next. Mounts, flags,
 * limits and pipe threads belong to local objects whose destructors undo them, because a failed
 * check returns from the middle of a function. Cases that cannot get the mount, flag or file
 * system they need skip themselves.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QtEndian>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

#include <SQLiteCpp/Database.h>

#include "actions/ActionReport.h"
#include "actions/FileOperation.h"
#include "actions/ResultExport.h"
#include "engine/CFileInfo.h"
#include "engine/cache/DigestCache.h"
#include "engine/cache/DigestKey.h"
#include "engine/FindWorker.h"
#include "engine/sys/SettleWindow.h"
#include "shell/CCfg.h"
#include "GuiSupport.h"
#include "TestSupport.h"

// Lets FileOutcome travel through a test data column: addColumn and QFETCH in
// everyActionConfirmsTheRawStamp need the type known to QVariant. The macro must stand at global
// scope, ahead of that use.
Q_DECLARE_METATYPE(FileOutcome)

using GuiSupport::recordOf;
using GuiSupport::StubDesktop;
using TestSupport::makeFile;
using TestSupport::pattern;
using TestSupport::readAll;
using TestSupport::settleFilesWrittenSoFar;

namespace {
// These texts serve twice: w.trigger() receives them to pick the command, and actionOf() maps them
// to a FileAction for cases that call processCheckedFiles directly. Data rows carry the text, so
// one row can drive either route.
const QString kMove = QStringLiteral("移动到目录");
const QString kCopy = QStringLiteral("复制到目录");
const QString kTrash = QStringLiteral("移动到回收站");
const QString kDelete = QStringLiteral("直接删除");
const QString kExportAll = QStringLiteral("导出全部");
// Run as its first argument, the test program trashes one file and ends.
const char* const kTrashChild = "--trash-child";

// A text that is none of the first three counts as Delete. A new command therefore needs its own
// branch here before a data row may use it, or the row would run a deletion.
FileAction actionOf(const QString& command)
{
    return command == kMove ? FileAction::Move
        : command == kCopy  ? FileAction::Copy
        : command == kTrash ? FileAction::Trash
                            : FileAction::Delete;
}

// The reasons an action gave, one per file it left alone, in tree order.
QList<FileOutcome> outcomesOf(const ActionReport& report)
{
    QList<FileOutcome> outcomes;
    for (const FileFailure& failure : report.failures)
        outcomes << failure.outcome;
    return outcomes;
}

// Hidden and System are included so that dot-named temporary files, pipes and dangling links show
// up as leftovers too. A folder that does not exist also gives an empty list, so an empty result
// says nothing about the folder being there.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The window with its result tree, filled either by a real search or by hand.
struct Window : ResultWindow
{
    // Runs the engine on this thread over the saved settings; the results
    // arrive through the same slots a search on the worker thread feeds.
    void search(const QStringList& folders)
    {
        // Groups by size and full content, not by type. Files of equal size but other bytes, such
        // as other/ in searchTwins, are thus told apart by their content alone.
        CCfg cfg;
        cfg.bFileTypeIsSame = false;
        cfg.bFileSizeIsSame = true;
        cfg.bFullContentIsSame = true;
        cfg.lstFindPath = folders;
        // The settings must be saved before the worker runs, as the search works from the saved
        // ones. A failure here returns from search() only, which is why searchTwins asks
        // currentTestFailed() afterwards.
        QVERIFY(cfg.save(QString()));
        worker.reset(new FindWorker);
        // Connected before doWork(), which runs to its end on this thread: results sent before the
        // window listens would be lost.
        GuiSupport::feedWindow(*worker, window);
        worker->doWork();
    }
};

#ifdef Q_OS_LINUX
// A small tmpfs over a folder, taken down again however the test ends.
// With the type "ramfs" it is an in-memory file system that the desktop
// trash, unlike on a tmpfs, takes as an ordinary mount; ramfs has no size.
class TinyDevice
{
public:
    // A refused mount, usual without root, is recorded rather than raised, so that the caller can
    // skip with the reason from error(). The object must outlive the work on the folder, since its
    // destructor takes the mount away.
    TinyDevice(const QString& folder, const QByteArray& size, const char* type = "tmpfs")
        : m_folder(QFile::encodeName(folder))
    {
        // An empty size leaves the size option out, as for ramfs. With "64k" the options read
        // size=64k,mode=0755.
        const QByteArray options = size.isEmpty() ? QByteArray("mode=0755") : "size=" + size + ",mode=0755";
        if (::mount(type, m_folder.constData(), type, 0, options.constData()) == 0)
            m_mounted = true;
        else
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TinyDevice()
    {
        // A plain unmount fails while something still holds a file open there. The lazy detach
        // then removes the mount from the tree at once, since a folder that is still a mount point
        // could not be deleted with the temporary folder around it.
        if (m_mounted && ::umount2(m_folder.constData(), 0) != 0)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    // Not copyable: a second object would unmount the same folder again, possibly hitting a mount
    // beneath it.
    TinyDevice(const TinyDevice&) = delete;
    TinyDevice& operator=(const TinyDevice&) = delete;

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    QString m_error;
};

// Makes a folder immutable: no entry can be added to it, renamed or removed,
// not even by root. The flag is cleared again however the test ends.
class LockedFolder
{
public:
    // Callers create this after the files inside the folder, because nothing can be added once the
    // flag is set. Setting it takes privileges and a file system that knows the flag, so a refusal
    // is kept in error() for a skip message.
    explicit LockedFolder(const QString& folder)
        : m_folder(QFile::encodeName(folder))
    {
        // errno is still the one of the failed step here, because setImmutable() carries it past
        // its own close().
        if (!setImmutable(true))
            m_error = QString::fromLocal8Bit(std::strerror(errno));
        else
            m_locked = true;
    }
    ~LockedFolder()
    {
        // Cleared only when this object set it. It has to happen before the case's temporary
        // folder is deleted, which could not remove the entries of an immutable folder.
        if (m_locked)
            setImmutable(false);
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    bool locked() const { return m_locked; }
    QString error() const { return m_error; }

private:
    // Reads the folder's flags, changes one bit and writes them back, so the other flags survive.
    // For example, flags of 0x80000 become 0x80010 when locking, as the immutable bit is 0x10, and
    // 0x80000 again when unlocking. False means a step failed, with errno telling why.
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        // close() may overwrite errno, and the constructor still wants the reason why the ioctl
        // failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }

    QByteArray m_folder;
    bool m_locked = false;
    QString m_error;
};

// The result is a temporary in the calls below, so its constData() pointer lasts only until the
// end of that one call and must not be stored.
QByteArray nativeOf(const QString& path)
{
    return QFile::encodeName(path);
}

// Sets the modification time to the nanosecond, which QFile cannot.
bool setMTimeNs(const QString& path, qint64 seconds, long nanoseconds)
{
    struct timespec times[2] {};
    // UTIME_OMIT leaves the access time as it is; the seconds beside it are ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    // With no flags a link is followed, so the time goes to the file it leads to.
    // everyActionConfirmsTheRawStamp relies on this when its source is a link.
    return ::utimensat(AT_FDCWD, nativeOf(path).constData(), times, 0) == 0;
}

// Sets both times to the nanosecond.
bool setTimesNs(const QString& path, const struct timespec& accessed, const struct timespec& modified)
{
    const struct timespec times[2] = {accessed, modified};
    // Unlike setMTimeNs, this does not follow a link: the times of the link itself would change.
    return ::utimensat(AT_FDCWD, nativeOf(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Looks at the path itself, not at what a link leads to. An inode of 0 marks a path that could not
// be read, and callers that need the file to exist check for it.
struct stat statOf(const QString& path)
{
    struct stat status {};
    if (::lstat(nativeOf(path).constData(), &status) != 0)
        status.st_ino = 0;
    return status;
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A rename cannot cross from one device to another, so a move between two devices has to write a
// new file and remove the old one. The placement cases need that difference to be real.
bool onOneDevice(const QString& a, const QString& b)
{
    return statOf(a).st_dev == statOf(b).st_dev;
}

bool setAttribute(const QString& path, const char* name, const QByteArray& value)
{
    // The length is passed explicitly, so a value may hold zero bytes. Flags of 0 create the
    // attribute or replace it. False also covers file systems that refuse the attribute.
    return ::lsetxattr(nativeOf(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

// An attribute's value; a null array when the file has none of that name.
QByteArray attributeOf(const QString& path, const char* name)
{
    // Linux allows attribute values of up to 64 KiB, so the buffer takes any of them in a single
    // call, without asking for the size first.
    QByteArray value(65536, Qt::Uninitialized);
    const ssize_t size = ::lgetxattr(nativeOf(path).constData(), name, value.data(), size_t(value.size()));
    return size < 0 ? QByteArray() : value.left(int(size));
}

// An access ACL as the kernel stores it in system.posix_acl_access: a
// version, then tag, permissions and id per entry, in tag order. It gives
// the user iUser read access beside the owner.
QByteArray accessAclFor(quint32 iUser)
{
    // The result is 44 bytes: 4 for the version, then five entries of 8. Everything is
    // little-endian whatever the machine, so accessAclFor(65534) writes its named user as 02 00 04
    // 00 fe ff 00 00.
    QByteArray acl;
    const auto add32 = [&acl](quint32 value) {
        value = qToLittleEndian(value);
        acl.append(reinterpret_cast<const char*>(&value), 4);
    };
    const auto entry = [&acl, &add32](quint16 tag, quint16 permissions, quint32 id) {
        for (quint16 half : {tag, permissions}) {
            half = qToLittleEndian(half);
            acl.append(reinterpret_cast<const char*>(&half), 2);
        }
        add32(id);
    };
    // Stands for "no id" in the entries that name no user or group.
    const quint32 none = 0xffffffffu;
    // The version comes first and once. The entries after it must stay in ascending tag order, and
    // the mask entry is required as soon as a user is named.
    add32(2);
    entry(0x01, 6, none); // owner
    entry(0x02, 4, iUser); // the named user
    entry(0x04, 4, none); // owning group
    entry(0x10, 4, none); // mask
    entry(0x20, 0, none); // others
    return acl;
}

// Caps the size of every file the process writes, as a full disk stops a
// write, without filling a disk; a write past the cap fails with EFBIG
// instead of ending the process. Lifted again however the test ends.
class FileSizeCap
{
public:
    // capped() must be checked before relying on the limit. Since it holds for the whole process,
    // the object should live only around the action under test and not around the checks or the
    // making of files.
    explicit FileSizeCap(rlim_t bytes)
    {
        // Done before the limit is set, since the default action of SIGXFSZ ends the process at
        // the first write past the cap.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // A soft limit above the hard one would be refused, so such a cap is given up here with
        // m_capped false. The destructor still restores the signal handler.
        if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0 || bytes > m_saved.rlim_max)
            return;
        struct rlimit cap = m_saved;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        cap.rlim_cur = bytes;
        m_capped = ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    ~FileSizeCap()
    {
        // The limit goes before the handler comes back, so no write can meet the cap while the
        // signal would end the process.
        if (m_capped)
            ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

    bool capped() const { return m_capped; }

private:
    struct rlimit m_saved {};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_capped = false;
};
#else
// Windows keeps times in 100 ns steps: each nanosecond asked for stands for
// a step there, so that times a nanosecond apart stay apart.
bool setMTimeNs(const QString& path, qint64 seconds, long nanoseconds)
{
    // Five nanoseconds asked for become 500 and six become 600, which are five and six steps of
    // 100 ns.
    return TestSupport::setWriteTime(path, seconds, static_cast<qint32>(nanoseconds * 100));
}
#endif

// A relative name: the database lies in the working directory, and main() runs the tests inside a
// temporary one.
const QString kCacheFile = QStringLiteral("kelvane-digests.db");

// A missing database counts as no rows, so callers can ask after a search that stored nothing.
int cacheRows()
{
    if (!QFileInfo::exists(kCacheFile))
        return 0;
    // Read-only, so that counting the rows neither creates nor changes the database.
    SQLite::Database db(kCacheFile.toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT count(*) FROM digest").getInt();
}

void removeCache()
{
    // SQLite keeps its write-ahead log, shared memory and rollback journal in files beside the
    // database. Left behind, they could be taken for part of the next database of the same name.
    // Removing a file that is absent just fails, which is ignored.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(kCacheFile + QLatin1String(suffix));
}

// Gives the file's present state the digests of other bytes in the cache: a
// stale entry, as a write that moved no time would leave, for any key.
bool vouchFor(const QString& path, const QByteArray& bytes)
{
#ifdef Q_OS_WIN
    // The key is taken from an open file through its system handle, so Qt's descriptor is
    // translated first. The handle stays valid only until close(), and the key is complete by
    // then.
    QFile file(path);
    DigestKey key;
    const bool keyed = file.open(QIODevice::ReadOnly)
        && DigestKey::ofOpenFile(static_cast<DigestKey::Handle>(_get_osfhandle(file.handle())), &key);
    file.close();
#else
    const int fd = ::open(nativeOf(path).constData(), O_RDONLY | O_CLOEXEC);
    DigestKey key;
    // The key describes the file as it stands now, while the digests stored under it come from the
    // bytes passed in. A later write or time change would give the file another key, so this has
    // to be the last step before the search that should find the entry.
    const bool keyed = fd >= 0 && DigestKey::ofOpenFile(fd, &key);
    if (fd >= 0)
        ::close(fd);
#endif
    // Without a key nothing is stored, and the caller sees false.
    return keyed && TestSupport::storeDigests(kCacheFile, key, bytes);
}

// What a path names, links not followed: f file, d folder, p pipe, l link, - nothing.
QChar kindOf(const QString& path)
{
#ifdef Q_OS_WIN
    // Windows has no pipes in folders, and Wine makes no links.
    const QFileInfo info(path);
    if (!info.exists())
        return QLatin1Char('-');
    return QLatin1Char(info.isDir() ? 'd' : info.isFile() ? 'f' : '?');
#else
    // lstat looks at the link itself, so a dangling link gives 'l' and not '-'. Any failure to
    // read the path counts as '-', not just its absence.
    struct stat status {};
    if (::lstat(nativeOf(path).constData(), &status) != 0)
        return QLatin1Char('-');
    return QLatin1Char(S_ISREG(status.st_mode) ? 'f' : S_ISDIR(status.st_mode) ? 'd' : S_ISFIFO(status.st_mode) ? 'p'
                                                                                : S_ISLNK(status.st_mode) ? 'l' : '?');
#endif
}

#ifdef Q_OS_LINUX

// Whether two paths lead, links followed, to the same file.
bool sameFile(const QString& a, const QString& b)
{
    // Device and inode are compared together, since inode numbers repeat from one file system to
    // the next. If either path leads nowhere, as a dangling link does, the answer is false.
    struct stat first {};
    struct stat second {};
    return ::stat(nativeOf(a).constData(), &first) == 0 && ::stat(nativeOf(b).constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Opens a pipe for writing after a while and closes it at once, so that
// whatever blocks reading the pipe sees its end: a wrong read of a pipe then
// fails its test instead of hanging it.
class PipeWatchdog
{
public:
    explicit PipeWatchdog(const QString& path)
        : m_path(nativeOf(path))
    {
        // Started in the body, when the mutex, condition and flag that watch() uses already exist.
        m_thread = std::thread([this] { watch(); });
    }
    ~PipeWatchdog()
    {
        {
            // The flag changes under the mutex, so watch() cannot test it, miss the change and
            // then sleep through the notification.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        // Woken by the flag, the thread ends at once instead of sitting out its ten seconds. It
        // must be joined before the members it uses are destroyed.
        m_thread.join();
    }
    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // True means the case ended in time and the pipe is left alone. After ten seconds without
        // that, it goes on to free a blocked reader.
        if (m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return m_done; }))
            return;
        // Read and write at once never blocks on a pipe.
        const int fd = ::open(m_path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // While the descriptor was open the pipe had a writer, which wakes a reader stuck in
        // open(). Closing it removes the last writer, so a blocked read returns with the end of
        // the file.
        if (fd >= 0)
            ::close(fd);
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    // Declared last, so the other members are constructed before the thread and destroyed after
    // it.
    std::thread m_thread;
};

// Reads a pipe empty after a while, and on until its last writer goes, so
// that an export blocked on the full pipe comes back and fails its test
// instead of hanging it. Counts what it read.
class PipeDrain
{
public:
    // Create it before the export starts: the export runs on the test's own thread, which could do
    // nothing more once it blocked.
    explicit PipeDrain(const QString& path)
        : m_path(nativeOf(path))
    {
        m_thread = std::thread([this] { drain(); });
    }
    ~PipeDrain()
    {
        {
            // Set under the mutex for both waits in drain(): the ten seconds before it starts and
            // the short pauses between reads.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;

    // Atomic, because the drain thread may still be adding to it while the test reads it.
    qint64 bytesRead() const { return m_read.load(); }

private:
    void drain()
    {
        {
            // In the good case the test ends within these ten seconds and the pipe is not opened
            // at all, so the count stays 0. The lock is released before reading starts, so the
            // destructor can set the flag meanwhile.
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return m_done; }))
                return;
        }
        // Non-blocking, as opening a pipe for reading would otherwise wait for a writer to appear.
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        char buffer[65536];
        for (;;) {
            // Three results matter. A positive count is data, 0 means no writer has the pipe open,
            // and EAGAIN means a writer is there but the pipe is empty for now. Only the last one
            // leads to a pause and another try.
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count > 0) {
                m_read += count;
                continue;
            }
            // No writer left, or nothing to read while the test is over.
            if (count == 0 || errno != EAGAIN)
                break;
            // Ten milliseconds between tries keep an empty pipe from being polled in a tight loop,
            // and the destructor can still end the wait early.
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_done; }))
                break;
        }
        ::close(fd);
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<qint64> m_read {0};
    std::thread m_thread;
};
#endif

// Names that break anything passing them through a shell, a format, a
// line-based record or UTF-16 code units.
QList<QPair<QByteArray, QString>> awkwardNames()
{
    // The first of each pair labels the data row and the second is the file name. The last two
    // names hold characters beyond U+FFFF, such as U+1F600, which takes four bytes in UTF-8 and
    // two units in UTF-16.
    QList<QPair<QByteArray, QString>> names {
        {"spaces", QStringLiteral("  two  spaces .txt")},
        {"single quotes", QStringLiteral("it's 'quoted'.txt")},
        {"double quotes", QStringLiteral("say \"hi\".txt")},
        {"dollar", QStringLiteral("$HOME $(id) ${x} `id`.txt")},
        {"backslashes", QStringLiteral("back\\slash\\n\\\\.txt")},
        {"newline", QStringLiteral("line\nbreak.txt")},
        {"leading dash", QStringLiteral("-rf x")},
        {"emoji", QString::fromUtf8("\xF0\x9F\x98\x80.txt")},
        {"musical symbol", QString::fromUtf8("\xF0\x9D\x84\x9E clef.bin")},
    };
#ifdef Q_OS_WIN
    // Names that Windows does not allow could not even be created, so their rows are dropped
    // there.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QPair<QByteArray, QString>& name) {
                                   return TestSupport::forbiddenOnWindows(name.second);
                               }),
                names.end());
#endif
    return names;
}

// Moves and copies that write a new file, to another file system and within one.
void addPlacements()
{
    // A move within one file system is left out on purpose, as a rename writes no new file and so
    // can neither run out of room nor stop halfway.
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("otherDevice");

    QTest::newRow("move to another file system") << kMove << true;
    QTest::newRow("copy to another file system") << kCopy << true;
    QTest::newRow("copy within one file system") << kCopy << false;
}

void addAwkwardNames()
{
    QTest::addColumn<QString>("name");
    for (const auto& name : awkwardNames())
        QTest::newRow(name.first.constData()) << name.second;
}
}

// Qt Test calls init() before and cleanup() after each data row, while the desktop stub is
// installed once for the run. Checks inside a helper return only from that helper, so a case that
// depends on one must ask currentTestFailed() before it goes on.
class TestFaultsActions : public QObject
{
    Q_OBJECT

    StubDesktop m_desktop;
    // The folder of the current row. init() replaces it, which deletes the folder of the row
    // before.
    std::unique_ptr<QTemporaryDir> m_dir;
    // A folder on /dev/shm, set just by the cases that need a second file system, and deleted by
    // cleanup().
    std::unique_ptr<QTemporaryDir> m_otherDevice;

    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    QString trashed(const QString& name) const { return m_desktop.trashed(name); }

    // Searches src/, twin/ and other/, each holding a file of the given name:
    // the first two alike, the third of the same size but other bytes.
    void searchTwins(Window& w, const QString& name)
    {
        // The second argument of pattern() picks the bytes: 1 for the two twins and 2 for the
        // third file, with the length the same for all three.
        QVERIFY(makeFile(path(QStringLiteral("src/")) + name, pattern(3000, 1)));
        QVERIFY(makeFile(path(QStringLiteral("twin/")) + name, pattern(3000, 1)));
        QVERIFY(makeFile(path(QStringLiteral("other/")) + name, pattern(3000, 2)));
        w.search({m_dir->path()});
        // A failed check inside search() has only ended search(); without this the comparisons
        // below would run on a half-filled tree.
        if (QTest::currentTestFailed())
            return;

        // The names come from the engine, and must come back as they are on disk.
        QCOMPARE(w.tree->topLevelItemCount(), 1);
        // One group of two, in path order. The third file has the same size but other content and
        // must not show up.
        QCOMPARE(w.paths(), (QStringList {path(QStringLiteral("src/")) + name, path(QStringLiteral("twin/")) + name}));
        QTreeWidgetItem* group = w.tree->topLevelItem(0);
        // The record behind a row and the text shown in its column are separate copies of the
        // name, so both are compared with what was written to disk.
        for (int i = 0; i < group->childCount(); ++i) {
            QCOMPARE(ResultTree::fileInfoOf(group->child(i))->FileName, name);
            QCOMPARE(group->child(i)->text(1), name);
        }
    }

#ifdef Q_OS_LINUX
    // Where a file is moved or copied to: a folder on another file system
    // (the tmpfs of /dev/shm) or one in the test's own tree. Empty when no
    // other file system is at hand.
    QString targetFolder(bool otherDevice)
    {
        if (!otherDevice) {
            const QString target = path(QStringLiteral("target"));
            return QDir().mkpath(target) ? target : QString();
        }
        m_otherDevice.reset(new QTemporaryDir(QStringLiteral("/dev/shm/kelvane-XXXXXX")));
        // If the test's own tree already lies on that tmpfs, the folder is on the same device and
        // could not show a move between two file systems, so it counts as not available.
        if (!m_otherDevice->isValid() || onOneDevice(m_otherDevice->path(), m_dir->path()))
            return QString();
        return m_otherDevice->path();
    }
#endif

    // The other two files of searchTwins, which nothing may touch.
    void verifyBystanders(const QString& name)
    {
        QCOMPARE(readAll(path(QStringLiteral("twin/")) + name), pattern(3000, 1));
        QCOMPARE(readAll(path(QStringLiteral("other/")) + name), pattern(3000, 2));
    }

private slots:
    void initTestCase()
    {
        // Must succeed before any init(), which places its folder inside the stub desktop.
        QVERIFY(m_desktop.install());
    }

    // Runs after a failed row as well. Removing the cache matters most, as digests stored by one
    // search could otherwise answer the next.
    void cleanup()
    {
        m_otherDevice.reset();
        removeCache();
        SettleWindow::resetForTests();
    }

    void init()
    {
        // The new folder is created before the old one is deleted, so two rows do not share a
        // path.
        m_dir.reset(new QTemporaryDir(m_desktop.filePath(QStringLiteral("case-XXXXXX"))));
        QVERIFY(m_dir->isValid());
        QVERIFY(m_desktop.reset());
    }

    // ---- awkward file names, from the engine to every action ----

    void awkwardNameIsHandledExactly_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("name");

        // Four commands with nine names each make 36 rows on Linux, and fewer on Windows, where
        // some names are left out.
        for (const QString& command : {kMove, kCopy, kDelete, kTrash}) {
            for (const auto& name : awkwardNames())
                QTest::newRow(command.toUtf8() + ", " + name.first) << command << name.second;
        }
    }

    void awkwardNameIsHandledExactly()
    {
        QFETCH(QString, command);
        QFETCH(QString, name);

        Window w;
        searchTwins(w, name);
        if (QTest::currentTestFailed())
            return;
        const QString source = path(QStringLiteral("src/")) + name;
        QTreeWidgetItem* chosen = w.itemOf(source);
        // Only the file in src/ is checked. The one in twin/ stays unchecked as the copy the group
        // keeps.
        chosen->setCheckState(0, Qt::Checked);
        // The target folder's own name is awkward too; double quotes are left
        // out, as the folder chooser reads them as a list of names.
        const QString target = path(QStringLiteral("-to 'there' $x"));
        QVERIFY(QDir().mkpath(target));

        // The dialogs run inside trigger(), so the answer has to be lined up beforehand: a folder
        // for move and copy, a Yes for delete and trash.
        ModalWatcher watcher;
        const bool toFolder = command == kMove || command == kCopy;
        if (toFolder)
            watcher.choosePath(target);
        else
            watcher.answer(QMessageBox::Yes);
        QVERIFY(w.trigger("tbDelFile", command));
        // One dialog exactly. A second would be a message about something that went wrong.
        QCOMPARE(watcher.seen.size(), 1);

        // The file is still in place after a copy and gone after the three other commands.
        QCOMPARE(QFileInfo::exists(source), command == kCopy);
        if (command == kCopy)
            QCOMPARE(readAll(source), pattern(3000, 1));
        // Comparing the whole listing shows a mangled name or an extra file as well as a missing
        // one. For delete and trash the folder must have stayed empty.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 toFolder ? QStringList {name} : QStringList {});
        if (toFolder)
            QCOMPARE(readAll(target + QLatin1Char('/') + name), pattern(3000, 1));
        const QDir trash(m_desktop.trashFolder());
        QCOMPARE(trash.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 command == kTrash ? QStringList {name} : QStringList {});
        if (command == kTrash)
            QCOMPARE(readAll(trashed(name)), pattern(3000, 1));
        verifyBystanders(name);
        // The handled row leaves the tree after a copy too, although its file is still on disk.
        QCOMPARE(w.paths(), QStringList {path(QStringLiteral("twin/")) + name});
    }

    void awkwardNameIsExportedAsIs_data() { addAwkwardNames(); }

    void awkwardNameIsExportedAsIs()
    {
        QFETCH(QString, name);

        Window w;
        searchTwins(w, name);
        if (QTest::currentTestFailed())
            return;

        ModalWatcher watcher;
        const QString file = path(QStringLiteral("out.txt"));
        watcher.choosePath(file);
        QVERIFY(w.trigger("tbExportResult", kExportAll));
        // Just the file chooser was seen, so the export reported no failure.
        QCOMPARE(watcher.seen.size(), 1);

        // The name is written as UTF-8, byte for byte, even a newline in it.
        const QByteArray bytes = readAll(file);
        for (const char* folder : {"src", "twin"}) {
            const QTreeWidgetItem* item = w.itemOf(path(QLatin1String(folder)) + QLatin1Char('/') + name);
            QVERIFY(item);
            // A row starts with a line break and ends each field with a tab: folder, name, size
            // 3000, then the other columns. For src/ it begins as \r\n, the folder, \t, the name,
            // \t3000\t.
            QByteArray line = "\r\n" + path(QLatin1String(folder)).toUtf8() + '\t' + name.toUtf8() + "\t3000\t";
            // The remaining columns hold values such as times that differ from run to run, so they
            // are taken from the tree.
            for (int column = 3; column < w.tree->columnCount(); ++column)
                line += item->text(column).toUtf8() + '\t';
            QVERIFY2(bytes.contains(line), bytes.constData());
        }
        // Twice, once for each twin. A third hit would mean that other/ was exported or a row was
        // written twice.
        QCOMPARE(bytes.count(name.toUtf8()), 2);
        verifyBystanders(name);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("src/")) + name));
    }

    void awkwardNameReachesTheOpenerWhole_data() { addAwkwardNames(); }

    void awkwardNameReachesTheOpenerWhole()
    {
#ifndef Q_OS_LINUX
        QSKIP("the desktop is reached through xdg-open on Linux only");
#endif
        QFETCH(QString, name);

        Window w;
        searchTwins(w, name);
        if (QTest::currentTestFailed())
            return;
        const QString source = path(QStringLiteral("src/")) + name;
        // The button works on the current row, not on the checked ones, so no box is ticked here.
        w.tree->setCurrentItem(w.itemOf(source));

        auto* open = w.window.findChild<QToolButton*>(QStringLiteral("tbExplorerFile"));
        QVERIFY(open);
        open->click();
        // The log must be exactly one call with the full path. A name split at a space or expanded
        // by a shell would change it.
        QCOMPARE(m_desktop.takeOpenerLog(), StubDesktop::openerCall(source));
        QCOMPARE(readAll(source), pattern(3000, 1));
        verifyBystanders(name);
    }

    // ---- a move or copy keeps the file as it was ----

    void placedFileKeepsItsMetadata_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("otherDevice");
        QTest::addColumn<int>("mode");

        QTest::newRow("move to another file system") << kMove << true << 0640;
        // Changing the owner clears the bit: it must be set again afterwards.
        QTest::newRow("move a set-user-ID program to another file system") << kMove << true << 04755;
        QTest::newRow("move a read-only file to another file system") << kMove << true << 0444;
        QTest::newRow("copy to another file system") << kCopy << true << 0640;
        QTest::newRow("copy within one file system") << kCopy << false << 0640;
    }

    void placedFileKeepsItsMetadata()
    {
#ifndef Q_OS_LINUX
        QSKIP("sets owners, attributes and times the Linux way");
#else
        QFETCH(QString, command);
        QFETCH(bool, otherDevice);
        QFETCH(int, mode);

        // An empty answer means no second file system could be had, so the row is skipped instead
        // of passing without having crossed a device.
        const QString target = targetFolder(otherDevice);
        if (target.isEmpty())
            QSKIP("no folder on another file system (/dev/shm) is at hand");
        const QString source = path(QStringLiteral("src/2015.bin"));
        const QString placed = target + QStringLiteral("/2015.bin");
        const QByteArray bytes = pattern(300 * 1024, 1);
        QVERIFY(makeFile(source, bytes));

        // Set in the order that keeps each: owner, attributes, permissions, times.
        const bool root = ::geteuid() == 0;
        // Only root can give a file to another owner. Otherwise the file keeps the test's own ids,
        // and the owner checks below compare those.
        if (root)
            QCOMPARE(::chown(nativeOf(source).constData(), 65534, 65534), 0);
        // Each attribute is expected only where both sides take it.
        const QString probe = target + QStringLiteral("/probe");
        // The probe lies where the copy will go and shows which attributes that file system
        // accepts. It is removed before the action, as the final listing must hold the placed file
        // alone.
        QVERIFY(makeFile(probe, "probe"));
        // The zero byte inside the first value catches code that treats attributes as C strings,
        // which would cut it to "kept ". QByteArrayLiteral takes the full length from the literal.
        const QList<QPair<const char*, QByteArray>> wanted = {
            {"user.kelvane.note", QByteArrayLiteral("kept \x00 across")},
            {"system.posix_acl_access", accessAclFor(65534)},
        };
        QList<const char*> kept;
        for (const auto& attribute : wanted) {
            // Both sides must accept the attribute for it to be expected. One that the source took
            // and the target refuses stays on the source and is simply not compared.
            if (setAttribute(source, attribute.first, attribute.second) && setAttribute(probe, attribute.first, attribute.second))
                kept << attribute.first;
        }
        QVERIFY(QFile::remove(probe));
        QCOMPARE(::chmod(nativeOf(source).constData(), mode_t(mode)), 0);
        // Access is set to the start of January 2015 and modification to the start of June 2015,
        // with uneven nanoseconds. Swapped fields, rounding to seconds or microseconds, or the
        // time of the copy would each show.
        QVERIFY(setTimesNs(source, {1420070400, 123456789}, {1433116800, 987654321}));
        const struct stat before = statOf(source);
        QVERIFY(before.st_ino != 0);
        // Checks that the mode really took hold, as a system may drop the set-user-ID bit without
        // an error.
        QCOMPARE(int(before.st_mode & 07777), mode);
        // Read back only now, because chmod also rewrites the access ACL. Under mode 04755 the
        // mask entry changes from 4 to 5, so the values written above would no longer be the right
        // ones to expect.
        QList<QByteArray> values;
        for (const char* name : kept)
            values << attributeOf(source, name);

        Window w;
        w.addGroup(QStringLiteral("组"));
        w.addFile(recordOf(source))->setCheckState(0, Qt::Checked);
        // Called directly, without the button, so no dialog appears and the report itself can be
        // examined.
        const ActionReport report = MainWindow::processCheckedFiles(*w.window.results(), actionOf(command), target);

        QCOMPARE(report.iDone, 1);
        QVERIFY(report.failures.isEmpty());
        // Looked at before it is read, as reading may set the access time.
        const struct stat after = statOf(placed);
        QVERIFY2(after.st_ino != 0, "nothing at the target");
        QVERIFY2(sameTime(after.st_mtim, before.st_mtim),
                 qPrintable(QStringLiteral("modified %1.%2").arg(after.st_mtim.tv_sec).arg(after.st_mtim.tv_nsec)));
        QVERIFY2(sameTime(after.st_atim, before.st_atim),
                 qPrintable(QStringLiteral("accessed %1.%2").arg(after.st_atim.tv_sec).arg(after.st_atim.tv_nsec)));
        // Compared as octal text, so a failure prints 4755 against 755 and not two decimal
        // numbers.
        QCOMPARE(QString::number(after.st_mode & 07777, 8), QString::number(before.st_mode & 07777, 8));
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        for (int i = 0; i < kept.size(); ++i)
            QVERIFY2(attributeOf(placed, kept[i]) == values[i], kept[i]);
        QCOMPARE(readAll(placed), bytes);
        if (command == kCopy) {
            QCOMPARE(readAll(source), bytes);
            // A copy must leave the source's modification time alone as well as its bytes.
            QVERIFY(sameTime(statOf(source).st_mtim, before.st_mtim));
        } else {
            QCOMPARE(kindOf(source), QLatin1Char('-'));
        }
        // Nothing but the placed file: a temporary file used on the way would show here.
        QCOMPARE(entriesOf(target), QStringList {QStringLiteral("2015.bin")});
#endif
    }

    // ---- a target without room for the file ----

    void fileWithoutRoomIsRefusedBeforeWriting_data() { addPlacements(); }

    void fileWithoutRoomIsRefusedBeforeWriting()
    {
#ifndef Q_OS_LINUX
        QSKIP("makes sparse files and caps file sizes the Linux way");
#else
        QFETCH(QString, command);
        QFETCH(bool, otherDevice);

        const QString target = targetFolder(otherDevice);
        if (target.isEmpty())
            QSKIP("no folder on another file system (/dev/shm) is at hand");
        struct statvfs figures {};
        QCOMPARE(::statvfs(nativeOf(target).constData(), &figures), 0);
        // A file system that reports no blocks gives no figure to refuse a file by, so there is
        // nothing to check.
        if (figures.f_blocks == 0)
            QSKIP("the target's file system gives no size");

        // A sparse file larger than the whole target file system, which takes
        // almost no room where it lies.
        const QString source = path(QStringLiteral("src/huge.bin"));
        const QByteArray head = pattern(4096, 1);
        QVERIFY(makeFile(source, head));
        // Built from the total size and not the free space, plus 1 GiB, so it cannot fit however
        // empty the target is. For 16384 blocks of 4096 bytes this is 67108864 + 1073741824 =
        // 1140850688 bytes.
        const qint64 size = qint64(figures.f_blocks) * qint64(figures.f_frsize) + (qint64(1) << 30);
        if (!QFile::resize(source, size))
            QSKIP("the test's file system takes no sparse file that large");

        Window w;
        w.addGroup(QStringLiteral("组"));
        w.addFile(recordOf(source))->setCheckState(0, Qt::Checked);
        // A folder's modification time changes whenever an entry is made or removed, so comparing
        // it later also reveals a file that was created and deleted again.
        const struct stat folderBefore = statOf(target);
        ActionReport report;
        {
            // Were the file written after all, it would stop here instead of filling the disk.
            FileSizeCap cap(1024 * 1024);
            QVERIFY(cap.capped());
            report = MainWindow::processCheckedFiles(*w.window.results(), actionOf(command), target);
        }

        QCOMPARE(report.iDone, 0);
        // NoRoom and not Failed shows that the size was judged beforehand: had the write been
        // tried, the cap would have made it fail.
        QCOMPARE(outcomesOf(report), QList<FileOutcome> {FileOutcome::NoRoom});
        QCOMPARE(outcomeReason(FileOutcome::NoRoom), QStringLiteral("目标位置空间不足"));
        QCOMPARE(QFileInfo(source).size(), size);
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Only the first 4096 bytes are read back. The rest is a hole, and reading it would mean
        // more than a gigabyte of zeros.
        QCOMPARE(file.read(head.size()), head);
        QCOMPARE(w.itemOf(source)->checkState(0), Qt::Checked);
        // Nothing was made at the target, not even for a moment.
        QCOMPARE(entriesOf(target), QStringList());
        QVERIFY(sameTime(statOf(target).st_mtim, folderBefore.st_mtim));
#endif
    }

    // ---- a write that fails halfway ----

    void failedWriteLeavesNoPartialCopy_data() { addPlacements(); }

    void failedWriteLeavesNoPartialCopy()
    {
#ifndef Q_OS_LINUX
        QSKIP("caps file sizes the Linux way");
#else
        QFETCH(QString, command);
        QFETCH(bool, otherDevice);

        const QString target = targetFolder(otherDevice);
        if (target.isEmpty())
            QSKIP("no folder on another file system (/dev/shm) is at hand");
        const QString source = path(QStringLiteral("src/big.bin"));
        // Three MiB against a cap of one MiB, so the first part of the copy is written and a later
        // write fails.
        const QByteArray bytes = pattern(3 * 1024 * 1024, 1);
        QVERIFY(makeFile(source, bytes));

        Window w;
        w.addGroup(QStringLiteral("组"));
        w.addFile(recordOf(source))->setCheckState(0, Qt::Checked);
        ActionReport report;
        {
            // The write stops a third of the way in, with room left on the disk.
            FileSizeCap cap(1024 * 1024);
            QVERIFY(cap.capped());
            report = MainWindow::processCheckedFiles(*w.window.results(), actionOf(command), target);
        }

        // Failed and not NoRoom, as the disk has space and the file got past that check. This row
        // therefore reaches the clean-up after a broken write.
        QCOMPARE(outcomesOf(report), QList<FileOutcome> {FileOutcome::Failed});
        QCOMPARE(readAll(source), bytes);
        QCOMPARE(w.itemOf(source)->checkState(0), Qt::Checked);
        // Neither a partial file under the final name nor a temporary one may remain.
        QCOMPARE(entriesOf(target), QStringList());
#endif
    }

    // ---- a target on another, nearly full file system ----

    void fullTargetKeepsTheSource_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("overshoot");

        // How far the big file exceeds the room left once the small one is in:
        // far beyond it, fails on one of the writes; a little beyond it, only
        // when the last buffered bytes are written out.
        QTest::newRow("move, far too big") << kMove << 192 * 1024;
        QTest::newRow("move, a page too big") << kMove << 4096;
        QTest::newRow("move, a byte too big") << kMove << 1;
        QTest::newRow("copy, far too big") << kCopy << 192 * 1024;
        QTest::newRow("copy, a page too big") << kCopy << 4096;
        QTest::newRow("copy, a byte too big") << kCopy << 1;
    }

    void fullTargetKeepsTheSource()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a tmpfs mount");
#else
        QFETCH(QString, command);
        QFETCH(int, overshoot);

        const QString target = path(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        // The target lies inside the case's folder but becomes a file system of its own, so moving
        // into it cannot be a rename.
        TinyDevice device(target, "64k");
        if (!device.mounted())
            QSKIP(qPrintable(QStringLiteral("mounting a tmpfs was refused (%1); run as root").arg(device.error())));
        // A file that was there before shows that making room or cleaning up does not touch what
        // belongs to others.
        const QByteArray occupant = "was here before";
        QVERIFY(makeFile(target + QStringLiteral("/occupant.txt"), occupant));

        // The small file goes first, in tree order, and takes exactly one page.
        const int smallSize = 4096;
        // What is left for the big file once the small one is in. If 61440 bytes are available,
        // room is 57344, and an overshoot of 1 gives a file of 57345 bytes.
        const qint64 room = QStorageInfo(target).bytesAvailable() - smallSize;
        QVERIFY(room > 0);
        // The size is computed after the occupant was written and the small file allowed for.
        // Anything more put on the device before the action would shift the limit that the rows
        // aim at.
        const int bigSize = int(room) + overshoot;
        Window w;
        w.addGroup(QStringLiteral("小"));
        QVERIFY(makeFile(path(QStringLiteral("src/small.bin")), pattern(smallSize, 1)));
        QTreeWidgetItem* small = w.addFile(recordOf(path(QStringLiteral("src/small.bin"))));
        w.addGroup(QStringLiteral("大"));
        QVERIFY(makeFile(path(QStringLiteral("src/big.bin")), pattern(bigSize, 2)));
        QTreeWidgetItem* big = w.addFile(recordOf(path(QStringLiteral("src/big.bin"))));
        // Both files are alone in their groups and both are checked, so one run has a success
        // followed by a failure.
        small->setCheckState(0, Qt::Checked);
        big->setCheckState(0, Qt::Checked);

        ModalWatcher watcher;
        watcher.choosePath(target);
        QVERIFY(w.trigger("tbDelFile", command));
        // Only the folder chooser appears: the file left behind is shown by its row staying, not
        // by a further dialog.
        QCOMPARE(watcher.seen.size(), 1);

        // The file that fits is handled as usual.
        QCOMPARE(readAll(target + QStringLiteral("/small.bin")), pattern(smallSize, 1));
        QCOMPARE(QFileInfo::exists(path(QStringLiteral("src/small.bin"))), command == kCopy);
        // The one that does not is still there, whole, and still checked.
        const QString bigSource = path(QStringLiteral("src/big.bin"));
        QVERIFY2(QFileInfo::exists(bigSource), "the file that did not fit is gone from its folder");
        QCOMPARE(QFileInfo(bigSource).size(), qint64(bigSize));
        QVERIFY2(readAll(bigSource) == pattern(bigSize, 2), "the file that did not fit has other bytes");
        // The small file's row has left the tree, and the big file's row remains for another try.
        QCOMPARE(w.paths(), QStringList {bigSource});
        QCOMPARE(w.itemOf(bigSource)->checkState(0), Qt::Checked);
        // Nor is a cut-off copy left behind to be taken for the file.
        QCOMPARE(kindOf(target + QStringLiteral("/big.bin")), QLatin1Char('-'));
        QCOMPARE(readAll(target + QStringLiteral("/occupant.txt")), occupant);
#endif
    }

    // ---- export to a file system that fills up ----

    void exportToAFullDeviceIsReported_data()
    {
        // Given as text for the mount option. The rows differ in size because the export takes
        // another path through the file buffer when it is small.
        QTest::addColumn<QByteArray>("deviceSize");
        QTest::addColumn<int>("overshoot");

        // The export is written at once when larger than the file buffer, and
        // through the buffer otherwise: both must notice the full device.
        QTest::newRow("many rows, far too big") << QByteArray("16k") << 48 * 1024;
        QTest::newRow("written at once, a byte too big") << QByteArray("16k") << 1;
        QTest::newRow("buffered, a byte too big") << QByteArray("8k") << 1;
        QTest::newRow("fits exactly") << QByteArray("16k") << 0;
    }

    void exportToAFullDeviceIsReported()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a tmpfs mount");
#else
        QFETCH(QByteArray, deviceSize);
        QFETCH(int, overshoot);

        const QString folder = path(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        TinyDevice device(folder, deviceSize);
        if (!device.mounted())
            QSKIP(qPrintable(QStringLiteral("mounting a tmpfs was refused (%1); run as root").arg(device.error())));
        // The number of bytes the export must have. With all of an 8k device free and an overshoot
        // of 1 this is 8193; an overshoot of 0 fills the device to the last byte.
        const qint64 wanted = QStorageInfo(folder).bytesAvailable() + overshoot;

        // Whole rows up to near the wanted size, then one group row padded to hit it.
        Window w;
        // The 400 bytes kept in hand are more than one round adds, a group row and a file row. The
        // loop therefore cannot run past the wanted size, and enough is left for the padded row.
        for (int i = 0; ResultExport::text(w.tree, -1).size() + 400 < wanted; ++i) {
            w.addGroup(QStringLiteral("文件大小 : %1    ").arg(i));
            CFileInfo info;
            info.FilePath = QStringLiteral("/data/照片/%1").arg(i);
            info.FileName = QStringLiteral("海边 %1.jpg").arg(i);
            info.FileSize = i;
            info.FileType = QStringLiteral("jpg");
            info.CreationTime = QStringLiteral("2020-01-02 03:04:05");
            info.LastWriteTime = QStringLiteral("2020-06-07 08:09:10");
            info.FullMD5 = QStringLiteral("0123456789abcdef0123456789abcdef");
            w.addFile(info);
        }
        // The last group row takes 9 bytes besides its name. With 16385 wanted and 16000 reached,
        // pad is 376, and 16000 + 9 + 376 gives 16385.
        const int pad = int(wanted - ResultExport::text(w.tree, -1).size()) - 9;
        QVERIFY(pad >= 0);
        w.addGroup(QString(pad, QLatin1Char('p')));
        const QByteArray expected = ResultExport::text(w.tree, -1);
        // Confirms the arithmetic above. If the row format changes, this fails first and shows
        // that the 9 needs adjusting.
        QCOMPARE(expected.size(), int(wanted));

        ModalWatcher watcher;
        const QString file = folder + QStringLiteral("/结果.txt");
        watcher.choosePath(file);
        QVERIFY(w.trigger("tbExportResult", kExportAll));

        if (overshoot == 0) {
            QCOMPARE(watcher.seen.size(), 1);
            QCOMPARE(readAll(file), expected);
        } else {
            // The chooser and then the failure message. The partial file may stay, but it must be
            // shorter than the full text.
            QCOMPARE(watcher.seen.size(), 2);
            QCOMPARE(watcher.seen[1].kind, QStringLiteral("message"));
            QCOMPARE(watcher.seen[1].title, QStringLiteral("提示"));
            QCOMPARE(watcher.seen[1].text, QStringLiteral("导出到文件失败，数据没保存完整！"));
            QVERIFY(readAll(file).size() < expected.size());
        }
#endif
    }

    // ---- export targets other than a regular file ----

    void exportWritesOnlyIntoARegularFile_data()
    {
        // The text of this column also steers the setup: the case looks for "pipe", "file" and
        // "link" in it, so a new row's wording decides what gets created.
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("groups");
        QTest::addColumn<bool>("written");

        // 400 groups are more than a pipe holds: a write into it would block.
        QTest::newRow("pipe, more than it holds") << "pipe" << 400 << false;
        QTest::newRow("pipe, a few rows") << "pipe" << 2 << false;
        QTest::newRow("pipe with a reader waiting") << "pipe with reader" << 2 << false;
        QTest::newRow("link to a pipe") << "link to pipe" << 400 << false;
        QTest::newRow("null device") << "/dev/null" << 2 << false;
        QTest::newRow("existing file") << "file" << 400 << true;
        QTest::newRow("link to an existing file") << "link to file" << 2 << true;
        QTest::newRow("new file") << "new" << 400 << true;
    }

    void exportWritesOnlyIntoARegularFile()
    {
        QFETCH(QString, target);
        QFETCH(int, groups);
        QFETCH(bool, written);
#ifndef Q_OS_LINUX
        if (target.contains(QLatin1String("pipe")) || target.startsWith(QLatin1Char('/')))
            QSKIP("Windows has no pipes or devices in its folders");
        if (target.startsWith(QLatin1String("link")))
            QSKIP(TestSupport::kNeedsSymlinks);
#endif

        Window w;
        for (int i = 0; i < groups; ++i) {
            w.addGroup(QStringLiteral("文件大小 : %1    ").arg(i));
            // Two rows per group, so 400 groups make 1200 lines of text, counting the group lines.
            for (int copy = 0; copy < 2; ++copy) {
                CFileInfo info;
                info.FilePath = QStringLiteral("/data/照片/%1").arg(copy);
                info.FileName = QStringLiteral("海边 %1.jpg").arg(i);
                info.FileSize = i;
                info.FileType = QStringLiteral("jpg");
                info.CreationTime = QStringLiteral("2020-01-02 03:04:05");
                info.LastWriteTime = QStringLiteral("2020-06-07 08:09:10");
                info.FullMD5 = QStringLiteral("0123456789abcdef0123456789abcdef");
                w.addFile(info);
            }
        }
        const QByteArray expected = ResultExport::text(w.tree, -1);
        // A Linux pipe holds 65536 bytes by default. The large rows only prove their point if the
        // text is longer, so that a write into the pipe would really block.
        if (groups == 400)
            QVERIFY(expected.size() > 65536);

        const QString fifo = path(QStringLiteral("results.fifo"));
        const QString earlier = path(QStringLiteral("earlier.txt"));
        // Much longer than the export of two groups. If the old content were not cut off, its tail
        // would follow the new text and the comparison would fail.
        const QByteArray earlierBytes = pattern(100000, 7);
        QString file = path(QStringLiteral("out.txt"));
#ifdef Q_OS_LINUX
        // Matches the plain pipe, the pipe with a reader and the link to a pipe.
        if (target.contains(QLatin1String("pipe")))
            QCOMPARE(::mkfifo(nativeOf(fifo).constData(), 0600), 0);
#endif
        if (target.contains(QLatin1String("file")))
            QVERIFY(makeFile(earlier, earlierBytes));
        // Where no branch sets it, file stays out.txt: the link in the two link rows, and a name
        // that does not exist yet in the "new" row.
        if (target == QLatin1String("pipe") || target == QLatin1String("pipe with reader"))
            file = fifo;
        else if (target == QLatin1String("link to pipe"))
            QVERIFY(QFile::link(fifo, file));
        else if (target == QLatin1String("/dev/null"))
            file = target;
        else if (target == QLatin1String("file"))
            file = earlier;
        else if (target == QLatin1String("link to file"))
            QVERIFY(QFile::link(earlier, file));

#ifdef Q_OS_LINUX
        int reader = -1;
        // With a reader present, even a non-blocking open for writing succeeds. This row thus
        // shows that the pipe is turned down for what it is, not because opening it failed. The
        // reader itself opens without blocking, as there is no writer yet.
        if (target == QLatin1String("pipe with reader"))
            QVERIFY((reader = ::open(nativeOf(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0);
        // Set up after the open, since it captures the descriptor by value. It closes the reader
        // also when a check below returns early.
        auto closeReader = qScopeGuard([reader] {
            if (reader >= 0)
                ::close(reader);
        });
        std::unique_ptr<PipeDrain> drain;
        // Started before the export, so an export that blocks on the pipe gets freed after ten
        // seconds.
        if (target.contains(QLatin1String("pipe")))
            drain = std::make_unique<PipeDrain>(fifo);
#endif

        ModalWatcher watcher;
        // Agrees to replace the target when the chooser asks. It is expected to be asked once for
        // anything that already exists and not at all for a new name.
        ReplaceConfirmer confirmer;
        watcher.choosePath(file);
        QVERIFY(w.trigger("tbExportResult", kExportAll));
        QCOMPARE(confirmer.confirmed, target == QLatin1String("new") ? 0 : 1);

        if (written) {
            QCOMPARE(watcher.seen.size(), 1);
            QCOMPARE(readAll(file), expected);
            // The earlier file was made for the two file rows and must still be a regular file
            // there; in the "new" row it was not created.
            QCOMPARE(kindOf(earlier), QLatin1Char(target == QLatin1String("new") ? '-' : 'f'));
            // The export writes through the link and must not put a regular file in its place.
            if (target == QLatin1String("link to file"))
                QCOMPARE(kindOf(file), QLatin1Char('l'));
            return;
        }
        // The chooser is followed by the same failure message as for a full device.
        QCOMPARE(watcher.seen.size(), 2);
        QCOMPARE(watcher.seen[1].kind, QStringLiteral("message"));
        QCOMPARE(watcher.seen[1].title, QStringLiteral("提示"));
        QCOMPARE(watcher.seen[1].text, QStringLiteral("导出到文件失败，数据没保存完整！"));
#ifdef Q_OS_LINUX
        if (drain) {
            QCOMPARE(kindOf(fifo), QLatin1Char('p'));
            // A count of 0 shows that no bytes came out of the pipe into the drain. The read below
            // asks the same of the waiting reader.
            QCOMPARE(drain->bytesRead(), qint64(0));
        }
        if (reader >= 0) {
            // 0 means that no writer has the pipe open and a negative result that it is empty;
            // just a positive count would be data from the export.
            char byte = 0;
            QVERIFY2(::read(reader, &byte, 1) <= 0, "the export reached the pipe's reader");
        }
#endif
        if (target == QLatin1String("link to pipe"))
            QCOMPARE(kindOf(file), QLatin1Char('l'));
    }

    // ---- a source folder where nothing may be removed ----

    void lockedFolderKeepsItsFiles_data()
    {
        // Copy is not among the commands, as it removes nothing from the source folder and the
        // flag would not stand in its way.
        QTest::addColumn<QString>("command");
        QTest::newRow("move") << kMove;
        QTest::newRow("delete") << kDelete;
        QTest::newRow("trash") << kTrash;
    }

    void lockedFolderKeepsItsFiles()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs the immutable flag of Linux file systems");
#else
        QFETCH(QString, command);

        Window w;
        QTreeWidgetItem* group = w.addGroup(QStringLiteral("组"));
        // Three equal files in folders of their own: the first cannot be removed, the second can,
        // and the third stays unchecked as the copy the group keeps.
        for (const char* file : {"locked/a.bin", "free/b.bin", "keep/c.bin"}) {
            QVERIFY(makeFile(path(QLatin1String(file)), pattern(5000, 1)));
            QVERIFY(w.addFile(recordOf(path(QLatin1String(file)))));
        }
        group->child(0)->setCheckState(0, Qt::Checked);
        group->child(1)->setCheckState(0, Qt::Checked);
        const QString target = path(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));

        // Locked only after the files are made and recorded, since nothing can be created in the
        // folder from here on. Declared in the function body, it unlocks the folder before init()
        // deletes it.
        LockedFolder lock(path(QStringLiteral("locked")));
        if (!lock.locked())
            QSKIP(qPrintable(QStringLiteral("the immutable flag was refused (%1)").arg(lock.error())));

        ModalWatcher watcher;
        if (command == kMove)
            watcher.choosePath(target);
        else
            watcher.answer(QMessageBox::Yes);
        QVERIFY(w.trigger("tbDelFile", command));
        // The locked file causes no extra dialog. Its row stays checked, which is looked at below.
        QCOMPARE(watcher.seen.size(), 1);

        // The locked file stays, whole and checked; the other checked one is handled.
        QCOMPARE(readAll(path(QStringLiteral("locked/a.bin"))), pattern(5000, 1));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("free/b.bin"))));
        QCOMPARE(readAll(path(QStringLiteral("keep/c.bin"))), pattern(5000, 1));
        // The freed file's row is gone, while the locked and the kept one remain in their old
        // order.
        QCOMPARE(w.paths(), (QStringList {path(QStringLiteral("locked/a.bin")), path(QStringLiteral("keep/c.bin"))}));
        QCOMPARE(w.itemOf(path(QStringLiteral("locked/a.bin")))->checkState(0), Qt::Checked);
        // Nor is a copy of it left anywhere to be taken for a moved file.
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden), command == kMove ? QStringList {QStringLiteral("b.bin")} : QStringList {});
        // The trash holds the one file that could be removed. For move and delete it must be
        // empty.
        QCOMPARE(QDir(m_desktop.trashFolder()).entryList(QDir::Files | QDir::Hidden),
                 command == kTrash ? QStringList {QStringLiteral("b.bin")} : QStringList {});
#endif
    }

    // ---- the copy a group keeps, before delete and trash ----

    void keptCopyMustStillStand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("removed");

        // The last column tells whether the checked files may go. It is true where the content
        // stays reachable: an untouched copy, a hard link, or a second copy that still stands.
        for (const QString& command : {kDelete, kTrash}) {
            const QByteArray prefix = command.toUtf8() + ", ";
            QTest::newRow(prefix + "kept copy untouched") << command << "none" << true;
            QTest::newRow(prefix + "kept copy gone") << command << "gone" << false;
            QTest::newRow(prefix + "kept copy rewritten") << command << "rewritten" << false;
            QTest::newRow(prefix + "kept copy swapped for another file of the same size and time") << command << "swapped" << false;
            QTest::newRow(prefix + "kept copy replaced by a pipe") << command << "pipe" << false;
            QTest::newRow(prefix + "kept copy replaced by a link to the checked file") << command << "link" << false;
            QTest::newRow(prefix + "kept copy links to the other checked file") << command << "link to other" << false;
            QTest::newRow(prefix + "kept copy is a hard link of the checked file") << command << "hard link" << true;
            QTest::newRow(prefix + "first kept copy gone, the second stands") << command << "second stands" << true;
        }
    }

    void keptCopyMustStillStand()
    {
        QFETCH(QString, command);
        QFETCH(QString, change);
        QFETCH(bool, removed);
#ifndef Q_OS_LINUX
        if (change == QLatin1String("pipe"))
            QSKIP("Windows has no pipes in its folders");
        if (change.startsWith(QLatin1String("link")))
            QSKIP(TestSupport::kNeedsSymlinks);
#endif

        const QByteArray bytes = pattern(4000, 1);
        const QString checked = path(QStringLiteral("a/dup.bin"));
        const QString other = path(QStringLiteral("b/dup.bin"));
        const QString kept = path(QStringLiteral("k/dup.bin"));
        const QString second = path(QStringLiteral("k2/dup.bin"));
        // The lists hold one file each, except that "link to other" has a second checked file and
        // "second stands" a second kept one. Later checks use last(), which picks exactly that
        // extra file.
        QStringList checkedFiles {checked};
        if (change == QLatin1String("link to other"))
            checkedFiles << other;
        QStringList keptFiles {kept};
        if (change == QLatin1String("second stands"))
            keptFiles << second;
        for (const QString& file : checkedFiles + keptFiles)
            QVERIFY(makeFile(file, bytes));
        // Both names lead to one inode. Removing the checked name leaves the bytes reachable
        // through the kept one, so this row expects the removal to go ahead.
        if (change == QLatin1String("hard link")) {
            QVERIFY(QFile::remove(kept));
            QVERIFY(TestSupport::makeHardLink(checked, kept));
        }
        // Set before the records are taken, so that the 7 nanoseconds are part of what the search
        // remembers about the kept copy.
        QVERIFY(setMTimeNs(kept, 1600000000, 7));

        Window w;
        w.addGroup(QStringLiteral("组"));
        for (const QString& file : checkedFiles)
            w.addFile(recordOf(file))->setCheckState(0, Qt::Checked);
        for (const QString& file : keptFiles)
            w.addFile(recordOf(file));

        // What happened to the kept copy after the search.
        if (change == QLatin1String("gone") || change == QLatin1String("second stands")) {
            QVERIFY(QFile::remove(kept));
        } else if (change == QLatin1String("rewritten")) {
            QVERIFY(makeFile(kept, pattern(4000, 2)));
            // The same second as recorded but nanosecond 0 instead of 7, so a comparison by whole
            // seconds would miss the rewrite.
            QVERIFY(setMTimeNs(kept, 1600000000, 0));
        } else if (change == QLatin1String("swapped")) {
            // cp -p other k/dup.new && mv k/dup.new k/dup.bin
            const QString swapped = path(QStringLiteral("k/dup.new"));
            QVERIFY(makeFile(swapped, pattern(4000, 2)));
            QVERIFY(setMTimeNs(swapped, 1600000000, 7));
#ifdef Q_OS_LINUX
            // On Linux the rename replaces the kept copy in one step. QFile::rename does not
            // overwrite, so the other branch removes the old file first.
            QCOMPARE(::rename(nativeOf(swapped).constData(), nativeOf(kept).constData()), 0);
#else
            QVERIFY(QFile::remove(kept) && QFile::rename(swapped, kept));
#endif
        } else if (change == QLatin1String("pipe")) {
#ifdef Q_OS_LINUX
            QVERIFY(QFile::remove(kept));
            QCOMPARE(::mkfifo(nativeOf(kept).constData(), 0600), 0);
#endif
        } else if (change.startsWith(QLatin1String("link"))) {
            QVERIFY(QFile::remove(kept));
            // For "link" the last checked file is the only one. For "link to other" it is
            // b/dup.bin, which is to be removed too. Either way the link would dangle after the
            // action, so it does not count as a copy.
            QVERIFY(QFile::link(checkedFiles.last(), kept));
        }

        // Delete and trash need no target folder, hence the empty string.
        const ActionReport report = MainWindow::processCheckedFiles(*w.window.results(), actionOf(command), QString());

        if (removed) {
            QCOMPARE(report.iDone, checkedFiles.size());
            QVERIFY(report.failures.isEmpty());
            QCOMPARE(readAll(keptFiles.last()), bytes);
            for (const QString& file : checkedFiles)
                QCOMPARE(kindOf(file), QLatin1Char('-'));
        } else {
            QCOMPARE(report.iDone, 0);
            // Each checked file gets its own entry with the same reason, so two are expected in
            // the "link to other" row.
            QCOMPARE(outcomesOf(report), QVector<FileOutcome>(checkedFiles.size(), FileOutcome::NoKeptCopy).toList());
            for (const QString& file : checkedFiles) {
                QCOMPARE(kindOf(file), QLatin1Char('f'));
                QCOMPARE(readAll(file), bytes);
                QCOMPARE(w.itemOf(file)->checkState(0), Qt::Checked);
            }
            QCOMPARE(outcomeReason(FileOutcome::NoKeptCopy), QStringLiteral("组内没有保留的副本"));
        }
        // The condition reads as trash and removed together: the checked files are in the trash
        // then, and in the other cases it is empty.
        QCOMPARE(entriesOf(m_desktop.trashFolder()).size(), command == kTrash && removed ? checkedFiles.size() : 0);
    }

    // ---- the digest cache finds a group; the bytes decide a removal ----

    void writeThroughAMapNeverCostsTheOnlyCopy_data()
    {
        QTest::addColumn<bool>("onTmpfs");
        QTest::newRow("the build tree's file system") << false;
        QTest::newRow("tmpfs") << true;
    }

    // A program holds one twin mapped and has written to it once, which
    // stamped its times. While its page stays dirty, a second write through
    // the map stamps nothing, so the twin keeps its key with other bytes.
    // Deleting the unchanged file would lose the only copy of its content.
    void writeThroughAMapNeverCostsTheOnlyCopy()
    {
#ifndef Q_OS_LINUX
        QSKIP("maps the file the Linux way");
#else
        QFETCH(bool, onTmpfs);
        // The default is the case's own folder; the tmpfs row replaces it with one on /dev/shm.
        QString folder = m_dir->path();
        if (onTmpfs) {
            m_otherDevice.reset(new QTemporaryDir(QStringLiteral("/dev/shm/kelvane-XXXXXX")));
            if (!m_otherDevice->isValid())
                QSKIP("/dev/shm is not at hand");
            folder = m_otherDevice->path();
        }
        const QString unchanged = folder + QStringLiteral("/a/twin.bin");
        const QString mapped = folder + QStringLiteral("/b/twin.bin");
        const QByteArray bytes = pattern(20000, 1);
        QVERIFY(makeFile(unchanged, bytes));
        QVERIFY(makeFile(mapped, bytes));
        // Opened for reading and writing, as a shared writable map requires.
        const int fd = ::open(nativeOf(mapped).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        void* map = ::mmap(nullptr, static_cast<size_t>(bytes.size()), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        QVERIFY(map != MAP_FAILED);
        // The map has to stay until the case ends, since it is what keeps the page writable
        // without a new stamp. The guard then releases it, also after an early return.
        auto unmap = qScopeGuard([&] {
            ::munmap(map, static_cast<size_t>(bytes.size()));
            ::close(fd);
        });
        // volatile, so the compiler may not drop the assignment of a byte to itself.
        volatile char* page = static_cast<char*>(map);
        // Writes the value already there. The bytes stay the same, but the page becomes dirty and
        // the file's times are stamped.
        page[100] = page[100];
        // Comes after that first write, so the stamp it left is among those settled before the
        // search.
        settleFilesWrittenSoFar(folder);

        {
            // The first search finds both files equal and may put their digests in the cache. The
            // block then drops the window before the second search.
            Window first;
            first.search({folder});
            QCOMPARE(first.paths(), (QStringList {unchanged, mapped}));
        }
        // On tmpfs no digest may be stored at all. Elsewhere two rows are needed, or there is no
        // stale entry to test with.
        if (onTmpfs)
            QCOMPARE(cacheRows(), 0);
        else if (cacheRows() != 2)
            QSKIP("The digest cache does not trust the build tree's file system");

        const struct timespec before = statOf(mapped).st_ctim;
        // Flips the lowest bit of one byte, so the size stays and the content differs.
        page[100] = static_cast<char>(page[100] ^ 1);
        // The kernel may have written the page back in the meantime. The next write then stamps
        // the file again and it gets a new key, so a group is demanded only when the change time
        // stood still.
        const bool stamped = !sameTime(statOf(mapped).st_ctim, before);
        Window w;
        w.search({folder});
        QTreeWidgetItem* item = w.itemOf(unchanged);
        // On a trusted file system, the stale entry still makes a group: the removal must see through it.
        if (!onTmpfs && !stamped)
            QVERIFY(item);
        // Without a group there is nothing to delete. If there is one, the removal must compare
        // the bytes and refuse.
        if (item) {
            item->setCheckState(0, Qt::Checked);
            const ActionReport report = MainWindow::processCheckedFiles(*w.window.results(), FileAction::Delete,
                                                                        QString());
            QCOMPARE(report.iDone, 0);
            QCOMPARE(outcomesOf(report), QList<FileOutcome> {FileOutcome::ContentDiffers});
            QCOMPARE(item->checkState(0), Qt::Checked);
        }
        QCOMPARE(readAll(unchanged), bytes);
        QCOMPARE(kindOf(mapped), QLatin1Char('f'));
#endif
    }

    void staleEntryNeverDecidesARemoval_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QStringList>("kept");
        // Files whose bytes change behind a stale entry that still names the old ones.
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<QStringList>("removed");

        // The names sort as a, d, k1, k2, the order in which the search lists them and in which
        // the checked files are handled.
        const QString a = QStringLiteral("a/x.bin");
        const QString d = QStringLiteral("d/x.bin");
        const QString k1 = QStringLiteral("k1/x.bin");
        const QString k2 = QStringLiteral("k2/x.bin");
        for (const QString& command : {kDelete, kTrash}) {
            const QByteArray prefix = command.toUtf8() + ", ";
            QTest::newRow(prefix + "the kept copy changed") << command << QStringList {a} << QStringList {k1}
                                                             << QStringList {k1} << QStringList {};
            QTest::newRow(prefix + "the removed file changed") << command << QStringList {a} << QStringList {k1}
                                                                << QStringList {a} << QStringList {};
            QTest::newRow(prefix + "a second kept copy matches")
                << command << QStringList {a} << QStringList {k1, k2} << QStringList {k1} << QStringList {a};
            // The first kept copy differs from a alone: d still relies on it.
            QTest::newRow(prefix + "each removal finds its own kept copy")
                << command << QStringList {a, d} << QStringList {k1, k2} << QStringList {d, k1} << QStringList {a, d};
        }
    }

    // First the true digests get cached, then some files are rewritten and their new state is
    // given the old digests, so a search still groups all the files. In the last kind of row, a
    // and k2 hold the original bytes and d and k1 the other ones: a may go because of k2, and d
    // because of k1.
    void staleEntryNeverDecidesARemoval()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, checked);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, changed);
        QFETCH(QStringList, removed);
        // Two contents of one length, so a changed file still matches the others in size.
        const QByteArray original = pattern(20000, 1);
        const QByteArray other = pattern(20000, 2);
        QStringList all = checked + kept;
        all.sort();
        for (const QString& file : all)
            QVERIFY(makeFile(path(file), original));
        settleFilesWrittenSoFar(m_dir->path());
        {
            Window first;
            first.search({m_dir->path()});
        }
        // One cached row per file shows that this file system's entries are used. Otherwise the
        // planted ones would prove nothing.
        if (cacheRows() != all.size())
            QSKIP("The digest cache does not trust the build tree's file system");
        for (const QString& file : changed)
            QVERIFY(makeFile(path(file), other));
        settleFilesWrittenSoFar(m_dir->path());
        // Done after the rewriting and settling, because an entry is valid just for the state the
        // file has when its key is taken.
        for (const QString& file : changed)
            QVERIFY(vouchFor(path(file), original));

        Window w;
        w.search({m_dir->path()});
        QStringList paths;
        for (const QString& file : all)
            paths << path(file);
        // All the files are in the tree although their bytes differ, which confirms that the stale
        // entries were believed by the search.
        QCOMPARE(w.paths(), paths);
        for (const QString& file : checked)
            w.itemOf(path(file))->setCheckState(0, Qt::Checked);
        const ActionReport report = MainWindow::processCheckedFiles(*w.window.results(), actionOf(command), QString());

        QCOMPARE(report.iDone, removed.size());
        // The checked files that stay each report differing content: 1 - 0 = 1 in the first kind
        // of row, and 2 - 2 = 0 in the last.
        QCOMPARE(outcomesOf(report),
                 QVector<FileOutcome>(checked.size() - removed.size(), FileOutcome::ContentDiffers).toList());
        for (const QString& file : all) {
            const bool gone = removed.contains(file);
            QCOMPARE(kindOf(path(file)), gone ? QLatin1Char('-') : QLatin1Char('f'));
            if (!gone) {
                // What stays must hold what it held before the action, which for a changed file is
                // the new content and not the one in the cache.
                QCOMPARE(readAll(path(file)), changed.contains(file) ? other : original);
                QCOMPARE(w.itemOf(path(file))->checkState(0), checked.contains(file) ? Qt::Checked : Qt::Unchecked);
            }
        }
        QCOMPARE(entriesOf(m_desktop.trashFolder()).size(), command == kTrash ? removed.size() : 0);
        QCOMPARE(outcomeReason(FileOutcome::ContentDiffers), QStringLiteral("内容与保留的副本不同"));
    }

    // ---- a folder on the path swapped for a link after the search ----

    void folderSwappedForALinkIsRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("hardLinks");

        for (const QString& command : {kMove, kCopy, kDelete, kTrash}) {
            const QByteArray prefix = command.toUtf8() + ", ";
            QTest::newRow(prefix + "copies") << command << false;
            // The file the link leads to is even the same inode: only the folder tells them apart.
            QTest::newRow(prefix + "hard links") << command << true;
        }
    }

    // After the swap a/x.txt leads to b/x.txt, with the same size and modification time. Acting on
    // it would move or delete the file in b/, a copy that was not checked, while the recorded file
    // lies in a.old/.
    void folderSwappedForALinkIsRefused()
    {
#ifndef Q_OS_LINUX
        QSKIP(TestSupport::kNeedsSymlinks);
#else
        QFETCH(QString, command);
        QFETCH(bool, hardLinks);

        const QByteArray bytes = pattern(2500, 3);
        const QString a = path(QStringLiteral("a/x.txt"));
        const QString b = path(QStringLiteral("b/x.txt"));
        const QString c = path(QStringLiteral("c/x.txt"));
        const QString target = path(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(makeFile(a, bytes));
        for (const QString& file : {b, c}) {
            if (hardLinks) {
                // Unlike makeFile, link() does not create the folder, so it has to be there first.
                QVERIFY(QDir().mkpath(QFileInfo(file).path()));
                QCOMPARE(::link(nativeOf(a).constData(), nativeOf(file).constData()), 0);
            } else {
                QVERIFY(makeFile(file, bytes));
                QVERIFY(setMTimeNs(file, 1600000000, 9));
            }
        }
        // Set last, so that with hard links this one call covers the shared inode. With copies it
        // gives a the same time the others already have.
        QVERIFY(setMTimeNs(a, 1600000000, 9));

        Window w;
        w.addGroup(QStringLiteral("组"));
        w.addFile(recordOf(a))->setCheckState(0, Qt::Checked);
        w.addFile(recordOf(b));
        w.addFile(recordOf(c));

        // mv a a.old; ln -s b a
        QCOMPARE(::rename(nativeOf(path(QStringLiteral("a"))).constData(),
                          nativeOf(path(QStringLiteral("a.old"))).constData()), 0);
        // The text "b" is relative to the folder holding the link, so a now stands for its
        // neighbour b.
        QCOMPARE(::symlink("b", nativeOf(path(QStringLiteral("a"))).constData()), 0);

        const ActionReport report = MainWindow::processCheckedFiles(*w.window.results(), actionOf(command), target);

        QCOMPARE(report.iDone, 0);
        QCOMPARE(outcomesOf(report), QList<FileOutcome> {FileOutcome::ChangedSinceSearch});
        // The recorded file under its new folder name and both other copies must be untouched,
        // whichever of them the action might have reached.
        for (const QString& file : {path(QStringLiteral("a.old/x.txt")), b, c}) {
            QCOMPARE(kindOf(file), QLatin1Char('f'));
            QCOMPARE(readAll(file), bytes);
        }
        QCOMPARE(entriesOf(target), QStringList());
        QCOMPARE(entriesOf(m_desktop.trashFolder()).size(), 0);
#endif
    }

    // ---- every action confirms the file by its raw stamp ----

    void everyActionConfirmsTheRawStamp_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("change");
        QTest::addColumn<FileOutcome>("outcome");

        // Short names for the two outcomes that fill nearly the whole column; "gone" is the one
        // row that expects Missing.
        const FileOutcome done = FileOutcome::Done;
        const FileOutcome changed = FileOutcome::ChangedSinceSearch;
        for (const QString& command : {kMove, kCopy, kDelete, kTrash}) {
            const QByteArray prefix = command.toUtf8() + ", ";
            QTest::newRow(prefix + "unchanged, modified at time 0") << command << "epoch" << done;
            QTest::newRow(prefix + "unchanged, time text in native digits") << command << "native digits" << done;
            QTest::newRow(prefix + "a link to the file as recorded") << command << "link" << done;
            QTest::newRow(prefix + "rewritten a nanosecond later") << command << "nanosecond" << changed;
            // Past 2262 one count of nanoseconds no longer fits into 64 bits.
            QTest::newRow(prefix + "unchanged, modified in 2300") << command << "far future" << done;
            QTest::newRow(prefix + "modified in 2300, rewritten a nanosecond later") << command << "far future nanosecond" << changed;
            QTest::newRow(prefix + "one byte longer") << command << "longer" << changed;
            // As cp -p, rsync -a or tar x leave it: same size, same time, another file.
            QTest::newRow(prefix + "swapped for another file of the same size and time") << command << "swapped" << changed;
            // Missing applies when the path itself no longer exists. A dangling link is still
            // there, so the next row expects a changed file.
            QTest::newRow(prefix + "gone") << command << "gone" << FileOutcome::Missing;
            QTest::newRow(prefix + "a link that now dangles") << command << "dangling" << changed;
            QTest::newRow(prefix + "a file replaced by a link to its twin") << command << "linked" << changed;
            QTest::newRow(prefix + "replaced by a folder") << command << "folder" << changed;
            QTest::newRow(prefix + "replaced by a pipe") << command << "pipe" << changed;
            QTest::newRow(prefix + "recorded without a stamp") << command << "no stamp" << changed;
        }
    }

    void everyActionConfirmsTheRawStamp()
    {
        QFETCH(QString, command);
        QFETCH(QString, change);
        QFETCH(FileOutcome, outcome);
#ifndef Q_OS_LINUX
        if (change == QLatin1String("pipe"))
            QSKIP("Windows has no pipes in its folders");
        if (change == QLatin1String("link") || change == QLatin1String("dangling") || change == QLatin1String("linked"))
            QSKIP(TestSupport::kNeedsSymlinks);
#endif
        const bool done = outcome == FileOutcome::Done;

        const QByteArray bytes = pattern(3000, 1);
        const QString source = path(QStringLiteral("src/s.bin"));
        // The file behind the link in the "link" and "dangling" rows. In the others it is not
        // created.
        const QString real = path(QStringLiteral("real/s.bin"));
        const QString twin = path(QStringLiteral("twin/s.bin"));
        const QString target = path(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(makeFile(twin, bytes));
        const bool link = change == QLatin1String("link") || change == QLatin1String("dangling");
        if (link) {
#ifdef Q_OS_LINUX
            QVERIFY(makeFile(real, bytes));
            QVERIFY(QDir().mkpath(path(QStringLiteral("src"))));
            QCOMPARE(::symlink("../real/s.bin", nativeOf(source).constData()), 0);
#endif
        } else {
            QVERIFY(makeFile(source, bytes));
        }
        // Both "far future" rows use 10413792000, the start of the year 2300. In nanoseconds that
        // is about 1.04e19, above the 9.22e18 that a signed 64-bit count can hold.
        const qint64 seconds = change == QLatin1String("epoch")      ? 0
            : change.startsWith(QLatin1String("far future")) ? Q_INT64_C(10413792000)
                                                             : Q_INT64_C(1600000000);
        // For a link this stamps the file behind it. It comes before recordOf(), so the record
        // holds exactly these 5 nanoseconds.
        QVERIFY(setMTimeNs(source, seconds, 5));

        CFileInfo record = recordOf(source);
        // The record's time text is put into Arabic digits while its stamp stays right. The action
        // must go ahead, which shows that the text is not what is compared.
        if (change == QLatin1String("native digits")) {
            const QDateTime written = QDateTime::fromSecsSinceEpoch(1600000000);
            record.LastWriteTime = QLocale(QLocale::Arabic, QLocale::Egypt).toString(written, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            // Makes sure that the text really differs here; with the usual digits the row would
            // test nothing.
            QVERIFY(record.LastWriteTime != CFileInfo::timeText(written));
        } else if (change == QLatin1String("no stamp")) {
            // An empty stamp can confirm nothing, so the file must be refused although it did not
            // change.
            record.Stamp = FileStamp();
        }
        Window w;
        w.addGroup(QStringLiteral("组"));
        w.addFile(record)->setCheckState(0, Qt::Checked);
        // The unchecked twin is the copy the group keeps, so delete and trash are not held back by
        // a missing one.
        w.addFile(recordOf(twin));

        // What happened to the file after the search.
#ifdef Q_OS_LINUX
        std::unique_ptr<PipeWatchdog> watchdog;
#endif
        // Covers both nanosecond rows: other bytes of the same length, with the time moved from 5
        // to 6 nanoseconds in the same second.
        if (change.endsWith(QLatin1String("nanosecond"))) {
            QVERIFY(makeFile(source, pattern(3000, 2)));
            QVERIFY(setMTimeNs(source, seconds, 6));
        } else if (change == QLatin1String("longer")) {
            QVERIFY(makeFile(source, bytes + 'x'));
            // The time is put back to the recorded one, so only the size tells the change.
            QVERIFY(setMTimeNs(source, 1600000000, 5));
        } else if (change == QLatin1String("swapped")) {
            const QString other = path(QStringLiteral("src/s.new"));
            QVERIFY(makeFile(other, pattern(3000, 2)));
            // Size and time now equal the record, and just the file's identity and content differ.
            // The rename then puts it under the old name without changing its modification time.
            QVERIFY(setMTimeNs(other, 1600000000, 5));
#ifdef Q_OS_LINUX
            QCOMPARE(::rename(nativeOf(other).constData(), nativeOf(source).constData()), 0);
#else
            QVERIFY(QFile::remove(source) && QFile::rename(other, source));
#endif
        } else if (change == QLatin1String("gone")) {
            QVERIFY(QFile::remove(source));
        } else if (change == QLatin1String("dangling")) {
            QVERIFY(QFile::remove(real));
        } else if (change == QLatin1String("linked")) {
            QVERIFY(QFile::remove(source));
            // Followed, the path still leads to a regular file with the recorded bytes. The
            // refusal must come from the path now being a link.
            QVERIFY(QFile::link(twin, source));
        } else if (change == QLatin1String("folder")) {
            QVERIFY(QFile::remove(source));
            QVERIFY(QDir().mkpath(source));
        } else if (change == QLatin1String("pipe")) {
#ifdef Q_OS_LINUX
            QVERIFY(QFile::remove(source));
            QCOMPARE(::mkfifo(nativeOf(source).constData(), 0600), 0);
            // From here on a read of the pipe is ended after ten seconds, so a wrong action shows
            // as a failed check.
            watchdog.reset(new PipeWatchdog(source));
#endif
        }
        // Only a regular file is read back: reading a pipe would wait for a writer.
        const QChar kindBefore = kindOf(source);
        const QByteArray bytesBefore = kindBefore == QLatin1Char('f') ? readAll(source) : QByteArray();

        const ActionReport report = MainWindow::processCheckedFiles(*w.window.results(), actionOf(command), target);
#ifdef Q_OS_LINUX
        // Stops the watchdog before the checks, so its thread no longer opens the pipe while they
        // look at it.
        watchdog.reset();
#endif

        const QString moved = target + QStringLiteral("/s.bin");
        QCOMPARE(readAll(twin), bytes);
        if (done) {
            QCOMPARE(report.iDone, 1);
            QVERIFY(report.failures.isEmpty());
            // A copied link is still a link at the source, so the kind from before is expected and
            // not simply a regular file.
            QCOMPARE(kindOf(source), command == kCopy ? kindBefore : QLatin1Char('-'));
            // For delete and trash nothing lies at this path, and the comparison is with empty
            // bytes. For a link that was moved or copied, the content is read through whatever was
            // placed.
            QCOMPARE(readAll(moved), command == kMove || command == kCopy ? bytes : QByteArray());
            // Acting on a link must not touch the file it leads to, not even for delete.
            if (link)
                QCOMPARE(readAll(real), bytes);
            QCOMPARE(w.paths(), QStringList {twin});
        } else {
            QCOMPARE(outcomesOf(report), QList<FileOutcome> {outcome});
            QCOMPARE(kindOf(source), kindBefore);
            if (kindBefore == QLatin1Char('f'))
                QCOMPARE(readAll(source), bytesBefore);
            QCOMPARE(entriesOf(target), QStringList());
            QCOMPARE(w.itemOf(source)->checkState(0), Qt::Checked);
        }
        // Only a trash that went through leaves an entry; a refused one must not leave a half-made
        // one.
        QCOMPARE(entriesOf(m_desktop.trashFolder()).size(), command == kTrash && done ? 1 : 0);
    }

    // ---- a row that is a link, moved ----

    void movedLinkLeadsToTheSameFile_data()
    {
        // An empty link text stands for the absolute path of the real file, which is known only
        // once the case's folder exists.
        QTest::addColumn<QByteArray>("linkText");
        QTest::addColumn<bool>("nameTaken");

        QTest::newRow("relative target") << QByteArray("../real/f.bin") << false;
        // hop leads to real/deep, so hop/.. is real to the kernel, while a
        // cleaned-up text would make it src/, where a decoy lies.
        QTest::newRow("relative target through a folder link") << QByteArray("hop/../f.bin") << false;
        QTest::newRow("absolute target") << QByteArray() << false;
        QTest::newRow("name taken at the target") << QByteArray("../real/f.bin") << true;
    }

    void movedLinkLeadsToTheSameFile()
    {
#ifndef Q_OS_LINUX
        QSKIP(TestSupport::kNeedsSymlinks);
#else
        QFETCH(QByteArray, linkText);
        QFETCH(bool, nameTaken);

        const QByteArray bytes = pattern(2500, 1);
        const QString real = path(QStringLiteral("real/f.bin"));
        const QString link = path(QStringLiteral("src/f.link"));
        QVERIFY(makeFile(real, bytes));
        // The decoy: a link text tidied up as plain text, hop/../f.bin to f.bin, would lead here.
        // It has the same size but other bytes, so the content check tells them apart.
        QVERIFY(makeFile(path(QStringLiteral("src/f.bin")), pattern(2500, 2)));
        QVERIFY(QDir().mkpath(path(QStringLiteral("real/deep"))));
        QVERIFY(QFile::link(path(QStringLiteral("real/deep")), path(QStringLiteral("src/hop"))));
        if (linkText.isEmpty())
            linkText = nativeOf(real);
        QCOMPARE(::symlink(linkText.constData(), nativeOf(link).constData()), 0);
        // Checks the setup: before the move, the link must reach the real file by the route given.
        QVERIFY(sameFile(link, real));

        // The target lies one level deeper than the link, so the old text leads nowhere there.
        const QString target = path(QStringLiteral("to/deeper"));
        const QString moved = target + QStringLiteral("/f.link");
        QVERIFY(QDir().mkpath(target));
        if (nameTaken)
            QVERIFY(makeFile(moved, "occupant"));

        Window w;
        w.addGroup(QStringLiteral("组"));
        w.addFile(recordOf(link))->setCheckState(0, Qt::Checked);
        const ActionReport report = MainWindow::processCheckedFiles(*w.window.results(), FileAction::Move, target);

        QCOMPARE(readAll(real), bytes);
        if (nameTaken) {
            QCOMPARE(outcomesOf(report), QList<FileOutcome> {FileOutcome::NameTaken});
            QCOMPARE(readAll(moved), QByteArray("occupant"));
            // When the name is taken, the link stays where it was and still works, and the file at
            // the target keeps its content.
            QVERIFY(sameFile(link, real));
            QCOMPARE(w.paths(), QStringList {link});
        } else {
            QCOMPARE(report.iDone, 1);
            QCOMPARE(kindOf(link), QLatin1Char('-'));
            // The result must be a link again and not a copy of the file's content.
            QCOMPARE(kindOf(moved), QLatin1Char('l'));
            QVERIFY2(sameFile(moved, real), "the moved link leads elsewhere");
            QCOMPARE(readAll(moved), bytes);
        }
#endif
    }

    // ---- the desktop trash ----

    void trashInAFreshProcess_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("trashed");

        // The name has a space, a #, a non-ASCII part and the text %41. If it were written without
        // encoding its percent sign, decoding would turn %41 into A.
        QTest::newRow("fresh account") << QStringLiteral("照片 #1 %41.jpg") << true;
        // With the info file's suffix the name is longer than a file name may be.
        QTest::newRow("name too long") << QString(82, QChar(0x6587)) + QStringLiteral(".txt") << false;
    }

    // The trash runs in a child process with a home of its own. In the long row the name has 82
    // characters of three bytes each plus ".txt", 250 bytes in all. That is within the usual limit
    // of 255, but with ".trashinfo" it comes to 260, so the info file cannot be made and the file
    // must stay.
    void trashInAFreshProcess()
    {
#ifndef Q_OS_LINUX
        QSKIP("the freedesktop trash is Linux's");
#else
        QFETCH(QString, name);
        QFETCH(bool, trashed);

        // An account whose home has no data folder yet, and a start folder
        // where nothing may appear.
        const QString home = path(QStringLiteral("home"));
        const QString start = path(QStringLiteral("start"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(start));
        const QString file = home + QLatin1Char('/') + name;
        const QByteArray bytes = pattern(1500, 1);
        QVERIFY(makeFile(file, bytes));

        QProcess child;
        // Starts from the current environment, so the child still finds its libraries and
        // settings; just the home folder and the data folder differ.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        // If this were set it would take precedence over the home folder, and the trash would end
        // up outside the folder examined below.
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        child.setProcessEnvironment(environment);
        // An empty folder of its own: anything the child wrote to a relative path would be found
        // there.
        child.setWorkingDirectory(start);
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kTrashChild), file});
        if (!child.waitForFinished(60000)) {
            // A child left running would keep working in a folder that is about to be deleted. The
            // second wait collects the killed process.
            child.kill();
            child.waitForFinished();
            QFAIL("the trash did not end within a minute");
        }
        // The child returns 0 whatever the trash did. The outcome itself comes as a number on its
        // output, so a crash and a refused trash can be told apart.
        QCOMPARE(child.exitCode(), 0);
        const FileOutcome expected = trashed ? FileOutcome::Done : FileOutcome::TrashFailed;
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray::number(static_cast<int>(expected)));

        const QString trash = home + QStringLiteral("/.local/share/Trash");
        QCOMPARE(entriesOf(start), QStringList());
        if (trashed) {
            QCOMPARE(kindOf(file), QLatin1Char('-'));
            QCOMPARE(readAll(trash + QStringLiteral("/files/") + name), bytes);
            // The original path is written %-encoded, as plain ASCII.
            const QByteArray info = readAll(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
            const int at = info.indexOf("\nPath=");
            QVERIFY2(at >= 0, info.constData());
            // Cuts out the value between "\nPath=", six characters long, and the next line break.
            // In "[Trash Info]\nPath=/h/a\n" the match is at 12 and the break at 22, so 22 - 12 -
            // 6 = 4 characters are taken from position 18: /h/a.
            const QByteArray encoded = info.mid(at + 6, info.indexOf('\n', at + 1) - at - 6);
            // Spaces, control characters and bytes from 0x7f up are ruled out. Bytes above 0x7f
            // fail the test whether char is signed or not.
            for (const char c : encoded)
                QVERIFY2(c > ' ' && c < 0x7f, encoded.constData());
            QCOMPARE(QUrl::fromPercentEncoding(encoded), file);
        } else {
            QCOMPARE(readAll(file), bytes);
            // A failed trash must not leave an orphan in either folder. The folders may also not
            // exist at all, which lists as empty.
            QCOMPARE(entriesOf(trash + QStringLiteral("/files")), QStringList());
            QCOMPARE(entriesOf(trash + QStringLiteral("/info")), QStringList());
        }
#endif
    }

    void trashOnAnotherDevice_data()
    {
        QTest::addColumn<bool>("foreignTrash");
        QTest::newRow("own trash folder") << false;
        QTest::newRow("another user's trash folder") << true;
    }

    void trashOnAnotherDevice()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a Linux mount");
#else
        QFETCH(bool, foreignTrash);

        const QString device = path(QStringLiteral("device"));
        QVERIFY(QDir().mkpath(device));
        // No size is given, as ramfs has none. The mount must be in place before the file is
        // written, or the file would lie beneath it.
        TinyDevice mounted(device, QByteArray(), "ramfs");
        if (!mounted.mounted())
            QSKIP(qPrintable(QStringLiteral("mounting a ramfs was refused (%1); run as root").arg(mounted.error())));
        // Each mount has its own trash for a user, named after the user id, at its top: .Trash-0
        // for root.
        const QString topTrash = device + QStringLiteral("/.Trash-") + QString::number(::getuid());
        if (foreignTrash) {
            QVERIFY(QDir().mkpath(topTrash));
            QCOMPARE(::chown(nativeOf(topTrash).constData(), ::getuid() + 1000, ::getgid() + 1000), 0);
            // Open to everyone, so that it is the foreign owner and not a missing permission that
            // rules the folder out.
            QCOMPARE(::chmod(nativeOf(topTrash).constData(), 0777), 0);
        }
        const QString file = device + QStringLiteral("/f.bin");
        const QByteArray bytes = pattern(1200, 1);
        QVERIFY(makeFile(file, bytes));

        Window w;
        w.addGroup(QStringLiteral("组"));
        // The row is alone in its group, with no unchecked copy beside it, and the trash is still
        // expected to go ahead.
        w.addFile(recordOf(file))->setCheckState(0, Qt::Checked);
        const ActionReport report = MainWindow::processCheckedFiles(*w.window.results(), FileAction::Trash, QString());

        // Holds for both rows: the file must not be carried over to the trash of the home folder
        // instead.
        QCOMPARE(entriesOf(m_desktop.trashFolder()), QStringList());
        if (foreignTrash) {
            QCOMPARE(outcomesOf(report), QList<FileOutcome> {FileOutcome::TrashFailed});
            QCOMPARE(readAll(file), bytes);
            // No info file or folder may be left in the other user's trash either.
            QCOMPARE(entriesOf(topTrash), QStringList());
        } else {
            QCOMPARE(report.iDone, 1);
            QCOMPARE(kindOf(file), QLatin1Char('-'));
            QCOMPARE(readAll(topTrash + QStringLiteral("/files/f.bin")), bytes);
        }
#endif
    }
};

#if defined(__SANITIZE_ADDRESS__)
// GLib is built without frame pointers: only a full unwind shows the leak
// report which library an allocation came from.
extern "C" const char* __asan_default_options()
{
    // The sanitizer's runtime looks this function up by name as it starts, which is why it needs C
    // linkage. The slower unwinder applies to each allocation, so such a build takes longer.
    return "fast_unwind_on_malloc=0";
}
#endif

// trashInAFreshProcess starts this same program again with two arguments. Any other command line
// runs the tests in a temporary working directory, which also receives the relative cache file.
int main(int argc, char** argv)
{
    // GLib reads the home folder once per process, so a fresh account's trash
    // is tried in a child: it trashes the one file it is given and prints the
    // outcome's number.
    if (argc == 3 && qstrcmp(argv[1], kTrashChild) == 0) {
        // A core application is enough for the child, as it shows no window.
        QCoreApplication app(argc, argv);
        const CFileInfo info = recordOf(QFile::decodeName(argv[2]));
        // Only this number may go to the output, since the parent compares the whole text after
        // trimming it.
        std::printf("%d\n", static_cast<int>(applyFileAction(FileAction::Trash, info, QString())));
        return 0;
    }
    return TestSupport::runInTemporaryDir<QApplication, TestFaultsActions>(argc, argv);
}
#include "tst_faults_actions.moc"

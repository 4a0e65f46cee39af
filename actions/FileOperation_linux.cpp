#include "actions/FileOperation.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "actions/FileCopy.h"
#include "actions/SameBytes.h"
#include "actions/Trash.h"
#include "engine/CFileInfo.h"
#include "engine/scan/FileIdentity.h"
#include "engine/sys/LongPath.h"

namespace {
// A regular file in the state the stamp recorded, by the stamp's own rule.
bool sameFile(const struct stat& status, const FileStamp& stamp)
{
    FileStamp now;
    now.size = static_cast<qint64>(status.st_size);
    now.mtimeSec = static_cast<qint64>(status.st_mtim.tv_sec);
    now.mtimeNsec = static_cast<qint32>(status.st_mtim.tv_nsec);
    now.device = static_cast<quint64>(status.st_dev);
    now.index = static_cast<quint64>(status.st_ino);
    return S_ISREG(status.st_mode) && now.sameState(stamp);
}

FileOutcome failureOf(int iError)
{
    return iError == ENOENT ? FileOutcome::Missing : FileOutcome::ChangedSinceSearch;
}

// Why placing a file at the target failed.
FileOutcome placingFailure(int iError)
{
    if (iError == EEXIST)
        return FileOutcome::NameTaken;
    return iError == ENOSPC || iError == EDQUOT ? FileOutcome::NoRoom : FileOutcome::Failed;
}

// The record's folder, opened as the scan reached it (links followed) and
// confirmed to be the folder the walk listed, with the entry's name in it
// checked to still be the file the search saw. Both go by the record's bytes:
// the shown texts of two names may be the same.
class RecordedEntry
{
public:
    explicit RecordedEntry(const CFileInfo& info)
        : m_info(info)
        , m_name(info.nameBytes())
    {
        m_outcome = open();
    }
    ~RecordedEntry()
    {
        if (m_iFolder >= 0)
            ::close(m_iFolder);
    }
    RecordedEntry(const RecordedEntry&) = delete;
    RecordedEntry& operator=(const RecordedEntry&) = delete;

    FileOutcome outcome() const { return m_outcome; }
    int folder() const { return m_iFolder; }
    const char* name() const { return m_name.constData(); }
    const QByteArray& nameBytes() const { return m_name; }
    const CFileInfo& info() const { return m_info; }
    // Read-only files are refused by the delete action, as the system does on Windows.
    bool isReadOnly() const { return !(m_iMode & S_IWUSR); }

    // The file the entry leads to, opened for reading through the folder's
    // handle and confirmed to be the file the search saw; -1 when it is not.
    int openFile() const
    {
        const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (m_info.Stamp.link ? 0 : O_NOFOLLOW);
        const int fd = ::openat(m_iFolder, name(), flags);
        struct stat status {};
        if (fd >= 0 && (::fstat(fd, &status) != 0 || !sameFile(status, m_info.Stamp))) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Whether the entry is still what was just checked, right before it goes.
    bool stillLeadsTo(int iFile) const
    {
        struct stat entry {};
        struct stat file {};
        if (::fstatat(m_iFolder, name(), &entry, m_info.Stamp.link ? 0 : AT_SYMLINK_NOFOLLOW) != 0
            || ::fstat(iFile, &file) != 0)
            return false;
        return entry.st_dev == file.st_dev && entry.st_ino == file.st_ino;
    }

private:
    FileOutcome open()
    {
        const FileStamp& stamp = m_info.Stamp;
        if (!stamp.isValid())
            return FileOutcome::ChangedSinceSearch;
        if (m_name.isEmpty())
            return FileOutcome::ChangedSinceSearch;
        // Nothing at the recorded path, as lstat would see it, is a file gone.
        m_iFolder = LongPath::openFolder(m_info.folderBytes());
        if (m_iFolder < 0)
            return failureOf(errno);
        struct stat status {};
        if (::fstatat(m_iFolder, name(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return failureOf(errno);
        struct stat folder {};
        if (::fstat(m_iFolder, &folder) != 0 || static_cast<quint64>(folder.st_dev) != stamp.folderDevice
            || static_cast<quint64>(folder.st_ino) != stamp.folderIndex)
            return FileOutcome::ChangedSinceSearch;
        // A link row must still be a link, a file row must not have become one.
        if (S_ISLNK(status.st_mode) != stamp.link)
            return FileOutcome::ChangedSinceSearch;
        if (stamp.link && ::fstatat(m_iFolder, name(), &status, 0) != 0)
            return FileOutcome::ChangedSinceSearch;
        m_iMode = status.st_mode;
        return sameFile(status, stamp) ? FileOutcome::Done : FileOutcome::ChangedSinceSearch;
    }

    const CFileInfo& m_info;
    const QByteArray m_name;
    int m_iFolder = -1;
    // The file's mode, links followed.
    mode_t m_iMode = 0;
    FileOutcome m_outcome = FileOutcome::ChangedSinceSearch;
};

QByteArray linkText(int iFolder, const char* pName)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlinkat(iFolder, pName, buffer.data(), buffer.size());
        if (length < 0)
            return QByteArray();
        if (static_cast<size_t>(length) < buffer.size())
            return QByteArray(buffer.data(), static_cast<int>(length));
        buffer.resize(buffer.size() * 2);
    }
}

// The folder's path from the root, links resolved, as the kernel names the
// open handle; empty when it cannot, as for a path longer than a link can hold.
QByteArray pathOfFolder(int iFolder)
{
    return linkText(AT_FDCWD, ("/proc/self/fd/" + QByteArray::number(iFolder)).constData());
}

// A link with a relative target would lead elsewhere, or nowhere, from its
// new folder. The moved link names its target from the root, read from the
// folder the kernel resolves it from, so it leads to the very same file; the
// old link goes only once that is confirmed.
FileOutcome moveLink(const RecordedEntry& entry, const QByteArray& target)
{
    QByteArray destination = linkText(entry.folder(), entry.name());
    if (destination.isEmpty())
        return FileOutcome::Failed;
    if (!destination.startsWith('/')) {
        // The handle's path is confirmed by identity: a folder renamed
        // meanwhile, or deleted, would be named wrongly.
        const QByteArray folder = pathOfFolder(entry.folder());
        struct stat found {};
        if (!folder.startsWith('/') || ::stat(folder.constData(), &found) != 0 || !S_ISDIR(found.st_mode)
            || static_cast<quint64>(found.st_dev) != entry.info().Stamp.folderDevice
            || static_cast<quint64>(found.st_ino) != entry.info().Stamp.folderIndex)
            return FileOutcome::Failed;
        destination = (folder == "/" ? QByteArray() : folder) + '/' + destination;
    }
    // symlink never replaces an existing name.
    if (::symlink(destination.constData(), target.constData()) != 0)
        return placingFailure(errno);
    struct stat placed {};
    const int file = entry.openFile();
    const bool same = file >= 0 && ::stat(target.constData(), &placed) == 0 && sameFile(placed, entry.info().Stamp)
        && entry.stillLeadsTo(file);
    if (file >= 0)
        ::close(file);
    if (same && ::unlinkat(entry.folder(), entry.name(), 0) == 0)
        return FileOutcome::Done;
    ::unlink(target.constData());
    return FileOutcome::Failed;
}

// Across file systems: copied from the file the entry leads to, and the entry
// removed only once the copy is complete and the entry still leads there.
FileOutcome copyThenRemove(const RecordedEntry& entry, const QByteArray& target)
{
    const int file = entry.openFile();
    if (file < 0)
        return FileOutcome::ChangedSinceSearch;
    FileOutcome outcome = copyOpenFile(file, target);
    if (outcome == FileOutcome::Done) {
        if (!entry.stillLeadsTo(file) || ::unlinkat(entry.folder(), entry.name(), 0) != 0) {
            ::unlink(target.constData());
            outcome = FileOutcome::Failed;
        }
    }
    ::close(file);
    return outcome;
}

FileOutcome moveFile(const RecordedEntry& entry, const QByteArray& target)
{
    if (entry.info().Stamp.link)
        return moveLink(entry, target);
    if (::renameat2(entry.folder(), entry.name(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return FileOutcome::Done;
    if (errno == EXDEV)
        return copyThenRemove(entry, target);
    if (errno != EINVAL && errno != ENOSYS)
        return placingFailure(errno);
    // A file system without no-replace renames: a hard link never replaces either.
    if (::linkat(entry.folder(), entry.name(), AT_FDCWD, target.constData(), 0) == 0) {
        if (::unlinkat(entry.folder(), entry.name(), 0) == 0)
            return FileOutcome::Done;
        ::unlink(target.constData());
        return FileOutcome::Failed;
    }
    return errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP ? copyThenRemove(entry, target)
                                                                   : placingFailure(errno);
}

FileOutcome copyFile(const RecordedEntry& entry, const QByteArray& target)
{
    const int file = entry.openFile();
    if (file < 0)
        return FileOutcome::ChangedSinceSearch;
    const FileOutcome outcome = copyOpenFile(file, target);
    ::close(file);
    return outcome;
}

// The entry goes, for good or into the trash; the checks are the caller's.
FileOutcome removeEntry(FileAction action, const RecordedEntry& entry)
{
    if (action == FileAction::Trash)
        // The trash takes a path: it relies on the checks just made.
        return Trash::moveToTrash(entry.info()) ? FileOutcome::Done : FileOutcome::TrashFailed;
    return ::unlinkat(entry.folder(), entry.name(), 0) == 0 ? FileOutcome::Done : FileOutcome::Failed;
}

// A descriptor, closed however the caller leaves.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads the file from its start, a call at a time, as SameBytes asks.
SameBytes::Reader readerOf(int fd)
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return [fd, offset = off_t(0)](char* pBuffer, qint64 iSize) mutable -> qint64 {
        qint64 got = 0;
        while (got < iSize) {
            const ssize_t one = ::pread(fd, pBuffer + got, static_cast<size_t>(iSize - got), offset + got);
            if (one < 0 && errno == EINTR)
                continue;
            if (one < 0)
                return -1;
            if (one == 0)
                break;
            got += one;
        }
        offset += got;
        return got;
    };
}
}

FileOutcome stateSinceSearch(const CFileInfo& info)
{
    return RecordedEntry(info).outcome();
}

EntryId recordedEntryOf(const CFileInfo& info)
{
    EntryId id;
    id.folderDevice = info.Stamp.folderDevice;
    id.folderIndex = info.Stamp.folderIndex;
    id.name = info.nameBytes();
    return id;
}

EntryId targetEntryOf(const CFileInfo& info)
{
    // Followed a link at a time from the folder's handle, so that neither a
    // name that is not UTF-8 nor a path longer than the system takes at once
    // is in the way; the kernel's own limit on links in a row applies.
    int folder = LongPath::openFolder(info.folderBytes());
    QByteArray name = info.nameBytes();
    EntryId id;
    for (int links = 0; folder >= 0 && links <= 40; ++links) {
        struct stat status {};
        if (name.isEmpty() || name == "." || name == ".."
            || ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        if (!S_ISLNK(status.st_mode)) {
            struct stat listing {};
            if (::fstat(folder, &listing) == 0) {
                id.folderDevice = static_cast<quint64>(listing.st_dev);
                id.folderIndex = static_cast<quint64>(listing.st_ino);
                id.name = name;
            }
            break;
        }
        const QByteArray destination = linkText(folder, name.constData());
        const int slash = destination.lastIndexOf('/');
        const QByteArray where = slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/")
                                                                                  : destination.left(slash);
        // An absolute part is taken from the root whatever the handle.
        const int next = destination.isEmpty() ? -1
                                               : ::openat(folder, where.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
        name = destination.mid(slash + 1);
    }
    if (folder >= 0)
        ::close(folder);
    return id;
}

FileOutcome applyFileAction(FileAction action, const CFileInfo& info, const QString& strTargetFolder)
{
    const RecordedEntry entry(info);
    if (entry.outcome() != FileOutcome::Done)
        return entry.outcome();
    // The file keeps its very name: the bytes, not the text shown for them.
    const QByteArray target = QFile::encodeName(strTargetFolder) + '/' + entry.nameBytes();
    switch (action) {
    case FileAction::Move:
        return moveFile(entry, target);
    case FileAction::Copy:
        return copyFile(entry, target);
    case FileAction::Trash:
        return removeEntry(action, entry);
    case FileAction::Delete:
        if (entry.isReadOnly())
            return FileOutcome::ReadOnly;
        return removeEntry(action, entry);
    }
    return FileOutcome::Failed;
}

FileOutcome removeIfSameAsKept(FileAction action, const CFileInfo& info, const CFileInfo& kept, bool* pOtherKeptCopy)
{
    *pOtherKeptCopy = false;
    const RecordedEntry entry(info);
    if (entry.outcome() != FileOutcome::Done)
        return entry.outcome();
    if (action == FileAction::Delete && entry.isReadOnly())
        return FileOutcome::ReadOnly;
    const Descriptor file(entry.openFile());
    if (file.get() < 0)
        return FileOutcome::ChangedSinceSearch;
    // From here on, whatever fails on the kept copy's side leaves another kept copy to try.
    *pOtherKeptCopy = true;
    const RecordedEntry keptEntry(kept);
    if (keptEntry.outcome() != FileOutcome::Done)
        return FileOutcome::Failed;
    const Descriptor keptFile(keptEntry.openFile());
    if (keptFile.get() < 0)
        return FileOutcome::Failed;
    const FileOutcome compared = SameBytes::compare(readerOf(file.get()), readerOf(keptFile.get()), pOtherKeptCopy);
    if (compared != FileOutcome::Done)
        return compared;
    if (!keptEntry.stillLeadsTo(keptFile.get()))
        return FileOutcome::Failed;
    *pOtherKeptCopy = false;
    if (!entry.stillLeadsTo(file.get()))
        return FileOutcome::ChangedSinceSearch;
    return removeEntry(action, entry);
}

#include "actions/FileCopy.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
const size_t kKernelChunk = 64 * 1024 * 1024;
const size_t kBufferSize = 256 * 1024;

FileOutcome outcomeOf(int error)
{
    return error == ENOSPC || error == EDQUOT ? FileOutcome::NoRoom : FileOutcome::Failed;
}

QByteArray folderOf(const QByteArray& target)
{
    const int slash = target.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : target.left(slash);
}

// Only a guess, as others write to the same file system meanwhile, but it
// turns most files that cannot fit away before a byte is written. A file
// system that gives no figures (some FUSE and network ones) is taken at its
// word when it is written to.
bool hasRoomFor(const QByteArray& folder, off_t size)
{
    struct statvfs figures {};
    if (::statvfs(folder.constData(), &figures) != 0 || figures.f_blocks == 0 || figures.f_frsize == 0)
        return true;
    // root may fill the blocks the file system keeps in reserve.
    const unsigned long long freeBlocks = ::geteuid() == 0 ? figures.f_bfree : figures.f_bavail;
    const unsigned long long bytes = static_cast<unsigned long long>(size);
    return (bytes + figures.f_frsize - 1) / figures.f_frsize <= freeBlocks;
}

// Lets the kernel copy (or share the blocks, where the file system can) as
// far as it will. Stops at the source's end, or where the kernel cannot copy
// between these two files; false on a real failure, with errno set.
bool copyInKernel(int source, int target, off_t* offset)
{
    for (;;) {
        const ssize_t copied = ::copy_file_range(source, offset, target, nullptr, kKernelChunk, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            return true;
        if (errno == EINTR)
            continue;
        return errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF
            || errno == EPERM || errno == ETXTBSY;
    }
}

// Copies from offset to the source's end through a buffer; false with errno
// set when a read or a write fails.
bool copyThroughBuffer(int source, int target, off_t* offset)
{
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        const ssize_t got = ::pread(source, buffer.data(), buffer.size(), *offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(target, buffer.data() + written, static_cast<size_t>(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                if (put == 0)
                    errno = EIO;
                return false;
            }
            written += put;
        }
        *offset += got;
    }
}

std::vector<char> attributeNames(int fd)
{
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return {};
        names.resize(static_cast<size_t>(size));
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            return names;
        }
        if (errno != ERANGE)
            return {};
    }
}

// Each attribute the target takes is kept; one it refuses (a namespace the
// process may not write, a file system without attributes) is left behind.
void copyAttributes(int source, int target)
{
    const std::vector<char> names = attributeNames(source);
    std::vector<char> value;
    for (size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += qstrlen(name) + 1;
        for (;;) {
            const ssize_t size = ::fgetxattr(source, name, nullptr, 0);
            if (size < 0)
                break;
            value.resize(static_cast<size_t>(size));
            const ssize_t got = ::fgetxattr(source, name, value.data(), value.size());
            if (got >= 0) {
                ::fsetxattr(target, name, value.data(), static_cast<size_t>(got), 0);
                break;
            }
            if (errno != ERANGE)
                break;
        }
    }
}

// Removes the unfinished copy, unless its name has meanwhile been given to
// another file.
void removeCopy(const QByteArray& target, int fd)
{
    struct stat made {};
    struct stat named {};
    if (::fstat(fd, &made) == 0 && ::lstat(target.constData(), &named) == 0 && made.st_dev == named.st_dev
        && made.st_ino == named.st_ino)
        ::unlink(target.constData());
}

// fchown clears the set-user-ID and set-group-ID bits and the file
// capabilities, and user attributes need a writable mode: hence the owner
// first, then the attributes, then the permissions, and the times last, as
// every other step would touch them.
void keepMetadata(int target, int sourceFd, const struct stat& source)
{
    if (::fchown(target, source.st_uid, source.st_gid) != 0)
        ::fchown(target, static_cast<uid_t>(-1), source.st_gid);
    copyAttributes(sourceFd, target);

    // A set-ID bit only stays with the owner or group it was set for.
    mode_t mode = source.st_mode & 07777;
    struct stat now {};
    if (::fstat(target, &now) != 0 || now.st_uid != source.st_uid)
        mode &= ~S_ISUID;
    if (now.st_gid != source.st_gid)
        mode &= ~S_ISGID;
    ::fchmod(target, mode);

    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(target, times);
}
}

FileOutcome copyOpenFile(int iSourceFd, const QByteArray& target)
{
    struct stat source {};
    if (::fstat(iSourceFd, &source) != 0 || !S_ISREG(source.st_mode))
        return FileOutcome::Failed;
    if (!hasRoomFor(folderOf(target), source.st_size)) {
        // A name already taken is the more useful reason, and needs no room.
        struct stat taken {};
        return ::lstat(target.constData(), &taken) == 0 ? FileOutcome::NameTaken : FileOutcome::NoRoom;
    }
    // O_EXCL neither replaces a file nor follows a link at the target; until
    // the copy is whole, only its owner may read it.
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? FileOutcome::NameTaken : outcomeOf(errno);

    FileOutcome outcome = FileOutcome::Done;
    off_t copied = 0;
    struct stat after {};
    if (!copyInKernel(iSourceFd, fd, &copied) || !copyThroughBuffer(iSourceFd, fd, &copied)) {
        outcome = outcomeOf(errno);
    } else if (::fstat(iSourceFd, &after) != 0 || after.st_size != copied) {
        // Written to while being copied: the copy is not known to be whole.
        outcome = FileOutcome::Failed;
    } else {
        keepMetadata(fd, iSourceFd, source);
        // The source may be removed next: the copy must be on disk first.
        if (::fsync(fd) != 0)
            outcome = outcomeOf(errno);
    }
    if (outcome != FileOutcome::Done)
        removeCopy(target, fd);
    if (::close(fd) != 0 && errno != EINTR && outcome == FileOutcome::Done) {
        outcome = outcomeOf(errno);
        ::unlink(target.constData());
    }
    return outcome;
}

#include "actions/FileMove.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "actions/FileCopy.h"

namespace {
FileOutcome outcomeOf(int error)
{
    if (error == EEXIST)
        return FileOutcome::NameTaken;
    return error == ENOSPC || error == EDQUOT ? FileOutcome::NoRoom : FileOutcome::Failed;
}

// A pipe put in the file's place must not hold the open up; the copy
// refuses anything but a regular file anyway.
int openSource(const QByteArray& source, int flags)
{
    return ::open(source.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
}

// The copy is whole and on disk before the source goes, and the source goes
// only while its name still leads to the file that was copied.
FileOutcome copyThenRemove(const QByteArray& source, const QByteArray& target)
{
    const int fd = openSource(source, O_NOFOLLOW);
    if (fd < 0)
        return FileOutcome::Failed;
    FileOutcome outcome = copyOpenFile(fd, target);
    if (outcome == FileOutcome::Done) {
        struct stat copied {};
        struct stat named {};
        const bool same = ::fstat(fd, &copied) == 0 && ::lstat(source.constData(), &named) == 0
            && copied.st_dev == named.st_dev && copied.st_ino == named.st_ino;
        if (!same || ::unlink(source.constData()) != 0) {
            ::unlink(target.constData());
            outcome = FileOutcome::Failed;
        }
    }
    ::close(fd);
    return outcome;
}

QByteArray linkText(const QByteArray& link)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink(link.constData(), buffer.data(), buffer.size());
        if (length < 0)
            return QByteArray();
        if (static_cast<size_t>(length) < buffer.size())
            return QByteArray(buffer.data(), static_cast<int>(length));
        buffer.resize(buffer.size() * 2);
    }
}

bool sameFile(const QByteArray& a, const QByteArray& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.constData(), &first) == 0 && ::stat(b.constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// A link with a relative target would lead elsewhere, or nowhere, from its
// new folder. The moved link names its target from the root, read from the
// folder the kernel resolves it from, so it leads to the very same file; the
// old link goes only once that is confirmed.
FileOutcome moveLink(const QString& strSource, const QByteArray& source, const QByteArray& target)
{
    QByteArray destination = linkText(source);
    if (destination.isEmpty())
        return FileOutcome::Failed;
    if (!destination.startsWith('/')) {
        const QString folder = QDir(QFileInfo(strSource).absolutePath()).canonicalPath();
        if (folder.isEmpty())
            return FileOutcome::Failed;
        destination = QFile::encodeName(folder) + '/' + destination;
    }
    // symlink never replaces an existing name.
    if (::symlink(destination.constData(), target.constData()) != 0)
        return outcomeOf(errno);
    if (sameFile(source, target) && ::unlink(source.constData()) == 0)
        return FileOutcome::Done;
    ::unlink(target.constData());
    return FileOutcome::Failed;
}
}

FileOutcome moveFile(const QString& strSource, const QString& strTarget)
{
    const QByteArray source = QFile::encodeName(strSource);
    const QByteArray target = QFile::encodeName(strTarget);
    struct stat entry {};
    if (::lstat(source.constData(), &entry) != 0)
        return FileOutcome::Failed;
    if (S_ISLNK(entry.st_mode))
        return moveLink(strSource, source, target);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return FileOutcome::Done;
    if (errno == EXDEV)
        return copyThenRemove(source, target);
    if (errno != EINVAL && errno != ENOSYS)
        return outcomeOf(errno);
    // A file system without no-replace renames: a hard link never replaces either.
    if (::link(source.constData(), target.constData()) == 0) {
        if (::unlink(source.constData()) == 0)
            return FileOutcome::Done;
        ::unlink(target.constData());
        return FileOutcome::Failed;
    }
    return errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP ? copyThenRemove(source, target) : outcomeOf(errno);
}

FileOutcome copyFile(const QString& strSource, const QString& strTarget)
{
    const int fd = openSource(QFile::encodeName(strSource), 0);
    if (fd < 0)
        return FileOutcome::Failed;
    const FileOutcome outcome = copyOpenFile(fd, QFile::encodeName(strTarget));
    ::close(fd);
    return outcome;
}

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

namespace {
bool copyThenRemove(const QString& strSource, const QString& strTarget)
{
    // QFile::copy refuses an existing target and reports a failed write.
    if (!QFile::copy(strSource, strTarget))
        return false;
    if (QFileInfo(strTarget).size() != QFileInfo(strSource).size() || !QFile::remove(strSource)) {
        QFile::remove(strTarget);
        return false;
    }
    return true;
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
bool moveLink(const QString& strSource, const QByteArray& source, const QByteArray& target)
{
    QByteArray destination = linkText(source);
    if (destination.isEmpty())
        return false;
    if (!destination.startsWith('/')) {
        const QString folder = QDir(QFileInfo(strSource).absolutePath()).canonicalPath();
        if (folder.isEmpty())
            return false;
        destination = QFile::encodeName(folder) + '/' + destination;
    }
    // symlink never replaces an existing name.
    if (::symlink(destination.constData(), target.constData()) != 0)
        return false;
    if (sameFile(source, target) && ::unlink(source.constData()) == 0)
        return true;
    ::unlink(target.constData());
    return false;
}
}

bool moveFile(const QString& strSource, const QString& strTarget)
{
    const QByteArray source = QFile::encodeName(strSource);
    const QByteArray target = QFile::encodeName(strTarget);
    struct stat entry {};
    if (::lstat(source.constData(), &entry) != 0)
        return false;
    if (S_ISLNK(entry.st_mode))
        return moveLink(strSource, source, target);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EXDEV)
        return copyThenRemove(strSource, strTarget);
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without no-replace renames: a hard link never replaces either.
    if (::link(source.constData(), target.constData()) == 0) {
        if (::unlink(source.constData()) == 0)
            return true;
        ::unlink(target.constData());
        return false;
    }
    return errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP ? copyThenRemove(strSource, strTarget) : false;
}

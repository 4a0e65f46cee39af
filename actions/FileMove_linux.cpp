#include "actions/FileMove.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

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
}

bool moveFile(const QString& strSource, const QString& strTarget)
{
    const QByteArray source = QFile::encodeName(strSource);
    const QByteArray target = QFile::encodeName(strTarget);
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

#include "actions/ExportFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace ExportFile {

namespace {
// The name may have been given to something else since it was looked at:
// only what the handle shows to be a regular file is emptied and written.
Outcome writeOpened(int fd, const QByteArray& bytes)
{
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        return Outcome::CannotOpen;
    if (!S_ISREG(opened.st_mode))
        return Outcome::NotARegularFile;
    if (::ftruncate(fd, 0) != 0)
        return Outcome::CannotOpen;
    // O_NONBLOCK does not apply to a regular file; a short write is continued.
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += count;
    }
    return written == bytes.size() ? Outcome::Written : Outcome::Incomplete;
}
}

Outcome write(const QString& strFile, const QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(strFile);
    // Opening a device can act on its own (a tape rewinds, a terminal is
    // taken over): look before opening anything.
    struct stat status {};
    if (::stat(path.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return Outcome::NotARegularFile;
    // Not truncated yet, and never waiting: a pipe without a reader fails here at once.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == ENXIO ? Outcome::NotARegularFile : Outcome::CannotOpen;
    const Outcome outcome = writeOpened(fd, bytes);
    // Some file systems report a failed write only when the file is closed.
    const bool closed = ::close(fd) == 0;
    return outcome == Outcome::Written && !closed ? Outcome::Incomplete : outcome;
}

}

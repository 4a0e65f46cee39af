/*
 * Serves reads at given offsets from one source fixed at construction: a descriptor of a regular
 * file, or bytes the caller owns. A failed open leaves both unset, so isOpen() is the only sign of
 * it before readAt() returns -1.
 */
#include "engine/BlockReader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

struct BlockReader::Handle
{
    int fd = -1;
    const char* bytes = nullptr;
    qint64 size = 0;
};

BlockReader::BlockReader(const QString& strPath)
    : m_handle(std::make_unique<Handle>())
{
    // Non-blocking, so that opening a fifo returns at once; it is then refused below.
    const int fd = ::open(QFile::encodeName(strPath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat status {};
    // Checked on the open descriptor, not the path, so the file examined is the one later read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    m_handle->fd = fd;
}

BlockReader::BlockReader(const char* pBytes, qint64 iSize)
    : m_handle(std::make_unique<Handle>())
{
    m_handle->bytes = pBytes;
    m_handle->size = iSize;
}

BlockReader::~BlockReader()
{
    if (m_handle->fd >= 0)
        ::close(m_handle->fd);
}

bool BlockReader::isOpen() const
{
    return m_handle->bytes || m_handle->fd >= 0;
}

qint64 BlockReader::readAt(qint64 offset, char* buffer, qint64 size)
{
    if (m_handle->bytes) {
        // With 10 bytes held, offset 8 and size 4 give 2; an offset past the end gives 0, not an
        // error.
        const qint64 length = qBound<qint64>(0, m_handle->size - offset, size);
        if (length > 0)
            std::memcpy(buffer, m_handle->bytes + offset, static_cast<size_t>(length));
        return length;
    }
    if (m_handle->fd < 0)
        return -1;
    for (;;) {
        const ssize_t got = ::pread(m_handle->fd, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (got >= 0)
            return got;
        // A signal that arrives before any byte was read is no failure, so the read is repeated.
        if (errno != EINTR)
            return -1;
    }
}

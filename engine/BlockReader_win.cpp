/*
 * Serves reads at given offsets from a QFile or from bytes the caller owns, and compares the open
 * file with a DigestKey. A path that fails to open leaves a reader whose readAt() returns -1. File
 * reads share one position, so a reader must not be used from two threads at once.
 */
#include "engine/BlockReader.h"

#include <cstring>

#include <io.h>

#include <QFile>
#include <QFileInfo>

#include "engine/DigestKey.h"

struct BlockReader::Handle
{
    QFile file;
    const char* bytes = nullptr;
    qint64 size = 0;
};

BlockReader::BlockReader(const QByteArray& path)
    : m_handle(std::make_unique<Handle>())
{
    const QString strPath = QString::fromUtf8(path);
    if (QFileInfo(strPath).isFile())
        m_handle->file.setFileName(strPath);
    // The name stays empty when the path is no regular file, which skips the open.
    if (!m_handle->file.fileName().isEmpty())
        m_handle->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

BlockReader::BlockReader(const char* pBytes, qint64 iSize)
    : m_handle(std::make_unique<Handle>())
{
    m_handle->bytes = pBytes;
    m_handle->size = iSize;
}

BlockReader::~BlockReader() = default;

bool BlockReader::isOpen() const
{
    return m_handle->bytes || m_handle->file.isOpen();
}

bool BlockReader::lackedDescriptor() const
{
    // Win32 handles know no limit this low.
    return false;
}

bool BlockReader::digestKey(DigestKey* pKey) const
{
    if (m_handle->bytes || !m_handle->file.isOpen())
        return false;
    return DigestKey::ofOpenFile(static_cast<qintptr>(_get_osfhandle(m_handle->file.handle())), pKey);
}

bool BlockReader::hasState(const DigestKey& key) const
{
    // A new key is read from the open file on each call; bytes in memory, a closed file or a
    // failed read give false.
    DigestKey own;
    return !m_handle->bytes && m_handle->file.isOpen()
        && DigestKey::readOpenFile(static_cast<qintptr>(_get_osfhandle(m_handle->file.handle())), &own)
        && own.sameState(key);
}

qint64 BlockReader::readAt(qint64 offset, char* buffer, qint64 size)
{
    if (m_handle->bytes) {
        const qint64 length = qBound<qint64>(0, m_handle->size - offset, size);
        if (length > 0)
            std::memcpy(buffer, m_handle->bytes + offset, static_cast<size_t>(length));
        return length;
    }
    QFile& file = m_handle->file;
    // Reads in sequence need no seek: after 4096 bytes from offset 0 the position is already 4096.
    if (!file.isOpen() || (file.pos() != offset && !file.seek(offset)))
        return -1;
    return file.read(buffer, size);
}

void BlockReader::readHeads(QVector<HeadFolder>&, const std::atomic_bool*, bool, const OnHead&)
{
    // Every file is compared from its first block on.
}

void BlockReader::setBatchedHeads(bool)
{
}

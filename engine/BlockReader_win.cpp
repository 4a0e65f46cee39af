#include "engine/BlockReader.h"

#include <QFile>
#include <QFileInfo>

struct BlockReader::Handle
{
    QFile file;
};

BlockReader::BlockReader(const QString& strPath)
    : m_handle(std::make_unique<Handle>())
{
    if (QFileInfo(strPath).isFile())
        m_handle->file.setFileName(strPath);
    if (!m_handle->file.fileName().isEmpty())
        m_handle->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

BlockReader::~BlockReader() = default;

bool BlockReader::isOpen() const
{
    return m_handle->file.isOpen();
}

qint64 BlockReader::readAt(qint64 offset, char* buffer, qint64 size)
{
    QFile& file = m_handle->file;
    if (!file.isOpen() || (file.pos() != offset && !file.seek(offset)))
        return -1;
    return file.read(buffer, size);
}

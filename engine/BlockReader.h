#pragma once

#include <memory>

#include <QString>

// Reads a file at chosen offsets with as few system calls as the platform
// allows: one read per block, no seeking. Only regular files open, so a fifo
// or device put in a file's place never blocks the search.
class BlockReader
{
public:
    explicit BlockReader(const QString& strPath);
    // Reads bytes read before instead of a file; they must outlive the reader.
    BlockReader(const char* pBytes, qint64 iSize);
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    ~BlockReader();

    bool isOpen() const;
    // Up to `size` bytes at `offset`; fewer only at the end of the file; -1 on a read error.
    qint64 readAt(qint64 offset, char* buffer, qint64 size);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

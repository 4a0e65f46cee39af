#include "engine/content/BlockReader.h"

#include <cstring>

#include <windows.h>

#include <QString>

#include "engine/sys/WinFile.h"
#include "engine/sys/WinPath.h"

// Win32 handles, not the C runtime's descriptors: the runtime has a table of
// 2,048 at most, below the search's budget of open files, and ends the
// program when it is handed a handle it has none for.
struct BlockReader::Handle
{
    HANDLE file = INVALID_HANDLE_VALUE;
    bool lacked = false;
    const char* bytes = nullptr;
    qint64 size = 0;

    ~Handle()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
};

BlockReader::BlockReader(const QByteArray& path)
    : m_handle(std::make_unique<Handle>())
{
    // Others may go on reading, writing, renaming and deleting the file
    // meanwhile; a change shows in its size or its key.
    const HANDLE file = CreateFileW(WinFile::wide(WinPath::forSystem(QString::fromUtf8(path))), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_handle->lacked = GetLastError() == ERROR_TOO_MANY_OPEN_FILES;
        return;
    }
    // A folder does not open without backup semantics; a pipe or device that
    // took a file's name would block a read.
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(file);
        return;
    }
    m_handle->file = file;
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
    return m_handle->bytes || m_handle->file != INVALID_HANDLE_VALUE;
}

bool BlockReader::lackedDescriptor() const
{
    return m_handle->lacked;
}

bool BlockReader::hasState(const FileState& state) const
{
    FileState own;
    return !m_handle->bytes && m_handle->file != INVALID_HANDLE_VALUE && WinFile::stateOf(m_handle->file, &own)
        && own.sameState(state);
}

qint64 BlockReader::readAt(qint64 offset, char* buffer, qint64 size)
{
    if (m_handle->bytes) {
        const qint64 length = qBound<qint64>(0, m_handle->size - offset, size);
        if (length > 0)
            std::memcpy(buffer, m_handle->bytes + offset, static_cast<size_t>(length));
        return length;
    }
    if (m_handle->file == INVALID_HANDLE_VALUE)
        return -1;
    // Each read names its offset, so no seek goes before it.
    qint64 got = 0;
    while (got < size) {
        OVERLAPPED at {};
        const quint64 position = static_cast<quint64>(offset + got);
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD one = 0;
        const DWORD want = static_cast<DWORD>(qMin<qint64>(size - got, 1 << 30));
        if (!ReadFile(m_handle->file, buffer + got, want, &one, &at))
            return GetLastError() == ERROR_HANDLE_EOF ? got : -1;
        if (one == 0)
            break;
        got += one;
    }
    return got;
}

void BlockReader::readHeads(QVector<HeadFolder>&, const std::atomic_bool*, bool, const OnHead&)
{
    // Every file is compared from its first block on.
}

void BlockReader::setBatchedHeads(bool)
{
}

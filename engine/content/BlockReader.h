#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QVector>

#include "engine/sys/FileState.h"

// Reads a file at chosen offsets with as few system calls as the platform
// allows: one read per block, no seeking. Only regular files open, so a fifo
// or device put in a file's place never blocks the search.

class BlockReader
{
public:
    // The path as the system names it (bytes on Linux, UTF-8 on Windows), of any length.
    explicit BlockReader(const QByteArray& path);
    // Reads bytes read before instead of a file; they must outlive the reader.
    BlockReader(const char* pBytes, qint64 iSize);
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    ~BlockReader();

    bool isOpen() const;
    // Whether opening failed only because the process, or the system, has
    // as many files open as it may: the file itself may be fine.
    bool lackedDescriptor() const;
    // Whether the open file is the one seen in that state, unchanged since:
    // the same file number, size, and modification and change times (on
    // Windows also the volume, the birth time and the whole file id). False
    // for bytes read before.
    bool hasState(const FileState& state) const;
    // Up to `size` bytes at `offset`; fewer only at the end of the file; -1 on a read error.
    qint64 readAt(qint64 offset, char* buffer, qint64 size);

    // A file that fits into one comparison block, which the comparison can do
    // without opening again when no other file of its size has its digest.
    struct HeadRequest
    {
        const char* name = nullptr;
        qint64 size = 0;
        quint64 device = 0;
        quint64 index = 0;
        // The digest of its bytes, never 0; 0 when they were not read.
        quint64 head = 0;
    };
    // The files wanted of one folder, which the system names by path.
    struct HeadFolder
    {
        QByteArray path;
        QVector<HeadRequest> files;
    };
    using OnHead = std::function<void(int iFolder, int iFile, const char* pBytes)>;

    // Reads the files of the folders whole, each only if it is still the file
    // the scan saw (a regular file with the same device, inode and size), and
    // sets their digests; onRead, when given, sees the bytes of each file whose
    // digest was set, for the time of the call. Platforms that cannot leave
    // every digest at 0. Many files are asked for at once, from any of the
    // folders, so that the disk serves them together and, where the kernel
    // takes batches of calls, one call does for many files.
    // bBatched lets many files be open at once.
    static void readHeads(QVector<HeadFolder>& folders, const std::atomic_bool* pStop, bool bBatched,
                          const OnHead& onRead = {});
    // On by default; off, every file costs its own calls, as on kernels
    // without batches. For tests, which must see both ways give the same.
    static void setBatchedHeads(bool bOn);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

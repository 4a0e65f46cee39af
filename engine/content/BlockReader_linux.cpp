#include "engine/content/BlockReader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QHashFunctions>

#include "engine/content/ContentBlock.h"
#include "engine/sys/IoRing.h"
#include "engine/sys/LongPath.h"
#include "engine/Tuning.h"

namespace {
// Never 0; equal bytes, equal digests.
quint64 headDigestOf(const char* pBytes, qint64 iLength)
{
    const size_t length = static_cast<size_t>(iLength);
    return (quint64(qHashBits(pBytes, length, 0x9e3779b9U)) << 32 | qHashBits(pBytes, length, 0x85ebca6bU)) | 1;
}
}

struct BlockReader::Handle
{
    int fd = -1;
    // The open file's status when it was opened.
    struct stat status {};
    const char* bytes = nullptr;
    qint64 size = 0;
    bool lackedDescriptor = false;
};

BlockReader::BlockReader(const QByteArray& path)
    : m_handle(std::make_unique<Handle>())
{
    // Non-blocking, so that opening a fifo returns at once; it is then refused below.
    const int fd = LongPath::openEntry(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        m_handle->lackedDescriptor = errno == EMFILE || errno == ENFILE;
        return;
    }
    struct stat& status = m_handle->status;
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

bool BlockReader::lackedDescriptor() const
{
    return m_handle->lackedDescriptor;
}

bool BlockReader::hasState(const FileState& state) const
{
    const struct stat& status = m_handle->status;
    return m_handle->fd >= 0 && state.device == static_cast<quint64>(status.st_dev)
        && state.index == static_cast<quint64>(status.st_ino) && state.size == static_cast<qint64>(status.st_size)
        && state.mtimeSec == status.st_mtim.tv_sec && state.mtimeNsec == status.st_mtim.tv_nsec
        && state.ctimeSec == status.st_ctim.tv_sec && state.ctimeNsec == status.st_ctim.tv_nsec;
}

qint64 BlockReader::readAt(qint64 offset, char* buffer, qint64 size)
{
    if (m_handle->bytes) {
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
        if (errno != EINTR)
            return -1;
    }
}

namespace {
constexpr int kAhead = Tuning::FilesAskedTogether;

std::atomic_bool g_batchedHeads {true};

// The file of the request, open, when it is still the file the scan saw; else -1.
int openAsScanned(int dirFd, const BlockReader::HeadRequest& file)
{
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // The access time is left alone where that is allowed.
    int fd = openat(dirFd, file.name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = openat(dirFd, file.name, flags);
    if (fd < 0)
        return -1;
    struct stat own {};
    if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode) || own.st_ino != file.index || own.st_dev != file.device) {
        close(fd);
        return -1;
    }
    return fd;
}

bool isHeadSized(const BlockReader::HeadRequest& file)
{
    return file.size > 0 && file.size <= ContentBlock::Size;
}

// True when the file gave exactly its recorded size.
bool setHead(BlockReader::HeadRequest& file, const char* pBytes, qint64 iGot)
{
    if (iGot != file.size)
        return false;
    file.head = headDigestOf(pBytes, file.size);
    return true;
}

// The files of one folder with a few calls each: opened sixteen at a time,
// each first read only from the page cache. The first that is not there
// makes the files left all asked for at once, so that the disk serves them
// together rather than one after the other.
void readFolderByCalls(const QByteArray& folder, QVector<BlockReader::HeadRequest>& files,
                       const std::atomic_bool* pStop, const std::function<void(int, const char*)>& onRead)
{
    const int dirFd = LongPath::openFolder(folder);
    if (dirFd < 0)
        return;
    char bytes[ContentBlock::Size + 1];
    int opened[kAhead];
    // Whether the file system answers a read that must not wait.
    bool canAskWithoutWaiting = true;
    for (int first = 0; first < files.size(); first += kAhead) {
        if (pStop && pStop->load(std::memory_order_relaxed))
            break;
        const int count = qMin(kAhead, files.size() - first);
        for (int k = 0; k < count; ++k) {
            const BlockReader::HeadRequest& file = files.at(first + k);
            opened[k] = isHeadSized(file) ? openAsScanned(dirFd, file) : -1;
        }
        bool askedAhead = false;
        for (int k = 0; k < count; ++k) {
            if (opened[k] < 0)
                continue;
            BlockReader::HeadRequest& file = files[first + k];
            // One byte more than the size shows a file that grew.
            struct iovec want {bytes, static_cast<size_t>(file.size) + 1};
            ssize_t got = -1;
            if (canAskWithoutWaiting && !askedAhead) {
                got = preadv2(opened[k], &want, 1, 0, RWF_NOWAIT);
                if (got < 0 && errno == EAGAIN) {
                    for (int later = k; later < count; ++later) {
                        if (opened[later] >= 0)
                            posix_fadvise(opened[later], 0, 0, POSIX_FADV_WILLNEED);
                    }
                    askedAhead = true;
                } else if (got < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
                    canAskWithoutWaiting = false;
                }
            }
            if (got != file.size)
                got = pread(opened[k], bytes, want.iov_len, 0);
            close(opened[k]);
            if (setHead(file, bytes, got) && onRead)
                onRead(first + k, bytes);
        }
    }
    close(dirFd);
}

// The files of many folders in batches of one call for all their opens, one
// for their checks and one for their reads and closes. A batch runs across
// folders, each folder open while its files are in one; the kernel reads
// the files of a batch that are not in memory side by side.
void readInBatches(IoRing& ring, QVector<BlockReader::HeadFolder>& folders, const std::atomic_bool* pStop,
                   const BlockReader::OnHead& onRead)
{
    constexpr int slot = ContentBlock::Size + 1;
    // Left uncleared: every byte read is written by the read first.
    const std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(IoRing::BatchSize * slot)]);
    IoRing::HeadJob jobs[IoRing::BatchSize];
    std::pair<int, int> places[IoRing::BatchSize];
    std::vector<int> dirFds(static_cast<size_t>(folders.size()), -1);
    int count = 0;
    int firstOpen = 0;
    // Reads the batch, then closes the folders before `before`, whose files are all done.
    const auto flush = [&](int before) {
        if (count > 0)
            ring.readHeads(jobs, count);
        for (int k = 0; k < count; ++k) {
            BlockReader::HeadRequest& file = folders[places[k].first].files[places[k].second];
            qint64 got = jobs[k].got;
            if (jobs[k].retry) {
                const int fd = openAsScanned(jobs[k].dirFd, file);
                got = fd < 0 ? -1 : pread(fd, jobs[k].bytes, static_cast<size_t>(file.size) + 1, 0);
                if (fd >= 0)
                    close(fd);
            }
            if (setHead(file, jobs[k].bytes, got) && onRead)
                onRead(places[k].first, places[k].second, jobs[k].bytes);
        }
        count = 0;
        for (; firstOpen < before; ++firstOpen) {
            if (dirFds[static_cast<size_t>(firstOpen)] >= 0)
                close(dirFds[static_cast<size_t>(firstOpen)]);
        }
    };
    const auto stopped = [pStop] { return pStop && pStop->load(std::memory_order_relaxed); };
    for (int f = 0; f < folders.size() && !stopped(); ++f) {
        QVector<BlockReader::HeadRequest>& files = folders[f].files;
        int& dirFd = dirFds[static_cast<size_t>(f)];
        for (int i = 0; i < files.size(); ++i) {
            if (!isHeadSized(files.at(i)))
                continue;
            if (dirFd < 0 && (dirFd = LongPath::openFolder(folders.at(f).path)) < 0)
                break;
            IoRing::HeadJob& job = jobs[count];
            job = {};
            job.dirFd = dirFd;
            job.name = files.at(i).name;
            job.size = files.at(i).size;
            job.device = files.at(i).device;
            job.index = files.at(i).index;
            job.bytes = buffer.get() + count * slot;
            places[count] = {f, i};
            if (++count < IoRing::BatchSize)
                continue;
            if (stopped())
                break;
            flush(f);
        }
    }
    if (stopped())
        count = 0;
    flush(folders.size());
}
}

void BlockReader::readHeads(QVector<HeadFolder>& folders, const std::atomic_bool* pStop, bool bBatched,
                            const OnHead& onRead)
{
    if (IoRing* ring = bBatched && g_batchedHeads.load() ? IoRing::ofThread() : nullptr) {
        readInBatches(*ring, folders, pStop, onRead);
        return;
    }
    for (int f = 0; f < folders.size(); ++f) {
        if (pStop && pStop->load(std::memory_order_relaxed))
            break;
        readFolderByCalls(folders.at(f).path, folders[f].files, pStop, [&onRead, f](int iFile, const char* pBytes) {
            if (onRead)
                onRead(f, iFile, pBytes);
        });
    }
}

void BlockReader::setBatchedHeads(bool bOn)
{
    g_batchedHeads = bOn;
}

#include "engine/cache/DigestKey.h"

#include <cerrno>
#include <cstring>
#include <climits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {
struct FileSystem
{
    quint64 fsid = 0;
    quint64 type = 0;
};

FileSystem fileSystemOf(const struct statfs& fileSystem)
{
    // f_fsid is opaque: two ints whose meaning differs by file system, kept as their bytes.
    static_assert(sizeof(fileSystem.f_fsid) == sizeof(quint64), "f_fsid is 64 bits");
    FileSystem found;
    std::memcpy(&found.fsid, &fileSystem.f_fsid, sizeof found.fsid);
    // The magic numbers are 32-bit; f_type is a signed long that may carry them sign-extended.
    found.type = static_cast<quint64>(fileSystem.f_type) & 0xFFFFFFFFu;
    return found;
}

constexpr unsigned kStatxFields = STATX_BASIC_STATS | STATX_BTIME;

bool keyOf(const struct statx& status, const FileSystem& fileSystem, DigestKey* pKey)
{
    const unsigned needed = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if ((status.stx_mask & needed) != needed || !S_ISREG(status.stx_mode))
        return false;
    DigestKey key;
    key.fileSystem = fileSystem.fsid;
    key.device = static_cast<quint64>(makedev(status.stx_dev_major, status.stx_dev_minor));
    key.index = status.stx_ino;
    key.size = static_cast<qint64>(status.stx_size);
    key.mtimeSec = status.stx_mtime.tv_sec;
    key.mtimeNsec = status.stx_mtime.tv_nsec;
    key.ctimeSec = status.stx_ctime.tv_sec;
    key.ctimeNsec = status.stx_ctime.tv_nsec;
    if (status.stx_mask & STATX_BTIME) {
        key.btimeSec = status.stx_btime.tv_sec;
        key.btimeNsec = status.stx_btime.tv_nsec;
    }
    *pKey = key;
    return true;
}

bool readFields(int fd, DigestKey* pKey, quint64* pFileSystemType)
{
    struct statfs fileSystem {};
    if (fstatfs(fd, &fileSystem) != 0)
        return false;
    struct statx status {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kStatxFields, &status) != 0)
        return false;
    const FileSystem found = fileSystemOf(fileSystem);
    *pFileSystemType = found.type;
    return keyOf(status, found, pKey);
}

// The file systems of the devices met so far by this thread. A device
// number names one mounted file system for as long as it is mounted, so one
// statfs per device serves every file on it.
bool fileSystemOfDevice(quint64 device, const char* pPath, FileSystem* pFound)
{
    thread_local std::vector<std::pair<quint64, FileSystem>> known;
    for (const auto& entry : known) {
        if (entry.first == device) {
            *pFound = entry.second;
            return true;
        }
    }
    struct statfs fileSystem {};
    if (statfs(pPath, &fileSystem) != 0)
        return false;
    *pFound = fileSystemOf(fileSystem);
    known.emplace_back(device, *pFound);
    return true;
}

struct Now
{
    qint64 sec = 0;
    qint64 nsec = 0;
};

Now timeNow()
{
    Now now;
    SettleWindow::now(&now.sec, &now.nsec);
    return now;
}

bool usableNow(const DigestKey& key, quint64 fileSystemType, const Now& now)
{
    return key.size != 0 && DigestKey::stableFileSystem(fileSystemType) && key.settledBy(now.sec, now.nsec);
}
}

bool DigestKey::readOpenFile(Handle handle, DigestKey* pKey)
{
    quint64 type = 0;
    return readFields(handle, pKey, &type);
}

bool DigestKey::ofOpenFile(Handle handle, DigestKey* pKey)
{
    quint64 type = 0;
    DigestKey key;
    if (!readFields(handle, &key, &type))
        return false;
    if (!usableNow(key, type, timeNow()))
        return false;
    *pKey = key;
    return true;
}

bool DigestKey::ofPath(const QByteArray& path, DigestKey* pKey)
{
    // The clock is read first: any change after the stat gets a later change time.
    const Now now = timeNow();
    if (path.size() >= PATH_MAX)
        return false;
    struct statx status {};
    if (statx(AT_FDCWD, path.constData(), AT_STATX_SYNC_AS_STAT, kStatxFields, &status) != 0)
        return false;
    FileSystem fileSystem;
    DigestKey key;
    if (!fileSystemOfDevice(makedev(status.stx_dev_major, status.stx_dev_minor), path.constData(), &fileSystem)
        || !keyOf(status, fileSystem, &key) || !usableNow(key, fileSystem.type, now))
        return false;
    *pKey = key;
    return true;
}

bool DigestKey::ofScan(const QByteArray& path, const FileStamp& stamp, const ChangeTimes& times, DigestKey* pKey)
{
    FileSystem fileSystem;
    if (!times.known || !stamp.isValid() || stamp.size == 0 || path.size() >= PATH_MAX
        || !fileSystemOfDevice(stamp.device, path.constData(), &fileSystem)
        || !stableFileSystem(fileSystem.type))
        return false;
    DigestKey key;
    key.fileSystem = fileSystem.fsid;
    key.device = stamp.device;
    key.index = stamp.index;
    key.size = stamp.size;
    key.mtimeSec = stamp.mtimeSec;
    key.mtimeNsec = stamp.mtimeNsec;
    key.ctimeSec = times.ctimeSec;
    key.ctimeNsec = times.ctimeNsec;
    key.btimeSec = times.btimeSec;
    key.btimeNsec = times.btimeNsec;
    *pKey = key;
    return true;
}

bool DigestKey::stableFileSystem(quint64 fType)
{
    // Local file systems with persistent inode numbers and honest change
    // times, whose pages are written back. FAT and exFAT make inodes up, FUSE
    // and network file systems report what a server or a program says,
    // overlays change the inode under a copy-up, and tmpfs never writes a
    // page back, so a write through a memory map never stamps a time there.
    switch (fType) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
        return true;
    default:
        return false;
    }
}

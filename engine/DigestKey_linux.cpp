#include "engine/DigestKey.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {
bool readFields(int fd, DigestKey* pKey, quint64* pFileSystemType)
{
    struct statfs fileSystem {};
    if (fstatfs(fd, &fileSystem) != 0)
        return false;
    struct statx status {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return false;
    const unsigned needed = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if ((status.stx_mask & needed) != needed || !S_ISREG(status.stx_mode))
        return false;

    // f_fsid is opaque: two ints whose meaning differs by file system, kept as their bytes.
    static_assert(sizeof(fileSystem.f_fsid) == sizeof(quint64), "f_fsid is 64 bits");
    quint64 fsid = 0;
    std::memcpy(&fsid, &fileSystem.f_fsid, sizeof fsid);
    // The magic numbers are 32-bit; f_type is a signed long that may carry them sign-extended.
    *pFileSystemType = static_cast<quint64>(fileSystem.f_type) & 0xFFFFFFFFu;

    DigestKey key;
    key.fileSystem = fsid;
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
    if (!readFields(handle, &key, &type) || key.size == 0 || !stableFileSystem(type))
        return false;
    struct timespec now {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !key.settledBy(now.tv_sec, now.tv_nsec))
        return false;
    *pKey = key;
    return true;
}

bool DigestKey::stableFileSystem(quint64 fType)
{
    // Local file systems with persistent inode numbers and honest change
    // times. FAT and exFAT make inodes up, FUSE and network file systems
    // report what a server or a program says, overlays change the inode
    // under a copy-up.
    switch (fType) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
    case 0x01021994:  // tmpfs
        return true;
    default:
        return false;
    }
}

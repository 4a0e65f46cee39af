/*
 * Reads one folder with readdir and asks statx about each visible name through the folder's
 * descriptor, so that no full path is built for an entry. The entries gather with a lower-case
 * key, the folder is closed, and the sorted entries move into the result. A raised stop flag ends
 * in the same empty list as a folder that cannot be opened.
 */
#include "engine/DirLister.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QFile>

#include "engine/CFileInfo.h"

namespace {
qint64 msecsOf(const statx_timestamp& time)
{
    // The nanoseconds count forwards before 1970 too: -1 s and 500000000 ns give -1000 + 500 =
    // -500 ms.
    return static_cast<qint64>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Keeps the lower-case key beside the entry, so that the sort need not convert both names at each
// comparison.
struct Listed
{
    DirEntry entry;
    QString sortKey;
};
}

QVector<DirEntry> listFolder(const QString& strAbsolutePath, const std::atomic_bool* pStop)
{
    QVector<DirEntry> result;
    DIR* dir = opendir(QFile::encodeName(strAbsolutePath).constData());
    if (!dir)
        return result;
    // The descriptor belongs to dir and closedir() closes it, so it must not be used after the
    // loop.
    const int dirFd = dirfd(dir);
    std::vector<Listed> listed;
    while (const dirent* item = readdir(dir)) {
        if (pStop && pStop->load(std::memory_order_relaxed)) {
            closedir(dir);
            return result;
        }
        // Hidden entries, and with them "." and "..", start with a dot.
        if (item->d_name[0] == '.')
            continue;
        struct statx status {};
        // Following links: a dangling link fails here and is left out.
        if (statx(dirFd, item->d_name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
            continue;
        const bool isDir = S_ISDIR(status.stx_mode);
        if (!isDir && !S_ISREG(status.stx_mode))
            continue;
        Listed one;
        one.entry.name = QFile::decodeName(item->d_name);
        one.entry.isDir = isDir;
        // statx followed the link, so its mode cannot reveal one, but the directory entry can.
        // Where the file system leaves the type unknown, an extra call looks at the name itself.
        if (item->d_type == DT_LNK) {
            one.entry.isLink = true;
        } else if (item->d_type == DT_UNKNOWN) {
            struct stat own {};
            one.entry.isLink = fstatat(dirFd, item->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
        }
        one.entry.stamp.device = makedev(status.stx_dev_major, status.stx_dev_minor);
        one.entry.stamp.index = status.stx_ino;
        if (!isDir) {
            one.entry.size = static_cast<qint64>(status.stx_size);
            one.entry.stamp.size = one.entry.size;
            one.entry.stamp.mtimeNs = static_cast<qint64>(status.stx_mtime.tv_sec) * 1000000000 + status.stx_mtime.tv_nsec;
            // Milliseconds, as QFileInfo counts them.
            if (status.stx_mask & STATX_BTIME)
                one.entry.creationTime = CFileInfo::timeText(msecsOf(status.stx_btime));
            if (status.stx_mask & STATX_ATIME)
                one.entry.lastAccessTime = CFileInfo::timeText(msecsOf(status.stx_atime));
            if (status.stx_mask & STATX_MTIME)
                one.entry.lastWriteTime = CFileInfo::timeText(msecsOf(status.stx_mtime));
        }
        one.sortKey = one.entry.name.toLower();
        listed.push_back(std::move(one));
    }
    closedir(dir);
    // The flag may have been raised after the loop last looked; the sort is then spared.
    if (pStop && pStop->load(std::memory_order_relaxed))
        return result;

    // The same comparison and sort QDir applies to the same readdir order, so
    // even names that differ only in letter case come out as QDir lists them.
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.sortKey.compare(b.sortKey) < 0; });
    result.reserve(static_cast<int>(listed.size()));
    for (Listed& one : listed)
        result.append(std::move(one.entry));
    return result;
}

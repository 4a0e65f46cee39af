#include "engine/scan/DirLister.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QHashFunctions>
#include <QPair>

#include "engine/CFileInfo.h"
#include "engine/sys/IoRing.h"
#include "engine/sys/LongPath.h"
#include "engine/scan/NameText.h"
#include "engine/sys/SearchFailure.h"
#include "engine/sys/SettleWindow.h"

namespace {
qint64 msecsOf(const statx_timestamp& time)
{
    return static_cast<qint64>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// A file's change and birth times, when its last change had settled (see
// SettleWindow) by the time the listing began: only then do they move with
// every later change.
void setChangeTimes(const struct statx& status, qint64 iNowSec, qint64 iNowNsec, ChangeTimes* pTimes)
{
    const unsigned needed = STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if ((status.stx_mask & needed) != needed
        || !SettleWindow::settled(status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec, iNowSec, iNowNsec))
        return;
    pTimes->ctimeSec = status.stx_ctime.tv_sec;
    pTimes->ctimeNsec = static_cast<qint32>(status.stx_ctime.tv_nsec);
    if (status.stx_mask & STATX_BTIME) {
        pTimes->btimeSec = status.stx_btime.tv_sec;
        pTimes->btimeNsec = static_cast<qint32>(status.stx_btime.tv_nsec);
    }
    pTimes->known = true;
}

struct Listed
{
    DirEntry entry;
    QString sortKey;
};

// The files of a folder mostly share a few times: the text of each second is
// made once per listing, and its copies share one buffer.
class TimeTexts
{
public:
    void set(const statx_timestamp& time, QString* pText, QByteArray* pUtf8)
    {
        // Exactly 0 ms has no text, while the rest of that second has one.
        const qint64 msecs = msecsOf(time);
        if (msecs == 0) {
            *pText = QString();
            *pUtf8 = QByteArray();
            return;
        }
        auto found = m_texts.constFind(time.tv_sec);
        if (found == m_texts.constEnd()) {
            const QString text = CFileInfo::timeText(msecs);
            found = m_texts.insert(time.tv_sec, {text, text.toUtf8()});
        }
        *pText = found->first;
        *pUtf8 = found->second;
    }

private:
    QHash<qint64, QPair<QString, QByteArray>> m_texts;
};

// A name of plain ASCII, as nearly every name is, reads as its own bytes,
// and so does its UTF-8.
bool isAscii(const char* name, int* pLength)
{
    bool ascii = true;
    const char* c = name;
    for (; *c; ++c)
        ascii = ascii && static_cast<unsigned char>(*c) < 0x80;
    *pLength = static_cast<int>(c - name);
    return ascii;
}

void setName(DirEntry& entry, const char* name)
{
    int length = 0;
    if (isAscii(name, &length)) {
        entry.nameBytes = QByteArray(name, length);
        entry.name = QString::fromLatin1(entry.nameBytes);
        entry.nameUtf8 = entry.nameBytes;
        return;
    }
    entry.nameBytes = QByteArray(name, length);
    entry.nameNotUtf8 = NameText::needsFallback(entry.nameBytes);
    entry.name = entry.nameNotUtf8 ? NameText::decode(entry.nameBytes) : QString::fromUtf8(entry.nameBytes);
    entry.nameUtf8 = entry.nameNotUtf8 ? entry.name.toUtf8() : entry.nameBytes;
}
}

QString nameText(const QByteArray& name)
{
    return NameText::decode(name);
}

QByteArray systemPath(const QString& strPath)
{
    return QFile::encodeName(strPath);
}

QVector<DirEntry> listFolder(const QByteArray& absolutePath, const std::atomic_bool* pStop, FileStamp* pFolder)
{
    QVector<DirEntry> result;
    // Through a handle, so that a folder deeper than one call reaches is listed too.
    const int folderFd = LongPath::openFolder(absolutePath);
    // A folder left out for want of descriptors would change the groups.
    if (folderFd < 0 && (errno == EMFILE || errno == ENFILE))
        throw OpenFileShortage();
    if (folderFd < 0)
        return result;
    DIR* dir = fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return result;
    }
    const int dirFd = dirfd(dir);
    if (pFolder) {
        // The folder actually listed, whatever its path leads to by now.
        struct stat own {};
        if (fstat(dirFd, &own) != 0) {
            closedir(dir);
            return result;
        }
        pFolder->device = static_cast<quint64>(own.st_dev);
        pFolder->index = static_cast<quint64>(own.st_ino);
    }
    std::vector<Listed> listed;
    TimeTexts times;
    // Read before any entry's status: a change after it gets a later change time.
    qint64 nowSec = 0;
    qint64 nowNsec = 0;
    SettleWindow::now(&nowSec, &nowNsec);
    const bool settling = SettleWindow::timesSettle();
    // The names first, then the status of all of them, in batches where the
    // kernel takes them.
    QByteArray names;
    std::vector<int> offsets;
    std::vector<unsigned char> types;
    while (const dirent* item = readdir(dir)) {
        if (pStop && pStop->load(std::memory_order_relaxed)) {
            closedir(dir);
            return result;
        }
        // Hidden entries, and with them "." and "..", start with a dot.
        if (item->d_name[0] == '.')
            continue;
        offsets.push_back(names.size());
        names.append(item->d_name, static_cast<int>(std::strlen(item->d_name)) + 1);
        types.push_back(item->d_type);
    }
    const int count = static_cast<int>(offsets.size());
    std::vector<const char*> itemNames(offsets.size());
    for (int k = 0; k < count; ++k)
        itemNames[k] = names.constData() + offsets[k];
    std::vector<struct statx> statuses(offsets.size());
    std::vector<int> results(offsets.size());
    IoRing::statusOf(dirFd, itemNames.data(), count, statuses.data(), results.data());
    for (int k = 0; k < count; ++k) {
        const char* name = itemNames[k];
        const struct statx& status = statuses[k];
        // Following links: a dangling link fails here and is left out.
        if (results[k] != 0)
            continue;
        const bool isDir = S_ISDIR(status.stx_mode);
        if (!isDir && !S_ISREG(status.stx_mode))
            continue;
        Listed one;
        setName(one.entry, name);
        one.entry.isDir = isDir;
        if (types[k] == DT_LNK) {
            one.entry.isLink = true;
        } else if (types[k] == DT_UNKNOWN) {
            struct stat own {};
            one.entry.isLink = fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
        }
        one.entry.stamp.link = one.entry.isLink;
        one.entry.stamp.device = makedev(status.stx_dev_major, status.stx_dev_minor);
        one.entry.stamp.index = status.stx_ino;
        if (!isDir) {
            one.entry.size = static_cast<qint64>(status.stx_size);
            one.entry.stamp.size = one.entry.size;
            one.entry.stamp.mtimeSec = static_cast<qint64>(status.stx_mtime.tv_sec);
            one.entry.stamp.mtimeNsec = static_cast<qint32>(status.stx_mtime.tv_nsec);
            // Milliseconds, as QFileInfo counts them.
            if (status.stx_mask & STATX_BTIME)
                times.set(status.stx_btime, &one.entry.creationTime, &one.entry.creationTimeUtf8);
            if (status.stx_mask & STATX_ATIME)
                times.set(status.stx_atime, &one.entry.lastAccessTime, &one.entry.lastAccessTimeUtf8);
            if (status.stx_mask & STATX_MTIME)
                times.set(status.stx_mtime, &one.entry.lastWriteTime, &one.entry.lastWriteTimeUtf8);
            if (settling)
                setChangeTimes(status, nowSec, nowNsec, &one.entry.changeTimes);
        }
        one.sortKey = one.entry.name.toLower();
        listed.push_back(std::move(one));
    }
    closedir(dir);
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

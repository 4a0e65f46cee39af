#include "engine/DirLister.h"

#include <algorithm>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>

namespace {
// Formats seconds since the epoch in local time, as QDateTime would, without
// QDateTime's cost per call.
QString localText(qint64 seconds)
{
    static const bool zoneRead = (tzset(), true);
    Q_UNUSED(zoneRead);
    const time_t t = static_cast<time_t>(seconds);
    tm local {};
    if (!localtime_r(&t, &local) || local.tm_year + 1900 < 0 || local.tm_year + 1900 > 9999)
        return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    char text[19];
    const int year = local.tm_year + 1900;
    text[0] = static_cast<char>('0' + year / 1000);
    text[1] = static_cast<char>('0' + year / 100 % 10);
    text[2] = static_cast<char>('0' + year / 10 % 10);
    text[3] = static_cast<char>('0' + year % 10);
    const int fields[] = {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    const char separators[] = {'-', '-', ' ', ':', ':'};
    for (int i = 0; i < 5; ++i) {
        text[4 + i * 3] = separators[i];
        text[5 + i * 3] = static_cast<char>('0' + fields[i] / 10);
        text[6 + i * 3] = static_cast<char>('0' + fields[i] % 10);
    }
    return QString::fromLatin1(text, 19);
}

struct Listed
{
    DirEntry entry;
    QString sortKey;
};
}

QVector<DirEntry> listFolder(const QString& strAbsolutePath)
{
    QVector<DirEntry> result;
    DIR* dir = opendir(QFile::encodeName(strAbsolutePath).constData());
    if (!dir)
        return result;
    const int dirFd = dirfd(dir);
    std::vector<Listed> listed;
    while (const dirent* item = readdir(dir)) {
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
        if (item->d_type == DT_LNK) {
            one.entry.isLink = true;
        } else if (item->d_type == DT_UNKNOWN) {
            struct stat own {};
            one.entry.isLink = fstatat(dirFd, item->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
        }
        if (!isDir) {
            one.entry.size = static_cast<qint64>(status.stx_size);
            if (status.stx_mask & STATX_BTIME)
                one.entry.creationTime = localText(status.stx_btime.tv_sec);
            if (status.stx_mask & STATX_ATIME)
                one.entry.lastAccessTime = localText(status.stx_atime.tv_sec);
            if (status.stx_mask & STATX_MTIME)
                one.entry.lastWriteTime = localText(status.stx_mtime.tv_sec);
        }
        one.sortKey = one.entry.name.toLower();
        listed.push_back(std::move(one));
    }
    closedir(dir);

    // The same comparison and sort QDir applies to the same readdir order, so
    // even names that differ only in letter case come out as QDir lists them.
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.sortKey.compare(b.sortKey) < 0; });
    result.reserve(static_cast<int>(listed.size()));
    for (Listed& one : listed)
        result.append(std::move(one.entry));
    return result;
}

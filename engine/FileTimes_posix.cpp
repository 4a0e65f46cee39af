/*
 * Gets a file's three times with one statx call and writes them as local time, digit by digit, in
 * localText. When statx fails, the times come from QFileInfo instead. A time that statx does not
 * report stays empty.
 */
#include "engine/FileTimes.h"

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "engine/CFileInfo.h"

namespace {
// Formats seconds since the epoch in local time, like QDateTime would.
QString localText(qint64 seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    tm local {};
    // The digits below have room for four-figure years only, so other years take the slower way
    // through QDateTime.
    if (!localtime_r(&t, &local) || local.tm_year + 1900 < 0 || local.tm_year + 1900 > 9999)
        return CFileInfo::timeText(QDateTime::fromSecsSinceEpoch(seconds));
    char text[20];
    const int year = local.tm_year + 1900;
    const int fields[] = {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    text[0] = static_cast<char>('0' + year / 1000);
    text[1] = static_cast<char>('0' + year / 100 % 10);
    text[2] = static_cast<char>('0' + year / 10 % 10);
    text[3] = static_cast<char>('0' + year % 10);
    const char separators[] = {'-', '-', ' ', ':', ':'};
    for (int i = 0; i < 5; ++i) {
        // Each round fills three places: round 0 writes places 4 to 6, round 4 writes 16 to 18,
        // which makes 19 characters.
        text[4 + i * 3] = separators[i];
        text[5 + i * 3] = static_cast<char>('0' + fields[i] / 10);
        text[6 + i * 3] = static_cast<char>('0' + fields[i] % 10);
    }
    return QString::fromLatin1(text, 19);
}

struct TimeZoneInit
{
    TimeZoneInit() { tzset(); }
};
}

FileTimes FileTimes::of(const QFileInfo& entry)
{
    // localtime_r need not read the time zone itself, so tzset runs once before the first
    // conversion; C++ makes this initialization thread-safe.
    static const TimeZoneInit init;
    FileTimes times;
    struct statx status {};
    const QByteArray path = QFile::encodeName(entry.absoluteFilePath());
    if (statx(AT_FDCWD, path.constData(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        times.CreationTime = CFileInfo::timeText(entry.birthTime());
        times.LastAccessTime = CFileInfo::timeText(entry.lastRead());
        times.LastWriteTime = CFileInfo::timeText(entry.lastModified());
        return times;
    }
    // A field whose mask bit is unset holds no real time; formatting its zero would show a date
    // around 1970.
    if (status.stx_mask & STATX_BTIME)
        times.CreationTime = localText(status.stx_btime.tv_sec);
    if (status.stx_mask & STATX_ATIME)
        times.LastAccessTime = localText(status.stx_atime.tv_sec);
    if (status.stx_mask & STATX_MTIME)
        times.LastWriteTime = localText(status.stx_mtime.tv_sec);
    return times;
}

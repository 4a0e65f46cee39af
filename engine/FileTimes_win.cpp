/*
 * Reads the three times through QFileInfo and turns them into text with CFileInfo::timeText.
 */
#include "engine/FileTimes.h"

#include <QFileInfo>

#include "engine/CFileInfo.h"

FileTimes FileTimes::of(const QFileInfo& entry)
{
    FileTimes times;
    times.CreationTime = CFileInfo::timeText(entry.birthTime());
    times.LastAccessTime = CFileInfo::timeText(entry.lastRead());
    times.LastWriteTime = CFileInfo::timeText(entry.lastModified());
    return times;
}

#pragma once

#include <QString>

class QFileInfo;

// The three time texts of a file ("yyyy-MM-dd hh:mm:ss", local time, empty
// when the system does not know the time), read the fast way the platform
// offers. Converting through QDateTime costs more than the rest of the scan.
struct FileTimes
{
    QString CreationTime;
    QString LastAccessTime;
    QString LastWriteTime;

    static FileTimes of(const QFileInfo& entry);
};

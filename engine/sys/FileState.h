#pragma once

#include <QtGlobal>

// Which file, and in what state, as the system shows it: enough to tell
// that a file opened now is the one seen before, unchanged since.
struct FileState
{
    // Which file: the file system (f_fsid; the volume serial number on
    // Windows), the device (0 on Windows) and the file's number on it (the
    // inode; the file id on Windows, whose upper half only ReFS uses).
    quint64 fileSystem = 0;
    quint64 device = 0;
    quint64 index = 0;
    quint64 indexHigh = 0;
    // Its state: size, then modification, change and birth times, seconds
    // and nanoseconds apart; a birth time the system does not give is 0.
    qint64 size = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    qint64 ctimeSec = 0;
    qint64 ctimeNsec = 0;
    qint64 btimeSec = 0;
    qint64 btimeNsec = 0;

    bool sameFile(const FileState& other) const
    {
        return fileSystem == other.fileSystem && device == other.device && index == other.index
            && indexHigh == other.indexHigh;
    }
    bool sameState(const FileState& other) const
    {
        return sameFile(other) && size == other.size && mtimeSec == other.mtimeSec && mtimeNsec == other.mtimeNsec
            && ctimeSec == other.ctimeSec && ctimeNsec == other.ctimeNsec && btimeSec == other.btimeSec
            && btimeNsec == other.btimeNsec;
    }
};

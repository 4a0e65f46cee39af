#pragma once

#include <atomic>

#include <QString>
#include <QVector>

#include "engine/FileIdentity.h"

// One entry of a folder as the scan records it. Links are followed: a link to
// a file is a file, a link to a folder a folder.
struct DirEntry
{
    QString name;
    bool isDir = false;
    bool isLink = false;
    qint64 size = 0;
    // "yyyy-MM-dd hh:mm:ss" in local time, empty when the system does not know it.
    QString creationTime;
    QString lastAccessTime;
    QString lastWriteTime;
    // A file's raw state, links followed; for a folder only its device and index.
    FileStamp stamp;
};

// Lists the visible files and folders of a folder, in name order without
// regard to letter case, leaving out hidden entries, devices, fifos, sockets
// and dangling links; a folder that cannot be listed gives an empty list.
// Each platform lists the fastest way it can, with the same result as QDir.
// A set stop flag ends the listing early with an empty list.
QVector<DirEntry> listFolder(const QString& strAbsolutePath, const std::atomic_bool* pStop = nullptr);

#pragma once

#include <atomic>

#include <QByteArray>
#include <QString>
#include <QVector>

#include "engine/scan/FileIdentity.h"

// One entry of a folder as the scan records it. Links are followed: a link to
// a file is a file, a link to a folder a folder.
struct DirEntry
{
    // The name as shown: on Linux decoded from its bytes, which may not be UTF-8.
    QString name;
    // The name as the system gives it, for every access to the entry.
    QByteArray nameBytes;
    // Whether name shows a decoded form of nameBytes rather than the bytes themselves.
    bool nameNotUtf8 = false;
    bool isDir = false;
    bool isLink = false;
    qint64 size = 0;
    // "yyyy-MM-dd hh:mm:ss" in local time, empty when the system does not know it.
    QString creationTime;
    QString lastAccessTime;
    QString lastWriteTime;
    // A file's raw state, links followed; for a folder only its device and index.
    FileStamp stamp;
    // A file's change and birth times, links followed; never known on Windows.
    ChangeTimes changeTimes;
    // A file's name and times in UTF-8, as the working table stores them:
    // encoded while listing, so that the walk only hands them on.
    QByteArray nameUtf8;
    QByteArray creationTimeUtf8;
    QByteArray lastAccessTimeUtf8;
    QByteArray lastWriteTimeUtf8;

    void encodeTexts()
    {
        nameUtf8 = name.toUtf8();
        creationTimeUtf8 = creationTime.toUtf8();
        lastAccessTimeUtf8 = lastAccessTime.toUtf8();
        lastWriteTimeUtf8 = lastWriteTime.toUtf8();
    }
};

// Lists the visible files and folders of a folder, in name order without
// regard to letter case, leaving out hidden entries, devices, fifos, sockets
// and dangling links; a folder that cannot be listed gives an empty list.
// Each platform lists the fastest way it can, with the same result as QDir.
// A set stop flag ends the listing early with an empty list. pFolder, when
// given, gets the device and index of the folder that was listed, as the
// listing's own handle of it shows them; 0 when it could not be listed.
// The path is given as the system names it (bytes on Linux, UTF-8 on
// Windows), and may be longer than one system call takes. A folder that
// cannot be opened only because too many files are open throws OpenFileShortage.
QVector<DirEntry> listFolder(const QByteArray& absolutePath, const std::atomic_bool* pStop = nullptr,
                             FileStamp* pFolder = nullptr);

// The text shown for a name as the system gives it: its UTF-8 where it is
// valid, otherwise the platform's best reading of the bytes.
QString nameText(const QByteArray& name);

// A path typed or shown as text in the form the walk carries it: on Linux
// the bytes the system names it by, on Windows its UTF-8, never the ANSI code
// page, which has no letters for most names.
QByteArray systemPath(const QString& strPath);

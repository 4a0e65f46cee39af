#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "engine/scan/FileIdentity.h"
#include "engine/sys/FileState.h"
#include "engine/sys/SettleWindow.h"

// What the digest cache knows a file's content by, without reading it: which
// file it is and every stamp that a change of its content moves. A key taken
// before the file is opened (from the scan, or from its name) holds for the
// bytes read only once the opened file is shown to have that very state, so
// that digests stored under it describe that file, not whatever a name leads
// to a moment later.
//
// A rewrite that puts the modification time back still moves the change
// time; a replacement by rename brings another file number; a file
// system that may reuse numbers or fake times is not trusted at all.
struct DigestKey : FileState
{
#ifdef Q_OS_WIN
    using Handle = qintptr;  // a HANDLE
#else
    using Handle = int;  // a file descriptor
#endif

    // The key of the regular file open on the handle, when its digests may be
    // cached: not empty, on a file system whose file numbers and times can be
    // trusted, and not changed within the settle window. False means: do
    // not cache this file.
    static bool ofOpenFile(Handle handle, DigestKey* pKey);
    // The same for the file a path names, without opening it for reading
    // where the platform allows, so that a file the cache answers for is
    // never opened. The path as the system names it; false also where it
    // cannot be used whole (too long), which leaves the open file to tell.
    static bool ofPath(const QByteArray& path, DigestKey* pKey);

    // A file changed within the settle window (SettleWindow) may change
    // again within the same tick of the clock that stamps it, or through a
    // memory map that stamps nothing yet, and keep its key with other bytes;
    // it is left to be read until its change time lies further back.
    // Whether the change time lies at least the window before the time given.
    bool settledBy(qint64 iNowSec, qint64 iNowNsec) const
    {
        return changeSettledBy(ctimeSec, ctimeNsec, iNowSec, iNowNsec);
    }
    static bool changeSettledBy(qint64 iChangeSec, qint64 iChangeNsec, qint64 iNowSec, qint64 iNowNsec)
    {
        return SettleWindow::settled(iChangeSec, iChangeNsec, iNowSec, iNowNsec);
    }

    // The same from what the scan saw of the file the path names: its stamp
    // and change times, taken when its folder was listed, with no system
    // call but one statfs per file system met. The file may have changed
    // since: whoever reads it must check it against the key first.
    static bool ofScan(const QByteArray& path, const FileStamp& stamp, const ChangeTimes& times, DigestKey* pKey);

    // The fields as the handle shows them, whatever the size and the file
    // system; false only when they cannot be read or the file is not a
    // regular file. For tests that follow a file through changes.
    static bool readOpenFile(Handle handle, DigestKey* pKey);

#ifdef Q_OS_WIN
    // Whether a volume of this file system name (as GetVolumeInformation
    // gives it) keeps file ids and times trustworthy enough to cache by.
    static bool stableFileSystem(const QString& strName);
#else
    // Whether a file system of this statfs f_type keeps inodes and times
    // trustworthy enough to cache by.
    static bool stableFileSystem(quint64 fType);
#endif
};

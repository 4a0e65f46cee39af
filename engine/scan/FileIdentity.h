#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

// One directory entry: the folder that lists it (device and inode; volume
// serial number and file index on Windows) and its name there. Two paths with
// the same identity are the same entry, whatever mounts or links led to them;
// two hard links are two entries.
struct EntryId
{
    quint64 folderDevice = 0;
    quint64 folderIndex = 0;
    QByteArray name;

    bool isValid() const { return !name.isEmpty(); }
    friend bool operator==(const EntryId& a, const EntryId& b)
    {
        return a.folderDevice == b.folderDevice && a.folderIndex == b.folderIndex && a.name == b.name;
    }
    friend bool operator!=(const EntryId& a, const EntryId& b) { return !(a == b); }
};

inline uint qHash(const EntryId& id, uint seed = 0)
{
    return qHash(id.name, seed) ^ qHash(id.folderIndex, seed) ^ qHash(id.folderDevice, seed);
}

// What the scan saw of a file, kept raw so that later checks compare values
// rather than texts: the size, the modification time to the nanosecond, the
// file's own identity (device and inode), which hard links share, and the
// entry that named it: the folder the walk listed it in and whether that
// entry is a symbolic link to the file.
struct FileStamp
{
    qint64 size = -1;
    // Seconds and nanoseconds apart: one count of nanoseconds overflows after 2262.
    qint64 mtimeSec = 0;
    qint32 mtimeNsec = 0;
    bool link = false;
    // Set by the content pass when the digest cache vouched for the file's
    // bytes: it joined its class without being read to its end. A key made
    // of times cannot see every change (a write through a memory map stamps
    // none at once), so a removal that relies on such a file compares bytes.
    bool cacheAnswered = false;
    quint64 device = 0;
    quint64 index = 0;
    // The folder's device and inode as the walk's own handle of it showed them.
    quint64 folderDevice = 0;
    quint64 folderIndex = 0;
    // For a file the scan read whole (it fits into one comparison block): a
    // digest of its bytes as read then; 0 when it was not read. Equal bytes
    // give equal digests, so files whose digests differ cannot be twins.
    quint64 head = 0;

    bool isValid() const { return size >= 0; }
    // The same file in the same state: identity, size and modification time.
    // A file swapped for another of equal size and time is another file.
    bool sameState(const FileStamp& other) const
    {
        return size == other.size && mtimeSec == other.mtimeSec && mtimeNsec == other.mtimeNsec
            && device == other.device && index == other.index;
    }
};

// A file's change and birth times as the scan saw them; known only where
// the change lay far enough back when the folder was listed (see
// SettleWindow) and the system gives it, so that they move with every later change.
struct ChangeTimes
{
    qint64 ctimeSec = 0;
    qint64 btimeSec = 0;
    qint32 ctimeNsec = 0;
    qint32 btimeNsec = 0;
    bool known = false;
};

namespace FileIdentity {

// Follows links. True only when the path leads to a regular file; its stamp
// is then filled in.
bool statRegular(const QString& strPath, FileStamp* pStamp);

// Follows links. True only when the path leads to a folder; the stamp's
// device and index are then filled in.
bool statFolder(const QString& strPath, FileStamp* pStamp);

// What a scan would record of the path now: statRegular, then the entry's
// folder and whether the entry is a link. False when either fails.
bool statEntry(const QString& strPath, FileStamp* pStamp);

// The entry the scan recorded for the file named strName.
EntryId recordedEntry(const FileStamp& stamp, const QString& strName);

// The entry the path names, its last component not followed: the entry that
// removing the path would remove.
EntryId entryOf(const QString& strPath);

// The entry the path leads to once every link is followed.
EntryId targetEntryOf(const QString& strPath);
// The same for a path as the system names it (bytes on Linux, UTF-8 on Windows).
EntryId targetEntryOf(const QByteArray& path);

// Whether the entry the path names is a link of the file system, not
// followed: a symbolic link, or on Windows also a junction. A shell shortcut
// (.lnk) is a file of its own, whatever Qt takes it for.
bool isLink(const QString& strPath);

// Not following a link in its last component: true when the path names a
// regular file that also goes by another name (a hard link), so that writing
// to it changes that other file too.
bool hasOtherNames(const QString& strPath);

}

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The digest cache's own file, as the platform sees it. The cache reads and
// writes only a regular file of its own: the user's, writable by them alone,
// never through a link, never a file that also goes by another name, never a
// device, folder or pipe. The same holds for the journal files SQLite keeps
// beside it (-wal, -shm, -journal), since SQLite replays what they hold: a
// cache planted in a shared folder must not decide which files are equal.
namespace DigestFile {

// The file a claim checked, so that what SQLite opened can be compared with it.
struct Identity
{
    quint64 device = 0;
    quint64 index = 0;
};

enum class Claim {
    Created,     // there was no file; a new empty one, readable by its owner only, is there now
    Existing,    // a regular file of ours with no other name
    NotOwnFile,  // a link, a file with other names, no regular file, another user's file or one others may
                 // write, or such a journal file beside it: left alone
    Failed       // could not be created or looked at
};

// SQLite's database header, enough to tell whose database a file is.
constexpr int HeaderBytes = 100;

// Checks the journal files, creates the file when it is missing, and checks
// what the name holds without following a link and without blocking on a
// pipe; nothing is created when a journal file is not ours. On Created and
// Existing, fills in the file's identity, whether it lies on a network
// share, where SQLite's write-ahead log is unsafe, and its first HeaderBytes
// bytes (fewer when it is shorter), read before SQLite touches the file.
Claim claim(const QString& strFile, Identity* pIdentity, bool* pOnNetworkShare, QByteArray* pHeader);

// Whether the name still holds the claimed file, nothing else refers to it,
// and the journal files beside it are still ours.
bool stillOwn(const QString& strFile, const Identity& identity);

// The file system that holds a file, in bytes.
struct Space
{
    quint64 available = 0;  // what this user may still write
    quint64 total = 0;
};

// The space of the file system that holds strFile, which need not exist; false when it cannot be read.
bool freeSpace(const QString& strFile, Space* pSpace);

// Renames strFrom to strTo, replacing a file already named strTo. Links are renamed, never followed.
bool replace(const QString& strFrom, const QString& strTo);

// The name in the form SQLite's open takes.
QByteArray sqliteName(const QString& strFile);

}

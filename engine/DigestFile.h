#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The digest cache's own file, as the platform sees it. The cache writes only
// to a regular file of its own: never through a link, never into a file that
// also goes by another name, never into a device, folder or pipe.
namespace DigestFile {

// The file a claim checked, so that what SQLite opened can be compared with it.
struct Identity
{
    quint64 device = 0;
    quint64 index = 0;
};

enum class Claim {
    Created,     // there was no file; a new empty one, readable by its owner only, is there now
    Existing,    // a regular file with no other name
    NotOwnFile,  // a link, a file with other names, or no regular file: left alone
    Failed       // could not be created or looked at
};

// Creates the file when it is missing, and checks what the name holds
// without following a link and without blocking on a pipe. On Created and
// Existing, fills in the file's identity and whether it lies on a network
// share, where SQLite's write-ahead log is unsafe.
Claim claim(const QString& strFile, Identity* pIdentity, bool* pOnNetworkShare);

// Whether the name still holds the claimed file and nothing else refers to it.
bool stillOwn(const QString& strFile, const Identity& identity);

// Renames strFrom to strTo, replacing a file already named strTo. Links are renamed, never followed.
bool replace(const QString& strFrom, const QString& strTo);

// The name in the form SQLite's open takes.
QByteArray sqliteName(const QString& strFile);

}

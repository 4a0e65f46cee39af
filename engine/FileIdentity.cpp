/*
 * Combines the platform's entryOf and statRegular into the entry a path finally leads to and the
 * full stamp of a path, alike on Linux and Windows.
 */
#include "engine/FileIdentity.h"

#include <QFileInfo>

EntryId FileIdentity::targetEntryOf(const QString& strPath)
{
    const QString canonical = QFileInfo(strPath).canonicalFilePath();
    // The canonical path is empty for a missing file or a dangling link.
    return canonical.isEmpty() ? EntryId() : entryOf(canonical);
}

bool FileIdentity::statEntry(const QString& strPath, FileStamp* pStamp)
{
    const EntryId entry = entryOf(strPath);
    if (!entry.isValid() || !statRegular(strPath, pStamp))
        return false;
    pStamp->link = QFileInfo(strPath).isSymLink();
    pStamp->folderDevice = entry.folderDevice;
    pStamp->folderIndex = entry.folderIndex;
    return true;
}

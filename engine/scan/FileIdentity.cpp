/*
 * Stamps the file a path leads to together with the entry naming it, failing when either cannot be
 * found.
 */
#include "engine/scan/FileIdentity.h"

bool FileIdentity::statEntry(const QString& strPath, FileStamp* pStamp)
{
    const EntryId entry = entryOf(strPath);
    if (!entry.isValid() || !statRegular(strPath, pStamp))
        return false;
    pStamp->link = isLink(strPath);
    pStamp->folderDevice = entry.folderDevice;
    pStamp->folderIndex = entry.folderIndex;
    return true;
}

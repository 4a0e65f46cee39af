#include "engine/FileIdentity.h"

#include <QFileInfo>

EntryId FileIdentity::targetEntryOf(const QString& strPath)
{
    const QString canonical = QFileInfo(strPath).canonicalFilePath();
    return canonical.isEmpty() ? EntryId() : entryOf(canonical);
}

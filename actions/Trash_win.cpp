#include "actions/Trash.h"

#include <QFile>

#include "actions/FileOperation.h"
#include "engine/CFileInfo.h"

bool Trash::moveToTrash(const CFileInfo& info)
{
    // The recycle bin through the shell, as Explorer does it.
    return QFile::moveToTrash(filePathOf(info));
}

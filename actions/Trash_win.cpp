#include "actions/Trash.h"

#include <QFile>

#include "actions/FileOperation.h"
#include "engine/CFileInfo.h"

bool Trash::moveToTrash(const CFileInfo& info)
{
    // The recycle bin through the shell, as Explorer does it. Wine 8 carries
    // the shell's delete out too, into the desktop's trash.
    return QFile::moveToTrash(filePathOf(info));
}

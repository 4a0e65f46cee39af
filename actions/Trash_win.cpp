#include "actions/Trash.h"

#include <QFile>

bool Trash::moveToTrash(const QString& strPath)
{
    // The recycle bin through the shell, as Explorer does it.
    return QFile::moveToTrash(strPath);
}

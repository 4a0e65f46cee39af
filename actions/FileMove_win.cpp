#include "actions/FileMove.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace {
const wchar_t* wide(const QString& strText)
{
    return reinterpret_cast<const wchar_t*>(strText.utf16());
}

// A link with a relative target would lead elsewhere from its new folder: the
// moved link names its target by its full path, and the old link goes only
// once the new one exists. Where the system refuses to make links, the move
// fails and the old link stays.
bool moveLink(const QString& strSource, const QString& strTarget)
{
    const QString destination = QDir::toNativeSeparators(QFileInfo(strSource).symLinkTarget());
    if (destination.isEmpty())
        return false;
    if (!::CreateSymbolicLinkW(wide(strTarget), wide(destination), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return false;
    if (::DeleteFileW(wide(strSource)))
        return true;
    ::DeleteFileW(wide(strTarget));
    return false;
}
}

bool moveFile(const QString& strSource, const QString& strTarget)
{
    const QString source = QDir::toNativeSeparators(strSource);
    const QString target = QDir::toNativeSeparators(strTarget);
    if (QFileInfo(strSource).isSymbolicLink())
        return moveLink(source, target);
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced;
    // with write-through, a move across volumes deletes the source only after
    // the copy is complete on disk.
    return ::MoveFileExW(wide(source), wide(target), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != 0;
}

#include "actions/FileMove.h"

#include <windows.h>

#include <QDir>

bool moveFile(const QString& strSource, const QString& strTarget)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced;
    // with write-through, a move across volumes deletes the source only after
    // the copy is complete on disk.
    const QString source = QDir::toNativeSeparators(strSource);
    const QString target = QDir::toNativeSeparators(strTarget);
    return ::MoveFileExW(reinterpret_cast<const wchar_t*>(source.utf16()),
                         reinterpret_cast<const wchar_t*>(target.utf16()),
                         MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != 0;
}

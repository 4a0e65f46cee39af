#include "actions/FileMove.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include "engine/scan/FileIdentity.h"
#include "engine/sys/WinFile.h"
#include "engine/sys/WinPath.h"

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

using WinFile::wide;

// Every path here is in its extended form (WinPath), so that no length stops a move or a copy.
namespace {

FileOutcome outcomeOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return FileOutcome::NameTaken;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FileOutcome::NoRoom;
    default:
        return FileOutcome::Failed;
    }
}

// The system reports a taken name in more ways than one (a folder of that
// name, the file itself in use): the name is looked at once it has failed.
FileOutcome failureAt(const QString& strTarget)
{
    const FileOutcome outcome = outcomeOf(::GetLastError());
    if (outcome == FileOutcome::Failed && ::GetFileAttributesW(wide(strTarget)) != INVALID_FILE_ATTRIBUTES)
        return FileOutcome::NameTaken;
    return outcome;
}

// The folder of an extended path, with the separator the system wants after a folder it measures.
QString folderOf(const QString& strTarget)
{
    const int separator = strTarget.lastIndexOf(QLatin1Char('\\'));
    return strTarget.left(separator + 1);
}

// The volume's own path is short whatever the file's path: a drive or a share's root.
bool sameVolume(const QString& strSource, const QString& strTarget)
{
    wchar_t first[MAX_PATH + 1] = {};
    wchar_t second[MAX_PATH + 1] = {};
    return ::GetVolumePathNameW(wide(strSource), first, MAX_PATH + 1)
        && ::GetVolumePathNameW(wide(folderOf(strTarget)), second, MAX_PATH + 1) && ::lstrcmpiW(first, second) == 0;
}

// Only a guess, as others write to the same volume meanwhile, but it turns
// most files that cannot fit away before a byte is written. A name already
// taken is the more useful reason, and needs no room.
bool refusedForRoom(const QString& strSource, const QString& strTarget, FileOutcome* outcome)
{
    ULARGE_INTEGER available {};
    if (!::GetDiskFreeSpaceExW(wide(folderOf(strTarget)), &available, nullptr, nullptr))
        return false;
    WIN32_FILE_ATTRIBUTE_DATA source {};
    if (!::GetFileAttributesExW(wide(strSource), GetFileExInfoStandard, &source)
        || WinFile::joined(source.nFileSizeHigh, source.nFileSizeLow) <= available.QuadPart)
        return false;
    *outcome = ::GetFileAttributesW(wide(strTarget)) != INVALID_FILE_ATTRIBUTES ? FileOutcome::NameTaken
                                                                                : FileOutcome::NoRoom;
    return true;
}

// A link with a relative target would lead elsewhere from its new folder: the
// moved link names its target by its full path, and the old link goes only
// once the new one exists. Where the system refuses to make links, the move
// fails and the old link stays.
FileOutcome moveLink(const QString& strPath, const QString& strSource, const QString& strTarget)
{
    const QString destination = QDir::toNativeSeparators(QFileInfo(strPath).symLinkTarget());
    if (destination.isEmpty())
        return FileOutcome::Failed;
    if (!::CreateSymbolicLinkW(wide(strTarget), wide(destination), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return failureAt(strTarget);
    if (::DeleteFileW(wide(strSource)))
        return FileOutcome::Done;
    ::DeleteFileW(wide(strTarget));
    return FileOutcome::Failed;
}
}

FileOutcome moveFile(const QString& strSource, const QString& strTarget)
{
    const QString source = WinPath::forSystem(strSource);
    const QString target = WinPath::forSystem(strTarget);
    if (FileIdentity::isLink(strSource))
        return moveLink(strSource, source, target);
    FileOutcome refused = FileOutcome::Failed;
    if (!sameVolume(source, target) && refusedForRoom(source, target, &refused))
        return refused;
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced;
    // with write-through, a move across volumes deletes the source only after
    // the copy, times included, is complete on disk.
    if (::MoveFileExW(wide(source), wide(target), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return FileOutcome::Done;
    return failureAt(target);
}

FileOutcome copyFile(const QString& strSource, const QString& strTarget)
{
    const QString source = WinPath::forSystem(strSource);
    const QString target = WinPath::forSystem(strTarget);
    FileOutcome refused = FileOutcome::Failed;
    if (refusedForRoom(source, target, &refused))
        return refused;
    // bFailIfExists never replaces a file; the system's copy keeps the times
    // and removes what it wrote when it fails.
    if (::CopyFileW(wide(source), wide(target), TRUE))
        return FileOutcome::Done;
    return failureAt(target);
}

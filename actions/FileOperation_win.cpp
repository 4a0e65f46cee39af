#include "actions/FileOperation.h"

#include <windows.h>

#include "actions/Desktop.h"
#include "actions/FileMove.h"
#include "actions/SameBytes.h"
#include "actions/Trash.h"
#include "engine/CFileInfo.h"
#include "engine/scan/FileIdentity.h"
#include "engine/sys/WinFile.h"
#include "engine/sys/WinPath.h"

FileOutcome stateSinceSearch(const CFileInfo& info)
{
    if (!info.Stamp.isValid())
        return FileOutcome::ChangedSinceSearch;
    const QString path = filePathOf(info);
    // The entry itself: a link that leads nowhere is still there.
    if (WinFile::attributesOf(path) == INVALID_FILE_ATTRIBUTES)
        return FileOutcome::Missing;
    // Anything but a regular file (a folder, a pipe that would block a read)
    // fails here, before any action opens it.
    FileStamp current;
    if (FileIdentity::isLink(path) != info.Stamp.link || !FileIdentity::statRegular(path, &current)
        || !current.sameState(info.Stamp)
        || FileIdentity::entryOf(path) != FileIdentity::recordedEntry(info.Stamp, info.FileName))
        return FileOutcome::ChangedSinceSearch;
    return FileOutcome::Done;
}

namespace {
// A file opened for reading that nobody may write to while it is open;
// iShare says who else may still read it, or also delete or rename it.
class SharedRead
{
public:
    SharedRead(const QString& strPath, DWORD iShare)
    {
        m_handle = CreateFileW(WinFile::wide(WinPath::forSystem(strPath)), GENERIC_READ, iShare, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    ~SharedRead()
    {
        if (isOpen())
            CloseHandle(m_handle);
    }
    SharedRead(const SharedRead&) = delete;
    SharedRead& operator=(const SharedRead&) = delete;
    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return m_handle; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Reads the file from where its handle stands, as SameBytes asks.
SameBytes::Reader readerOf(HANDLE file)
{
    return [file](char* pBuffer, qint64 iSize) -> qint64 {
        qint64 got = 0;
        while (got < iSize) {
            DWORD one = 0;
            if (!ReadFile(file, pBuffer + got, static_cast<DWORD>(iSize - got), &one, nullptr))
                return -1;
            if (one == 0)
                break;
            got += one;
        }
        return got;
    };
}

FileOutcome removePath(FileAction action, const CFileInfo& info)
{
    if (action == FileAction::Trash)
        return Trash::moveToTrash(info) ? FileOutcome::Done : FileOutcome::TrashFailed;
    // The entry itself goes: a link, never what it leads to.
    return DeleteFileW(WinFile::wide(WinPath::forSystem(filePathOf(info)))) ? FileOutcome::Done : FileOutcome::Failed;
}
}

FileOutcome removeIfSameAsKept(FileAction action, const CFileInfo& info, const CFileInfo& kept, bool* pOtherKeptCopy)
{
    *pOtherKeptCopy = false;
    const QString source = filePathOf(info);
    if (action == FileAction::Delete && Desktop::isReadOnly(source))
        return FileOutcome::ReadOnly;
    // Both are opened first and checked after: while open, neither can be
    // written, and the kept copy can be neither renamed nor deleted either.
    const SharedRead file(source, FILE_SHARE_READ | FILE_SHARE_DELETE);
    const FileOutcome state = stateSinceSearch(info);
    if (state != FileOutcome::Done)
        return state;
    if (!file.isOpen())
        return FileOutcome::Failed;
    *pOtherKeptCopy = true;
    const SharedRead keptFile(filePathOf(kept), FILE_SHARE_READ);
    if (!keptFile.isOpen() || stateSinceSearch(kept) != FileOutcome::Done)
        return FileOutcome::Failed;
    const FileOutcome compared = SameBytes::compare(readerOf(file.handle()), readerOf(keptFile.handle()), pOtherKeptCopy);
    if (compared != FileOutcome::Done)
        return compared;
    *pOtherKeptCopy = false;
    // Removed while the kept copy is still held open.
    return removePath(action, info);
}

FileOutcome applyFileAction(FileAction action, const CFileInfo& info, const QString& strTargetFolder)
{
    const FileOutcome found = stateSinceSearch(info);
    if (found != FileOutcome::Done)
        return found;
    const QString source = filePathOf(info);
    const QString target = strTargetFolder + QLatin1Char('/') + info.FileName;
    switch (action) {
    case FileAction::Move:
        return moveFile(source, target);
    case FileAction::Copy:
        return copyFile(source, target);
    case FileAction::Trash:
        return removePath(action, info);
    case FileAction::Delete:
        if (Desktop::isReadOnly(source))
            return FileOutcome::ReadOnly;
        return removePath(action, info);
    }
    return FileOutcome::Failed;
}

EntryId recordedEntryOf(const CFileInfo& info)
{
    return FileIdentity::recordedEntry(info.Stamp, info.FileName);
}

EntryId targetEntryOf(const CFileInfo& info)
{
    return FileIdentity::targetEntryOf(filePathOf(info));
}

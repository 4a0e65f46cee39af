/*
 * Checks and acts on a record's file by its path. applyFileAction first has stateSinceSearch
 * compare what is now at that path with the record's stamp, and only on Done goes on to the move,
 * copy, trash or delete. The two entry functions identify a file by its folder and name, as
 * recorded or as reached now.
 */
#include "actions/FileOperation.h"

#include <QFile>
#include <QFileInfo>

#include "actions/Desktop.h"
#include "actions/FileMove.h"
#include "actions/Trash.h"
#include "engine/CFileInfo.h"
#include "engine/FileIdentity.h"

FileOutcome stateSinceSearch(const CFileInfo& info)
{
    if (!info.Stamp.isValid())
        return FileOutcome::ChangedSinceSearch;
    const QString path = filePathOf(info);
    const QFileInfo entry(path);
    // exists() follows links, so a link whose target is gone needs the second test: its name is
    // still taken, and it is not reported as Missing.
    if (!entry.exists() && !entry.isSymLink())
        return FileOutcome::Missing;
    // Anything but a regular file (a folder, a pipe that would block a read)
    // fails here, before any action opens it.
    FileStamp current;
    // statRegular fills current, so sameState must come after it.
    if (entry.isSymLink() != info.Stamp.link || !FileIdentity::statRegular(path, &current)
        || !current.sameState(info.Stamp)
        || FileIdentity::entryOf(path) != FileIdentity::recordedEntry(info.Stamp, info.FileName))
        return FileOutcome::ChangedSinceSearch;
    return FileOutcome::Done;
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
        return Trash::moveToTrash(info) ? FileOutcome::Done : FileOutcome::TrashFailed;
    case FileAction::Delete:
        if (Desktop::isReadOnly(source))
            return FileOutcome::ReadOnly;
        return QFile::remove(source) ? FileOutcome::Done : FileOutcome::Failed;
    }
    // Reached only by a value outside the enumerators, as each case returns.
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

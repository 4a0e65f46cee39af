#pragma once

#include <QString>

class CFileInfo;

// What the user can do with the checked files.
enum class FileAction { Move, Copy, Delete, Trash };

// What became of one file, and why when it was left alone.
enum class FileOutcome {
    Done,
    ChangedSinceSearch, // gone, replaced or rewritten since the search: no longer known to be a copy
    ReadOnly, // the system marks it read-only, and deleting it is refused
    NameTaken, // a file of that name is already in the target folder
    NoRoom, // the target's file system has no room for the file
    NoKeptCopy, // removing it would leave its group without the copy the user kept
    TrashFailed, // the trash refused it
    Failed // the system refused the operation
};

// The reason shown to the user for an outcome other than Done.
QString outcomeReason(FileOutcome outcome);

// The file's path as the search found it.
QString filePathOf(const CFileInfo& info);

// Whether the row still leads, links followed, to a regular file with the
// size and modification time the search recorded, compared as raw values.
// A record without a stamp is never taken as unchanged.
bool unchangedSinceSearch(const CFileInfo& info);

// Applies the action to the file of one record, once the file is confirmed
// unchanged since the search. Move and copy put the file under its own name
// into strTargetFolder and never replace a file there; the other actions
// ignore the folder.
FileOutcome applyFileAction(FileAction action, const CFileInfo& info, const QString& strTargetFolder);

#pragma once

#include <QString>

class CFileInfo;
struct EntryId;

// What the user can do with the checked files.
enum class FileAction { Move, Copy, Delete, Trash };

// What became of one file, and why when it was left alone.
enum class FileOutcome {
    Done,
    ChangedSinceSearch, // replaced or rewritten since the search: no longer known to be a copy
    Missing, // no longer exists
    ReadOnly, // the system marks it read-only, and deleting it is refused
    NameTaken, // a file of that name is already in the target folder
    NoRoom, // the target's file system has no room for the file
    NoKeptCopy, // removing it would leave its group without the copy the user kept
    ContentDiffers, // its bytes are not those of the copy the user kept, whatever the digest cache said
    TrashFailed, // the trash refused it
    Failed // the system refused the operation
};

// The reason shown to the user for an outcome other than Done.
QString outcomeReason(FileOutcome outcome);

// The file's path as the search found it, as shown.
QString filePathOf(const CFileInfo& info);

// The entry the search recorded for the record's file: its folder's identity
// and its name there.
EntryId recordedEntryOf(const CFileInfo& info);

// The entry the record's path leads to once every link is followed: the one
// that removing the file it leads to would remove. Invalid when it leads nowhere.
EntryId targetEntryOf(const CFileInfo& info);

// What became of the record's file since the search: Done while its entry
// still names the file the search saw (same folder, same kind of entry, and
// links followed a regular file with the recorded identity, size and
// modification time); Missing or ChangedSinceSearch otherwise. A record
// without a stamp is never taken as unchanged.
FileOutcome stateSinceSearch(const CFileInfo& info);

// Applies the action to the file of one record, once the file is confirmed
// unchanged since the search. Move and copy put the file under its own name
// into strTargetFolder and never replace a file there; the other actions
// ignore the folder.
// Both reach the file through the entry the search recorded: the folder the
// walk listed (known by its identity), the name there, and the file it led
// to. On Linux the check and the action go through one handle of the folder,
// so that both see the same entry even when a folder on the path is swapped
// for a link meanwhile. One implementation per platform.
FileOutcome applyFileAction(FileAction action, const CFileInfo& info, const QString& strTargetFolder);

// Delete or Trash for a removal that relies on the digest cache's word (a
// stamp marked cacheAnswered): the record's file goes only once its bytes
// are shown equal to those of the kept copy's file, both read through the
// entries the search recorded and confirmed again right before the removal.
// ContentDiffers when the bytes differ; Failed when either file cannot be
// read to its end. *pOtherKeptCopy tells whether another kept copy might
// still decide: the kept copy differed, could not be read or changed, while
// the record's file was read whole. One implementation per platform.
FileOutcome removeIfSameAsKept(FileAction action, const CFileInfo& info, const CFileInfo& kept, bool* pOtherKeptCopy);

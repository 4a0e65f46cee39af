#pragma once

#include <QList>
#include <QSet>

#include <QVector>

#include "actions/FileOperation.h"
#include "engine/scan/FileIdentity.h"

class CFileInfo;

// The copy a group keeps while its checked files are removed. The user left
// some rows of the group unchecked to keep them; before each removal one of
// them must still be the entry the search recorded, leading, links followed,
// to the same file with its recorded size and modification time, and that
// file must be reached through an entry
// other than those of the rows being removed: a kept row deleted meanwhile,
// or replaced by a link to a checked file, keeps nothing. A hard link of a
// removed file passes, as removing one entry leaves the content in the other.
class KeptCopy
{
public:
    // lstKept: the group's unchecked rows; lstRemoved: its checked rows.
    KeptCopy(const QList<const CFileInfo*>& lstKept, const QList<const CFileInfo*>& lstRemoved);

    // Whether a kept row still stands. A row found failing is not tried
    // again: removing files never brings a kept copy back.
    bool confirm();
    // The row confirm last found standing.
    const CFileInfo& confirmed() const { return *m_lstKept.at(m_iCurrent); }
    // The next kept row after pCopy that still stands, or null. One removal
    // the confirmed copy cannot decide tries these; the group's other files
    // still rely on the confirmed one.
    const CFileInfo* standingAfter(const CFileInfo& copy) const;

private:
    bool stands(const CFileInfo& kept) const;

    QList<const CFileInfo*> m_lstKept;
    int m_iCurrent = 0;
    QSet<EntryId> m_setRemoved;
};

// Applies the action to the checked files of one group, in order. Delete and
// trash in a group the user kept a copy of first confirm that the copy stands,
// and where the digest cache vouched for the removed file or for that copy,
// that the two hold the same bytes.
QVector<FileOutcome> applyGroupAction(FileAction action, const QList<const CFileInfo*>& lstChecked,
                                      const QList<const CFileInfo*>& lstUnchecked, const QString& strTargetFolder);

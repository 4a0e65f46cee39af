/*
 * Applies an action to a group's checked files. For delete or trash with unchecked rows,
 * applyGroupAction asks a KeptCopy before each file, so a copy lost midway stops the removals that
 * follow.
 */
#include "actions/KeptCopy.h"

#include <optional>

#include "actions/FileOperation.h"
#include "engine/CFileInfo.h"

KeptCopy::KeptCopy(const QList<const CFileInfo*>& lstKept, const QList<const CFileInfo*>& lstRemoved)
    : m_lstKept(lstKept)
{
    m_setRemoved.reserve(lstRemoved.size());
    for (const CFileInfo* removed : lstRemoved)
        m_setRemoved.insert(recordedEntryOf(*removed));
}

bool KeptCopy::confirm()
{
    // The index stays on the row that passed, so the next call checks that row afresh: with row 0
    // gone and row 1 standing, later calls start at 1.
    for (; m_iCurrent < m_lstKept.size(); ++m_iCurrent) {
        if (stands(*m_lstKept.at(m_iCurrent)))
            return true;
    }
    return false;
}

bool KeptCopy::stands(const CFileInfo& kept) const
{
    return stateSinceSearch(kept) == FileOutcome::Done
        && !m_setRemoved.contains(targetEntryOf(kept));
}

QVector<FileOutcome> applyGroupAction(FileAction action, const QList<const CFileInfo*>& lstChecked,
                                      const QList<const CFileInfo*>& lstUnchecked, const QString& strTargetFolder)
{
    // A group checked whole was confirmed as such when the question was asked.
    const bool removes = action == FileAction::Delete || action == FileAction::Trash;
    std::optional<KeptCopy> kept;
    if (removes && !lstUnchecked.isEmpty())
        kept.emplace(lstUnchecked, lstChecked);
    QVector<FileOutcome> outcomes;
    outcomes.reserve(lstChecked.size());
    for (const CFileInfo* info : lstChecked) {
        if (kept && !kept->confirm()) {
            // The file's own state goes first: one already deleted is reported as Missing, not
            // NoKeptCopy.
            const FileOutcome state = stateSinceSearch(*info);
            outcomes.append(state == FileOutcome::Done ? FileOutcome::NoKeptCopy : state);
        } else {
            outcomes.append(applyFileAction(action, *info, strTargetFolder));
        }
    }
    return outcomes;
}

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

const CFileInfo* KeptCopy::standingAfter(const CFileInfo& copy) const
{
    for (int i = m_lstKept.indexOf(&copy) + 1; i > 0 && i < m_lstKept.size(); ++i) {
        if (stands(*m_lstKept.at(i)))
            return m_lstKept.at(i);
    }
    return nullptr;
}

bool KeptCopy::stands(const CFileInfo& kept) const
{
    return stateSinceSearch(kept) == FileOutcome::Done
        && !m_setRemoved.contains(targetEntryOf(kept));
}

namespace {
// A removal the digest cache vouched for: the file goes only where a kept
// copy is shown to hold its bytes. A copy that differs, or cannot be read,
// is set aside for this file alone and the next standing one is tried.
FileOutcome removeComparingBytes(FileAction action, const CFileInfo& info, const KeptCopy& kept)
{
    bool differed = false;
    for (const CFileInfo* copy = &kept.confirmed(); copy; copy = kept.standingAfter(*copy)) {
        bool otherKeptCopy = false;
        const FileOutcome outcome = removeIfSameAsKept(action, info, *copy, &otherKeptCopy);
        if (!otherKeptCopy)
            return outcome;
        differed = differed || outcome == FileOutcome::ContentDiffers;
    }
    // Unless a copy was shown to differ, nothing was: the comparison failed.
    return differed ? FileOutcome::ContentDiffers : FileOutcome::Failed;
}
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
            const FileOutcome state = stateSinceSearch(*info);
            outcomes.append(state == FileOutcome::Done ? FileOutcome::NoKeptCopy : state);
        } else if (kept && (info->Stamp.cacheAnswered || kept->confirmed().Stamp.cacheAnswered)) {
            outcomes.append(removeComparingBytes(action, *info, *kept));
        } else {
            outcomes.append(applyFileAction(action, *info, strTargetFolder));
        }
    }
    return outcomes;
}

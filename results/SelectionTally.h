#pragma once

#include <QSet>

#include "results/SelectionSummary.h"

class CFileInfo;

// The running figures of the result tree's check boxes: the checked files and
// their bytes, and what the groups would free. The tree counts each file row
// as its box changes, so keeping the figures current costs in proportion to
// the rows a change touches. Knows records only, never rows.
class SelectionTally
{
public:
    const SelectionSummary::Figures& figures() const { return m_figures; }

    // Counts a file as its box is now: checked or not.
    void note(const CFileInfo* pFileInfo, bool bChecked);
    // A file's row is about to leave the tree.
    void forget(const CFileInfo* pFileInfo);
    // Freeable bytes are kept per group by the tree, which knows the groups.
    void addFreeable(qint64 iBytes) { m_figures.iFreeable += iBytes; }
    void reset();

private:
    QSet<const CFileInfo*> m_counted;
    SelectionSummary::Figures m_figures;
};

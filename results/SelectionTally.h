#pragma once

#include "results/SelectionSummary.h"

class CFileInfo;

// The running figures of the result tree's check boxes: the checked files and
// their bytes, and what the groups would free. The tree counts each file as
// its box changes, so keeping the figures current costs in proportion to the
// rows a change touches. Knows records only, never rows.
class SelectionTally
{
public:
    const SelectionSummary::Figures& figures() const { return m_figures; }

    // A file became checked (bChecked) or stopped being checked.
    void count(const CFileInfo& info, bool bChecked);
    // Freeable bytes are kept per group by the tree, which knows the groups.
    void addFreeable(qint64 iBytes) { m_figures.iFreeable += iBytes; }
    void reset() { m_figures = SelectionSummary::Figures(); }

private:
    SelectionSummary::Figures m_figures;
};

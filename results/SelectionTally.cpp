#include "results/SelectionTally.h"

#include "engine/CFileInfo.h"

void SelectionTally::note(const CFileInfo* pFileInfo, bool bChecked)
{
    if (bChecked == m_counted.contains(pFileInfo))
        return;
    if (bChecked) {
        m_counted.insert(pFileInfo);
        ++m_figures.iFiles;
        m_figures.iBytes += pFileInfo->FileSize;
    } else {
        m_counted.remove(pFileInfo);
        --m_figures.iFiles;
        m_figures.iBytes -= pFileInfo->FileSize;
    }
}

void SelectionTally::forget(const CFileInfo* pFileInfo)
{
    note(pFileInfo, false);
}

void SelectionTally::reset()
{
    m_counted.clear();
    m_figures = SelectionSummary::Figures();
}

/*
 * Adds or takes away one file's count and bytes; iFreeable stays untouched.
 */
#include "results/SelectionTally.h"

#include "engine/CFileInfo.h"

void SelectionTally::count(const CFileInfo& info, bool bChecked)
{
    const int sign = bChecked ? 1 : -1;
    m_figures.iFiles += sign;
    m_figures.iBytes += sign * info.FileSize;
}

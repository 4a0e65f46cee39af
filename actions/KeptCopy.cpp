#include "actions/KeptCopy.h"

#include "actions/FileOperation.h"
#include "engine/CFileInfo.h"

KeptCopy::KeptCopy(const QList<const CFileInfo*>& lstKept, const QList<const CFileInfo*>& lstRemoved)
    : m_lstKept(lstKept)
{
    m_setRemoved.reserve(lstRemoved.size());
    for (const CFileInfo* removed : lstRemoved)
        m_setRemoved.insert(FileIdentity::entryOf(filePathOf(*removed)));
}

bool KeptCopy::confirm()
{
    for (; m_iCurrent < m_lstKept.size(); ++m_iCurrent) {
        if (stands(*m_lstKept.at(m_iCurrent)))
            return true;
    }
    return false;
}

bool KeptCopy::stands(const CFileInfo& kept) const
{
    return unchangedSinceSearch(kept) && !m_setRemoved.contains(FileIdentity::targetEntryOf(filePathOf(kept)));
}

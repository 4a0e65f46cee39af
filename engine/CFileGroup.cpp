/*
 * Gathers records in a current group, closed by each record that differs from the one before; the
 * last group needs a finish() from the caller.
 */
#include "engine/CFileGroup.h"

#include "engine/CFileInfo.h"

CFileGroup::CFileGroup()
    : m_current(new Group)
{
}

CFileGroup::~CFileGroup()
{
    qDeleteAll(*m_current);
    delete m_current;
    for (Group* group : qAsConst(m_groups)) {
        qDeleteAll(*group);
        delete group;
    }
}

void CFileGroup::add(CFileInfo* pFileInfo, bool bSameAsPrevious)
{
    if (!bSameAsPrevious)
        finish();
    m_current->append(pFileInfo);
}

void CFileGroup::finish()
{
    if (m_current->size() >= 2) {
        m_groups.append(m_current);
        m_current = new Group;
    } else if (m_current->size() == 1) {
        // Only the record goes; the emptied list takes the next run.
        delete m_current->takeFirst();
    }
}

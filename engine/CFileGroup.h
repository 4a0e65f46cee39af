#pragma once

#include <QList>

class CFileInfo;

// Cuts a stream of records, added in sorted order, into duplicate groups.
// Owns every record it receives; lone records are deleted when their run closes.
class CFileGroup
{
public:
    using Group = QList<CFileInfo*>;

    CFileGroup();
    CFileGroup(const CFileGroup&) = delete;
    CFileGroup& operator=(const CFileGroup&) = delete;
    virtual ~CFileGroup();

    void add(CFileInfo* pFileInfo, bool bSameAsPrevious);
    void finish();
    const QList<Group*>& groups() const { return m_groups; }

private:
    QList<Group*> m_groups;
    Group* m_current;
};

#pragma once

#include <QString>
#include <QStringList>

#include "shell/CCfg.h"

// What the chosen criteria make of a search: the key columns of a row, the
// sort clause that brings equal keys together, and the captions that name them.
class Criteria
{
public:
    Criteria() = default;
    explicit Criteria(const CCfg& cfg);

    // The settings' flags alone.
    static CCfg flagsOnly(bool bFileTypeIsSame, bool bFileNameIsSame, bool bFileSizeIsSame,
                          bool bCreationTimeIsSame, bool bLastAccessTimeIsSame, bool bLastWriteTimeIsSame,
                          bool bPartContentIsSame, bool bFullContentIsSame);
    // Appends the key columns of the set flags; gives their number.
    static int appendColumns(QStringList& lstColumn, const CCfg& cfg);
    // The sort clause without its keywords; empty when no flag is set.
    static QString orderByOf(const CCfg& cfg);
    // The label of a column in a group's caption; empty for a name that is no column.
    static QString caption(const QString& strColumn);

    const QStringList& columns() const { return m_lstColumn; }
    const QString& orderBy() const { return m_strOrderBy; }
    // The sorted SELECT of a working table, or empty when there is nothing to sort by.
    QString sortedQuery(const char* pSelect) const;

private:
    QStringList m_lstColumn;
    QString m_strOrderBy;
};

/*
 * Turns the flags of a CCfg into the parts of a grouping query: key columns, sort clause and
 * column labels. One static table pairs a flag with its column and its sort fragment, and
 * appendColumns and orderByOf both walk it, so key and sort order agree. The constructor keeps
 * both results, and sortedQuery later puts the stored clause behind a caller's SELECT.
 */
#include "engine/Criteria.h"

#include <QCoreApplication>
#include <QHash>

namespace {
struct CriterionColumn
{
    // A pointer to member: cfg.*c.flag reads this flag from the CCfg at hand, so the loops need no
    // branch per criterion.
    bool CCfg::*flag;
    const char* column;
    const char* orderBy;
};

// The fixed order in which criteria build the sort clause, the key and the caption.
const CriterionColumn kCriteria[] = {
    {&CCfg::bFileSizeIsSame, "FileSize", " [FileSize] ASC, "},
    {&CCfg::bFileTypeIsSame, "FileType", " [FileType] ASC, "},
    {&CCfg::bFileNameIsSame, "FileName", " [FileName] ASC, "},
    {&CCfg::bFullContentIsSame, "FullMD5", " [FullMD5] ASC, "},
    {&CCfg::bPartContentIsSame, "PartMD5", " [PartMD5] ASC, "},
    {&CCfg::bCreationTimeIsSame, "CreationTime", " [CreationTime] ASC, "},
    {&CCfg::bLastAccessTimeIsSame, "LastAccessTime", " [LastAccessTime] ASC, "},
    {&CCfg::bLastWriteTimeIsSame, "LastWriteTime", " [LastWriteTime] ASC, "},
};
}

Criteria::Criteria(const CCfg& cfg)
    : m_strOrderBy(orderByOf(cfg))
{
    appendColumns(m_lstColumn, cfg);
}

CCfg Criteria::flagsOnly(bool bFileTypeIsSame, bool bFileNameIsSame, bool bFileSizeIsSame,
                         bool bCreationTimeIsSame, bool bLastAccessTimeIsSame, bool bLastWriteTimeIsSame,
                         bool bPartContentIsSame, bool bFullContentIsSame)
{
    // Fields without a parameter keep what CCfg itself gives them. The eight bools come in another
    // order than the table's, and a swapped pair would still compile.
    CCfg cfg;
    cfg.bFileTypeIsSame = bFileTypeIsSame;
    cfg.bFileNameIsSame = bFileNameIsSame;
    cfg.bFileSizeIsSame = bFileSizeIsSame;
    cfg.bCreationTimeIsSame = bCreationTimeIsSame;
    cfg.bLastAccessTimeIsSame = bLastAccessTimeIsSame;
    cfg.bLastWriteTimeIsSame = bLastWriteTimeIsSame;
    cfg.bPartContentIsSame = bPartContentIsSame;
    cfg.bFullContentIsSame = bFullContentIsSame;
    return cfg;
}

int Criteria::appendColumns(QStringList& lstColumn, const CCfg& cfg)
{
    for (const CriterionColumn& c : kCriteria) {
        if (cfg.*c.flag)
            lstColumn.append(QLatin1String(c.column));
    }
    // Counts the whole list: one entry there before and two set flags give 3.
    return lstColumn.size();
}

QString Criteria::orderByOf(const CCfg& cfg)
{
    QString clause;
    for (const CriterionColumn& c : kCriteria) {
        if (cfg.*c.flag)
            clause += QLatin1String(c.orderBy);
    }
    // SQL rejects a comma at the end of the clause, so the last fragment's must go: " [FileSize]
    // ASC, " becomes "[FileSize] ASC". Commas between fragments stay.
    int first = 0;
    int last = clause.size();
    auto isTrimmed = [](QChar ch) { return ch == QLatin1Char(',') || ch == QLatin1Char(' '); };
    while (first < last && isTrimmed(clause.at(first)))
        ++first;
    while (last > first && isTrimmed(clause.at(last - 1)))
        --last;
    return clause.mid(first, last - first);
}

QString Criteria::caption(const QString& strColumn)
{
    // Built on the first call, so the labels keep the language in force then. Both MD5 columns
    // share one label.
    static const QHash<QString, QString> captions = {
        {QStringLiteral("FileSize"), QCoreApplication::translate("MainWindow", "文件大小")},
        {QStringLiteral("FileType"), QCoreApplication::translate("MainWindow", "文件类型")},
        {QStringLiteral("FileName"), QCoreApplication::translate("MainWindow", "文件名称")},
        {QStringLiteral("FullMD5"), QCoreApplication::translate("MainWindow", "文件MD5")},
        {QStringLiteral("PartMD5"), QCoreApplication::translate("MainWindow", "文件MD5")},
        {QStringLiteral("CreationTime"), QCoreApplication::translate("MainWindow", "创建时间")},
        {QStringLiteral("LastAccessTime"), QCoreApplication::translate("MainWindow", "访问时间")},
        {QStringLiteral("LastWriteTime"), QCoreApplication::translate("MainWindow", "修改时间")},
        {QStringLiteral("FilePath"), QCoreApplication::translate("MainWindow", "文件路径")},
    };
    return captions.value(strColumn);
}

QString Criteria::sortedQuery(const char* pSelect) const
{
    if (m_lstColumn.isEmpty() || m_strOrderBy.isEmpty())
        return QString();
    // pSelect must not bring an ORDER BY of its own.
    return QLatin1String(pSelect) + QLatin1String(" ORDER BY ") + m_strOrderBy;
}

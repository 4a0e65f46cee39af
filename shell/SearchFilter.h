#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

// What a search leaves out besides hidden entries: files smaller than a size,
// files and folders whose names match a wildcard, and files whose type is not
// among those listed. Kept in the settings file under [Filter] beside the
// search's criteria while a rule is set, and read from there by the search,
// like them.
class SearchFilter
{
public:
    // An empty name means the settings file.
    void load(const QString& strFile = QString());
    // Writes the rules that are set and removes the keys of those that are not.
    bool save(const QString& strFile = QString()) const;

    // Whether any rule is set; without one, every search is as without a filter.
    bool isActive() const;
    // The rules, one a line, as the filter button's tooltip lists them.
    QStringList ruleTexts() const;

    // Builds the matchers; done once before a search asks what to leave out.
    void prepare();
    // A folder below a listed folder whose name matches a pattern is not entered.
    bool excludesFolder(const QString& strName) const;
    // The file as the scan would record it: its name, its type and its size.
    bool excludesFile(const QString& strName, const QString& strType, qint64 iSize) const;

    // The exclusion patterns from the dialog's text, one a line, trimmed, without empty lines.
    static QStringList patternsOf(const QString& strText);
    // The types from the dialog's text: split on commas (also full-width), enumeration commas and
    // spaces, trimmed, without a leading dot.
    static QStringList typesOf(const QString& strText);

    qint64 iMinSize = 0;
    QStringList lstExclude;
    QStringList lstInclude;

private:
    bool matchesExcluded(const QString& strName) const;

    QVector<QRegularExpression> m_excluded;
    QStringList m_included;
};

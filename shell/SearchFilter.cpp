/*
 * Keeps the rules for what a search leaves out in an INI file and tests names, types and sizes
 * against them. load() and save() move the three public rule fields between the object and the
 * file. prepare() turns the two lists into the private matchers that excludesFolder() and
 * excludesFile() consult, so a list changed later has no effect until it runs again. The minimum
 * size is read directly and needs no preparing.
 */
#include "shell/SearchFilter.h"

#include <QCoreApplication>
#include <QSettings>

#include "shell/CCfg.h"

namespace {
const QString kMinSize = QStringLiteral("Filter/MinSize");
const QString kExclude = QStringLiteral("Filter/Exclude");
const QString kInclude = QStringLiteral("Filter/Include");
constexpr qint64 kBytesPerKb = 1024;

// A rule that is not set has no key: a filter without rules leaves no [Filter]
// section, and one cleared in the dialog does not come back at the next start.
void writeOrRemove(QSettings& settings, const QString& strKey, bool bSet, const QVariant& value)
{
    if (bSet)
        settings.setValue(strKey, value);
    else
        settings.remove(strKey);
}
}

// Starts from a blank filter, so an unusable file leaves no rules set. The reset also drops the
// matchers: call prepare() again after loading.
void SearchFilter::load(const QString& strFile)
{
    *this = SearchFilter();
    if (!CCfg::isUsable(strFile))
        return;
    const QSettings settings(CCfg::fileName(strFile), QSettings::IniFormat);
    // A negative number or text that is not a number ends up as 0, which means no size rule.
    iMinSize = qMax<qint64>(0, settings.value(kMinSize, 0).toLongLong());
    lstExclude = settings.value(kExclude).toStringList();
    lstInclude = settings.value(kInclude).toStringList();
}

bool SearchFilter::save(const QString& strFile) const
{
    if (!CCfg::isUsable(strFile))
        return false;
    QSettings settings(CCfg::fileName(strFile), QSettings::IniFormat);
    writeOrRemove(settings, kMinSize, iMinSize > 0, iMinSize);
    writeOrRemove(settings, kExclude, !lstExclude.isEmpty(), lstExclude);
    writeOrRemove(settings, kInclude, !lstInclude.isEmpty(), lstInclude);
    // Writes the keys out now rather than later, so that status() can report a file that could not
    // be accessed.
    settings.sync();
    return settings.status() != QSettings::AccessError;
}

bool SearchFilter::isActive() const
{
    return iMinSize > 0 || !lstExclude.isEmpty() || !lstInclude.isEmpty();
}

// With 1024 bytes to a KB, a minimum of 2048 is shown as 2 KB, but 1500 as 1500 bytes.
QStringList SearchFilter::ruleTexts() const
{
    const QString separator = QStringLiteral("、");
    QStringList rules;
    // A size written by hand need not be whole kilobytes; it is then shown as it is kept.
    if (iMinSize > 0 && iMinSize % kBytesPerKb == 0)
        rules << QCoreApplication::translate("MainWindow", "忽略小于 %1 KB").arg(iMinSize / kBytesPerKb);
    else if (iMinSize > 0)
        rules << QCoreApplication::translate("MainWindow", "忽略小于 %1 字节").arg(iMinSize);
    if (!lstExclude.isEmpty())
        rules << QCoreApplication::translate("MainWindow", "排除：%1").arg(lstExclude.join(separator));
    if (!lstInclude.isEmpty())
        rules << QCoreApplication::translate("MainWindow", "只查找：%1").arg(lstInclude.join(separator));
    return rules;
}

void SearchFilter::prepare()
{
    m_excluded.clear();
    for (const QString& pattern : qAsConst(lstExclude)) {
        // The converted expression is anchored to the whole name: *.tmp matches a.TMP but not
        // a.tmp.bak.
        m_excluded.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                             QRegularExpression::CaseInsensitiveOption));
        m_excluded.last().optimize();
    }
    m_included.clear();
    for (const QString& type : qAsConst(lstInclude))
        m_included << type.toCaseFolded();
}

bool SearchFilter::matchesExcluded(const QString& strName) const
{
    for (const QRegularExpression& pattern : m_excluded) {
        if (pattern.match(strName).hasMatch())
            return true;
    }
    return false;
}

bool SearchFilter::excludesFolder(const QString& strName) const
{
    return !m_excluded.isEmpty() && matchesExcluded(strName);
}

bool SearchFilter::excludesFile(const QString& strName, const QString& strType, qint64 iSize) const
{
    // The limit itself passes: with a minimum of 1024, a file of 1023 bytes is left out and one of
    // 1024 is kept.
    if (iSize < iMinSize)
        return true;
    // Both sides are case-folded, so JPG matches jpg. A listed type does not settle it: the name
    // must still pass the exclusion patterns.
    if (!m_included.isEmpty() && !m_included.contains(strType.toCaseFolded()))
        return true;
    return !m_excluded.isEmpty() && matchesExcluded(strName);
}

QStringList SearchFilter::patternsOf(const QString& strText)
{
    QStringList patterns;
    for (const QString& line : strText.split(QLatin1Char('\n'))) {
        // Trimming also takes the carriage return of a CRLF line; spaces inside a pattern stay.
        const QString pattern = line.trimmed();
        if (!pattern.isEmpty())
            patterns << pattern;
    }
    return patterns;
}

QStringList SearchFilter::typesOf(const QString& strText)
{
    static const QRegularExpression separators(QStringLiteral("[,\\x{FF0C}\\x{3001} ]"));
    QStringList types;
    // ".jpg, png" splits into ".jpg", an empty part and "png", and gives jpg and png.
    for (const QString& part : strText.split(separators)) {
        QString type = part.trimmed();
        if (type.startsWith(QLatin1Char('.')))
            type.remove(0, 1);
        if (!type.isEmpty())
            types << type;
    }
    return types;
}

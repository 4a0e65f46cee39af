/*
 * Turns the checked files' figures into the text of the selection line and works out what one
 * group would free. selectionText passes both byte totals through formatSize, which picks the
 * unit.
 */
#include "results/SelectionSummary.h"

#include <algorithm>

#include <QCoreApplication>

namespace SelectionSummary {

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("SelectionSummary", text);
}
}

QString formatSize(qint64 iBytes)
{
    const double kb = 1024.0;
    // A few bytes read as bytes: "0.1 KB" says less than "100 B".
    if (iBytes < 1024)
        return QStringLiteral("%1 B").arg(iBytes);
    // The unit is chosen before rounding, so 1048575 bytes read as 1024.0 KB, not 1.0 MB.
    if (iBytes < kb * kb)
        return QStringLiteral("%1 KB").arg(iBytes / kb, 0, 'f', 1);
    if (iBytes < kb * kb * kb)
        return QStringLiteral("%1 MB").arg(iBytes / (kb * kb), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(iBytes / (kb * kb * kb), 0, 'f', 1);
}

qint64 freeableOf(const QVector<qint64>& sizes)
{
    if (sizes.isEmpty())
        return 0;
    qint64 total = 0;
    for (const qint64 size : sizes)
        total += size;
    // Sizes 5, 5 and 8 give 18 - 8 = 10; a single file gives 0.
    return total - *std::max_element(sizes.cbegin(), sizes.cend());
}

QString selectionText(const Figures& figures)
{
    return tr("已选中 %1 个文件，共 %2；可释放 %3")
        .arg(figures.iFiles)
        .arg(formatSize(figures.iBytes), formatSize(figures.iFreeable));
}

}

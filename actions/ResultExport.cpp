/*
 * Flattens the result tree into one in-memory text and hands the finished bytes to ExportFile,
 * whose outcome goes back unchanged.
 */
#include "actions/ResultExport.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "results/ResultTree.h"

namespace ResultExport {

QByteArray text(const QTreeWidget* tree, int iWantedState)
{
    QString text;
    const QTreeWidgetItem* header = tree->headerItem();
    for (int column = 0; column < header->columnCount(); ++column)
        text += header->text(column) + QLatin1Char('\t');
    // The iterator wants a non-const tree but only reads it here.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it) {
        const QTreeWidgetItem* item = *it;
        // Each row is judged by its own state, whatever its parent's. When 2 (checked) is wanted,
        // a partly checked parent with state 1 is skipped while its checked children are still
        // written.
        if (iWantedState >= 0 && item->checkState(ResultTree::CheckColumn) != iWantedState)
            continue;
        // The break comes before a row, so the text ends with a TAB and no line break.
        text += QLatin1String("\r\n");
        for (int column = 0; column < tree->columnCount(); ++column)
            text += item->text(column) + QLatin1Char('\t');
    }
    return text.toUtf8();
}

ExportFile::Outcome write(const QString& strFile, const QTreeWidget* tree, int iWantedState)
{
    return ExportFile::write(strFile, text(tree, iWantedState));
}

}

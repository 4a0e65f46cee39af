// Export of the result tree as tab-separated UTF-8 text.
#include "shell/MainWindow.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "shell/ui_MainWindow.h"

// Builds the text from the header and the rows at every level, groups and files alike. A negative
// iWantedState takes every row. Each cell is followed by a tab, the last one too: headers A, B and
// a row 1, 2 give "A TAB B TAB CRLF 1 TAB 2 TAB".
QByteArray MainWindow::exportText(const QTreeWidget* tree, int iWantedState)
{
    QString text;
    const QTreeWidgetItem* header = tree->headerItem();
    for (int column = 0; column < header->columnCount(); ++column)
        text += header->text(column) + QLatin1Char('\t');
    // The iterator wants a non-const tree but only reads it here.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it) {
        const QTreeWidgetItem* item = *it;
        // A partly checked row matches neither Checked nor Unchecked, so only the export of all
        // rows includes it.
        if (iWantedState >= 0 && item->checkState(0) != iWantedState)
            continue;
        // The break comes before each row, so the text does not end with one.
        text += QLatin1String("\r\n");
        for (int column = 0; column < tree->columnCount(); ++column)
            text += item->text(column) + QLatin1Char('\t');
    }
    return text.toUtf8();
}

// False means the file could not be opened, and then *pbComplete is left untouched. A write that
// falls short still returns true and is told only through pbComplete, which may be null.
bool MainWindow::writeExport(const QString& strFile, const QTreeWidget* tree, int iWantedState, bool* pbComplete)
{
    QFile file(strFile);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    const QByteArray bytes = exportText(tree, iWantedState);
    // Buffered bytes reach the disk only on flush: a full device shows up there.
    const bool complete = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (pbComplete)
        *pbComplete = complete;
    return true;
}

void MainWindow::exportResultList(QWidget* parent, const QTreeWidget* tree, int iWantedState)
{
    const QString name = QFileDialog::getSaveFileName(nullptr, tr("请选择保存的文件"), QString(), QString());
    if (name.isEmpty())
        return;
    bool complete = true;
    if (writeExport(name, tree, iWantedState, &complete) && !complete)
        QMessageBox::information(parent, tr("提示"), tr("导出到文件失败，数据没保存完整！"));
}

void MainWindow::on_muExportChecked_clicked()
{
    exportResultList(this, ui->twDupFile, Qt::Checked);
}

void MainWindow::on_muExportUnchecked_clicked()
{
    exportResultList(this, ui->twDupFile, Qt::Unchecked);
}

void MainWindow::on_muExportAll_clicked()
{
    exportResultList(this, ui->twDupFile, -1);
}

// The window's side of the result tree and of the selection commands.
#include "shell/MainWindow.h"

#include <QTreeWidget>

#include "engine/CFileInfo.h"
#include "results/ResultTree.h"
#include "shell/ui_MainWindow.h"

void MainWindow::handleFindGroup(QString strGroup)
{
    m_pCurGroupItem = ResultTree(ui->twDupFile).addGroup(strGroup);
}

void MainWindow::handleFindItem(CFileInfo* pFileInfo)
{
    if (!m_pCurGroupItem)
        return;
    addFileItem(pFileInfo, m_pCurGroupItem);
}

QTreeWidgetItem* MainWindow::addFileItem(CFileInfo* pFileInfo, QTreeWidgetItem* pGroupItem)
{
    return ResultTree::addFileItem(pFileInfo, pGroupItem);
}

void MainWindow::on_twDupFile_itemChanged(QTreeWidgetItem* item, int column)
{
    if (!item || column < 0)
        return;
    ResultTree(ui->twDupFile).applyCheckChange(item);
}

void MainWindow::setChildrenCheck(QTreeWidgetItem* item, bool bChecked)
{
    ResultTree(item->treeWidget()).setChildrenCheck(item, bChecked);
}

void MainWindow::updateParentCheck(QTreeWidgetItem* item)
{
    ResultTree(item->treeWidget()).updateParentCheck(item);
}

void MainWindow::selectByTime(QTreeWidget* tree, bool bNewest, const QString& strKey)
{
    ResultTree(tree).selectByTime(bNewest, strKey);
}

void MainWindow::on_muSelNewCreateFile_clicked()
{
    selectByTime(ui->twDupFile, true, QStringLiteral("CreationTime"));
}

void MainWindow::on_muSelOldCreateFile_clicked()
{
    selectByTime(ui->twDupFile, false, QStringLiteral("CreationTime"));
}

void MainWindow::on_muSelNewWriteFile_clicked()
{
    selectByTime(ui->twDupFile, true, QStringLiteral("LastWriteTime"));
}

void MainWindow::on_muSelOldWriteFile_clicked()
{
    selectByTime(ui->twDupFile, false, QStringLiteral("LastWriteTime"));
}

void MainWindow::on_muSelAllFile_clicked()
{
    ResultTree(ui->twDupFile).setAllChecks(Qt::Checked);
}

void MainWindow::on_muSelNoneFile_clicked()
{
    ResultTree(ui->twDupFile).setAllChecks(Qt::Unchecked);
}

void MainWindow::on_muSelKeepFolder_clicked()
{
    const CFileInfo* info = ResultTree::fileInfoOf(ui->twDupFile->currentItem());
    if (info)
        ResultTree(ui->twDupFile).keepFolder(info->FilePath);
}

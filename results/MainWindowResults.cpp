// The window's side of the result tree and of the selection commands.
#include "shell/MainWindow.h"

#include "engine/CFileInfo.h"
#include "results/ResultTree.h"

void MainWindow::handleFindGroup(QString strGroup)
{
    m_pResults->addGroup(strGroup);
}

// The row stores this pointer, not a copy, so the record must outlive the row. A file that arrives
// before any group is dropped.
void MainWindow::handleFindItem(CFileInfo* pFileInfo)
{
    m_pResults->addFile(pFileInfo);
}

QTreeWidgetItem* MainWindow::addFileItem(CFileInfo* pFileInfo, QTreeWidgetItem* pGroupItem)
{
    return ResultTree::addFileItem(pFileInfo, pGroupItem);
}

// The tree's signals are blocked while applyCheckChange spreads the state, so the changes it makes
// do not re-enter this slot.
void MainWindow::on_twDupFile_itemChanged(QTreeWidgetItem* item, int column)
{
    if (!item || column < 0)
        return;
    m_pResults->applyCheckChange(item);
}

// The static helper blocks no signals itself, so changing items that are in the tree can emit
// itemChanged.
void MainWindow::setChildrenCheck(QTreeWidgetItem* item, bool bChecked)
{
    ResultTree::setChildrenCheck(item, bChecked);
}

void MainWindow::updateParentCheck(QTreeWidgetItem* item)
{
    ResultTree::updateParentCheck(item);
}

void MainWindow::selectByTime(ResultTree& results, bool bNewest, const QString& strKey)
{
    results.selectByTime(bNewest, strKey);
}

void MainWindow::on_muSelNewCreateFile_clicked()
{
    selectByTime(*m_pResults, true, QStringLiteral("CreationTime"));
}

void MainWindow::on_muSelOldCreateFile_clicked()
{
    selectByTime(*m_pResults, false, QStringLiteral("CreationTime"));
}

void MainWindow::on_muSelNewWriteFile_clicked()
{
    selectByTime(*m_pResults, true, QStringLiteral("LastWriteTime"));
}

void MainWindow::on_muSelOldWriteFile_clicked()
{
    selectByTime(*m_pResults, false, QStringLiteral("LastWriteTime"));
}

void MainWindow::on_muSelAllFile_clicked()
{
    // Group rows are set along with their files, so no group state has to be recomputed.
    m_pResults->setAllChecks(Qt::Checked);
}

void MainWindow::on_muSelNoneFile_clicked()
{
    m_pResults->setAllChecks(Qt::Unchecked);
}

// With a group row current, or no row at all, currentFile gives null and no check changes.
void MainWindow::on_muSelKeepFolder_clicked()
{
    if (const CFileInfo* info = m_pResults->currentFile())
        m_pResults->keepFolder(info->folderBytes());
}

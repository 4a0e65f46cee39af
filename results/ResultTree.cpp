// Filling the result tree: one item per group, one child per file.
#include "shell/MainWindow.h"

#include <QTreeWidget>

#include "engine/CFileInfo.h"
#include "shell/ui_MainWindow.h"

void MainWindow::handleFindGroup(QString strGroup)
{
    auto* item = new QTreeWidgetItem;
    item->setCheckState(0, Qt::Unchecked);
    item->setText(0, strGroup);
    ui->twDupFile->addTopLevelItem(item);
    m_pCurGroupItem = item;
}

void MainWindow::handleFindItem(CFileInfo* pFileInfo)
{
    if (!m_pCurGroupItem)
        return;
    addFileItem(pFileInfo, m_pCurGroupItem);
}

QTreeWidgetItem* MainWindow::addFileItem(CFileInfo* pFileInfo, QTreeWidgetItem* pGroupItem)
{
    // Everything is set before the item enters the tree, so no itemChanged fires.
    auto* item = new QTreeWidgetItem;
    item->setCheckState(0, Qt::Unchecked);
    item->setText(0, pFileInfo->FilePath);
    item->setText(1, pFileInfo->FileName);
    item->setText(2, QString::number(pFileInfo->FileSize));
    item->setText(3, pFileInfo->FileType);
    item->setText(4, pFileInfo->CreationTime);
    item->setText(5, pFileInfo->LastWriteTime);
    item->setText(6, pFileInfo->FullMD5);
    item->setData(0, FileInfoRole, QVariant::fromValue(pFileInfo));
    pGroupItem->addChild(item);
    return item;
}

CFileInfo* MainWindow::fileInfoOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, FileInfoRole).value<CFileInfo*>() : nullptr;
}

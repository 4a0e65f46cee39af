// Moving, copying, trashing and deleting the checked files.
#include "shell/MainWindow.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSet>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "actions/Desktop.h"
#include "actions/FileMove.h"
#include "engine/CFileInfo.h"
#include "shell/ui_MainWindow.h"

namespace {
QString sourcePath(const CFileInfo* info)
{
    return info->FilePath + QLatin1Char('/') + info->FileName;
}

// A file that changed since the search is no longer known to be a duplicate.
bool unchangedSinceSearch(const CFileInfo* info)
{
    const QFileInfo current(sourcePath(info));
    return current.exists() && current.isFile() && current.size() == info->FileSize
        && CFileInfo::timeText(current.lastModified()) == info->LastWriteTime;
}

bool applyAction(MainWindow::FileAction action, const CFileInfo* info, const QString& strTargetPath)
{
    const QString source = sourcePath(info);
    switch (action) {
    case MainWindow::FileAction::Move:
        return moveFile(source, strTargetPath + QLatin1Char('/') + info->FileName);
    case MainWindow::FileAction::Copy:
        return QFile::copy(source, strTargetPath + QLatin1Char('/') + info->FileName);
    case MainWindow::FileAction::Trash:
        return unchangedSinceSearch(info) && QFile::moveToTrash(source);
    case MainWindow::FileAction::Delete:
        return unchangedSinceSearch(info) && !Desktop::isReadOnly(source) && QFile::remove(source);
    }
    return false;
}

// Takes the handled items out of the tree, rebuilding each touched group once
// rather than removing its children one by one. The items that stay keep
// their selection and the current item, which the open buttons act on.
void removeItems(QTreeWidget* tree, const QList<QTreeWidgetItem*>& handled)
{
    const QSet<QTreeWidgetItem*> gone(handled.cbegin(), handled.cend());
    QTreeWidgetItem* current = tree->currentItem();
    QList<QTreeWidgetItem*> selected = tree->selectedItems();

    QSet<QTreeWidgetItem*> touched;
    QList<QTreeWidgetItem*> parents;
    for (QTreeWidgetItem* item : handled) {
        QTreeWidgetItem* parent = item->parent();
        if (!parent) {
            delete tree->takeTopLevelItem(tree->indexOfTopLevelItem(item));
        } else if (!touched.contains(parent)) {
            touched.insert(parent);
            parents.append(parent);
        }
    }
    for (QTreeWidgetItem* parent : qAsConst(parents)) {
        QList<QTreeWidgetItem*> kept;
        for (QTreeWidgetItem* child : parent->takeChildren()) {
            if (gone.contains(child))
                delete child;
            else
                kept.append(child);
        }
        parent->addChildren(kept);
    }

    // Taking rows out moved the current item, and with it the selection, elsewhere.
    tree->clearSelection();
    if (current && !gone.contains(current))
        tree->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : qAsConst(selected)) {
        if (!gone.contains(item))
            item->setSelected(true);
    }
}
}

void MainWindow::processCheckedFiles(QTreeWidget* tree, FileAction action, const QString& strTargetPath)
{
    // The walk sees the tree as it is now, in tree order; a failed operation
    // leaves its item checked, and group states are left as they are.
    QList<QTreeWidgetItem*> handled;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem* item = *it;
        if (item->checkState(0) == Qt::Unchecked)
            continue;
        const CFileInfo* info = fileInfoOf(item);
        if (info && applyAction(action, info, strTargetPath))
            handled.append(item);
    }
    removeItems(tree, handled);
}

QString MainWindow::askTargetFolder(const QString& strCaption)
{
    return QFileDialog::getExistingDirectory(this, strCaption, QString(), QFileDialog::ShowDirsOnly);
}

void MainWindow::on_muMoveSelToPath_clicked()
{
    const QString folder = askTargetFolder(tr("请选择文件移动的目标目录"));
    if (!folder.isEmpty())
        processCheckedFiles(ui->twDupFile, FileAction::Move, folder);
}

void MainWindow::on_muCopySelToPath_clicked()
{
    const QString folder = askTargetFolder(tr("请选择文件复制的目标目录"));
    if (!folder.isEmpty())
        processCheckedFiles(ui->twDupFile, FileAction::Copy, folder);
}

void MainWindow::on_muMoveSelToRecycle_clicked()
{
    actOnCheckedFiles(FileAction::Trash);
}

void MainWindow::on_muDelSelFile_clicked()
{
    actOnCheckedFiles(FileAction::Delete);
}

void MainWindow::actOnCheckedFiles(FileAction action)
{
    QString question = action == FileAction::Delete ? tr("你确认要直接删除选中的文件吗？文件删除后无法找回。")
                                                    : tr("你确认要选中的文件删除到回收站吗？");
    // Removing every copy of a group leaves no copy at all: say so before asking.
    const int emptied = countFullyCheckedGroups(ui->twDupFile);
    if (emptied > 0)
        question += QLatin1Char('\n') + tr("注意：有 %1 个重复文件组的全部文件都已选中，这些组将不保留任何一份。").arg(emptied);
    if (confirm(question))
        processCheckedFiles(ui->twDupFile, action, QString());
}

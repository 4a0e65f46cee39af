// Check states of the result tree and the selection commands.
//
// A group's state follows its files: Checked when all are, Unchecked when
// none is, PartiallyChecked otherwise. Changes are applied quietly and each
// group is recomputed once, so large groups cost linear time instead of one
// recomputation per file.
#include "shell/MainWindow.h"

#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "engine/CFileInfo.h"
#include "shell/ui_MainWindow.h"

namespace {
Qt::CheckState groupState(const QTreeWidgetItem* group)
{
    bool anyChecked = false;
    bool anyUnchecked = false;
    for (int i = 0; i < group->childCount(); ++i) {
        switch (group->child(i)->checkState(0)) {
        case Qt::PartiallyChecked:
            return Qt::PartiallyChecked;
        case Qt::Unchecked:
            anyUnchecked = true;
            break;
        default:
            anyChecked = true;
            break;
        }
        if (anyChecked && anyUnchecked)
            return Qt::PartiallyChecked;
    }
    return anyUnchecked ? Qt::Unchecked : Qt::Checked;
}

// Applies many check changes quietly: no itemChanged per item (the caller
// keeps groups consistent itself) and no per-item model notification, whose
// view bookkeeping makes large groups slow. Check boxes are painted straight
// from the items, so one repaint at the end shows every change.
class QuietChecks
{
public:
    explicit QuietChecks(QTreeWidget* tree)
        : m_tree(tree)
        , m_treeBlocker(tree)
        , m_modelBlocker(tree->model())
    {
    }

    ~QuietChecks()
    {
        m_tree->viewport()->update();
    }

private:
    QTreeWidget* m_tree;
    QSignalBlocker m_treeBlocker;
    QSignalBlocker m_modelBlocker;
};

// Sets a state and tells whether it changed.
bool setState(QTreeWidgetItem* item, Qt::CheckState state)
{
    if (item->checkState(0) == state)
        return false;
    item->setCheckState(0, state);
    return true;
}
}

void MainWindow::on_twDupFile_itemChanged(QTreeWidgetItem* item, int column)
{
    if (!item || column < 0)
        return;
    const Qt::CheckState state = item->checkState(0);
    const QuietChecks quiet(ui->twDupFile);
    if (state != Qt::PartiallyChecked)
        setChildrenCheck(item, state == Qt::Checked);
    updateParentCheck(item);
}

void MainWindow::setChildrenCheck(QTreeWidgetItem* item, bool bChecked)
{
    for (int i = 0; i < item->childCount(); ++i)
        setChildrenCheck(item->child(i), bChecked);
    setState(item, bChecked ? Qt::Checked : Qt::Unchecked);
}

void MainWindow::updateParentCheck(QTreeWidgetItem* item)
{
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
        setState(parent, groupState(parent));
}

void MainWindow::selectByTime(QTreeWidget* tree, bool bNewest, const QString& strKey)
{
    const QuietChecks quiet(tree);
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        QString best;
        QTreeWidgetItem* kept = nullptr;
        bool changed = false;
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* child = group->child(i);
            const CFileInfo* info = fileInfoOf(child);
            if (!info)
                continue;
            const QString value = info->value(strKey);
            if (best.isEmpty()) {
                best = value;
                kept = child;
                continue;
            }
            // Text order of "yyyy-MM-dd hh:mm:ss" is time order.
            const bool later = best < value;
            const bool loses = bNewest ? later : !later;
            if (loses) {
                changed |= setState(child, Qt::Checked);
            } else {
                changed |= setState(kept, Qt::Checked);
                best = value;
                kept = child;
            }
        }
        if (kept)
            changed |= setState(kept, Qt::Unchecked);
        // A group whose files did not change keeps its state, as it would by propagation.
        if (changed)
            setState(group, groupState(group));
    }
}

void MainWindow::setAllChecks(QTreeWidget* tree, Qt::CheckState state)
{
    const QuietChecks quiet(tree);
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        setState(*it, state);
}

int MainWindow::countFullyCheckedGroups(const QTreeWidget* tree)
{
    int count = 0;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tree->topLevelItem(g);
        if (group->childCount() > 0 && groupState(group) == Qt::Checked)
            ++count;
    }
    return count;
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
    setAllChecks(ui->twDupFile, Qt::Checked);
}

void MainWindow::on_muSelNoneFile_clicked()
{
    setAllChecks(ui->twDupFile, Qt::Unchecked);
}

#include "results/ResultTree.h"

#include <QHeaderView>
#include <QSet>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "engine/CFileInfo.h"
#include "results/CheckRules.h"

namespace {
const int kInitialColumnWidths[ResultTree::ColumnCount] = {300, 150, 100, 100, 150, 150, 250};

Qt::CheckState checkOf(const QTreeWidgetItem* item)
{
    return item->checkState(ResultTree::CheckColumn);
}

// Sets a state and tells whether it changed.
bool setState(QTreeWidgetItem* item, Qt::CheckState state)
{
    if (checkOf(item) == state)
        return false;
    item->setCheckState(ResultTree::CheckColumn, state);
    return true;
}

Qt::CheckState groupStateOf(const QTreeWidgetItem* group)
{
    QVector<Qt::CheckState> states;
    states.reserve(group->childCount());
    for (int i = 0; i < group->childCount(); ++i)
        states.append(checkOf(group->child(i)));
    return CheckRules::groupState(states);
}

void pushDown(QTreeWidgetItem* item, Qt::CheckState state)
{
    for (int i = 0; i < item->childCount(); ++i)
        pushDown(item->child(i), state);
    setState(item, state);
}

void pullUp(QTreeWidgetItem* item)
{
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
        setState(parent, groupStateOf(parent));
}
}

// Every check change the program makes goes through one of these. Changing a
// box one item at a time would make the tree emit itemChanged per item, each
// re-entering the propagation, and the model notify the view per item, whose
// bookkeeping makes large groups slow. So both are blocked while the changes
// are applied, the end states are computed once per group, and one repaint
// at the end shows them all (check boxes are painted straight from the items).
class ResultTree::QuietChecks
{
public:
    explicit QuietChecks(QTreeWidget* tree)
        : m_tree(tree)
        , m_treeBlocker(tree)
        , m_modelBlocker(tree ? tree->model() : nullptr)
    {
    }

    ~QuietChecks()
    {
        // The one point where a batch of check changes ends: whatever follows
        // the checks is told from here.
        if (m_tree)
            m_tree->viewport()->update();
    }

    Q_DISABLE_COPY(QuietChecks)

private:
    QTreeWidget* m_tree;
    QSignalBlocker m_treeBlocker;
    QSignalBlocker m_modelBlocker;
};

ResultTree::ResultTree(QTreeWidget* tree)
    : m_tree(tree)
{
}

void ResultTree::setInitialColumnWidths()
{
    for (int column = 0; column < ColumnCount; ++column)
        m_tree->setColumnWidth(column, kInitialColumnWidths[column]);
}

void ResultTree::fitColumnsToContents()
{
    for (int column = 0; column < m_tree->columnCount(); ++column)
        m_tree->resizeColumnToContents(column);
}

QTreeWidgetItem* ResultTree::addGroup(const QString& strCaption)
{
    auto* item = new QTreeWidgetItem;
    item->setCheckState(CheckColumn, Qt::Unchecked);
    item->setText(PathColumn, strCaption);
    m_tree->addTopLevelItem(item);
    return item;
}

QTreeWidgetItem* ResultTree::addFileItem(CFileInfo* pFileInfo, QTreeWidgetItem* pGroupItem)
{
    // Everything is set before the item enters the tree, so no itemChanged fires.
    auto* item = new QTreeWidgetItem;
    item->setCheckState(CheckColumn, Qt::Unchecked);
    item->setText(PathColumn, pFileInfo->FilePath);
    item->setText(NameColumn, pFileInfo->FileName);
    item->setText(SizeColumn, QString::number(pFileInfo->FileSize));
    item->setText(TypeColumn, pFileInfo->FileType);
    item->setText(CreationTimeColumn, pFileInfo->CreationTime);
    item->setText(WriteTimeColumn, pFileInfo->LastWriteTime);
    item->setText(MD5Column, pFileInfo->FullMD5);
    item->setData(PathColumn, FileInfoRole, QVariant::fromValue(pFileInfo));
    pGroupItem->addChild(item);
    return item;
}

CFileInfo* ResultTree::fileInfoOf(const QTreeWidgetItem* item)
{
    return item ? item->data(PathColumn, FileInfoRole).value<CFileInfo*>() : nullptr;
}

QList<CFileInfo*> ResultTree::selectedFiles() const
{
    QList<CFileInfo*> files;
    for (const QTreeWidgetItem* item : m_tree->selectedItems()) {
        if (CFileInfo* info = fileInfoOf(item))
            files.append(info);
    }
    return files;
}

QList<QTreeWidgetItem*> ResultTree::checkedFileItems() const
{
    QList<QTreeWidgetItem*> items;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if (checkOf(*it) != Qt::Unchecked && fileInfoOf(*it))
            items.append(*it);
    }
    return items;
}

void ResultTree::takeOut(const QList<QTreeWidgetItem*>& handled)
{
    const QSet<QTreeWidgetItem*> gone(handled.cbegin(), handled.cend());
    QTreeWidgetItem* current = m_tree->currentItem();
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();

    // Each touched group is rebuilt once rather than losing its children one
    // by one, which costs the square of the group's size.
    QSet<QTreeWidgetItem*> touched;
    QList<QTreeWidgetItem*> parents;
    for (QTreeWidgetItem* item : handled) {
        QTreeWidgetItem* parent = item->parent();
        if (!parent) {
            delete m_tree->takeTopLevelItem(m_tree->indexOfTopLevelItem(item));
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
    m_tree->clearSelection();
    if (current && !gone.contains(current))
        m_tree->setCurrentItem(current, PathColumn, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : selected) {
        if (!gone.contains(item))
            item->setSelected(true);
    }
}

void ResultTree::applyCheckChange(QTreeWidgetItem* item)
{
    const Qt::CheckState state = checkOf(item);
    const QuietChecks quiet(m_tree);
    if (state != Qt::PartiallyChecked)
        pushDown(item, state == Qt::Checked ? Qt::Checked : Qt::Unchecked);
    pullUp(item);
}

void ResultTree::setChildrenCheck(QTreeWidgetItem* item, bool bChecked)
{
    const QuietChecks quiet(m_tree);
    pushDown(item, bChecked ? Qt::Checked : Qt::Unchecked);
}

void ResultTree::updateParentCheck(QTreeWidgetItem* item)
{
    const QuietChecks quiet(m_tree);
    pullUp(item);
}

void ResultTree::setAllChecks(Qt::CheckState state)
{
    const QuietChecks quiet(m_tree);
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        setState(*it, state);
}

void ResultTree::selectByTime(bool bNewest, const QString& strKey)
{
    const QuietChecks quiet(m_tree);
    QList<QTreeWidgetItem*> files;
    QStringList times;
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = m_tree->topLevelItem(g);
        files.clear();
        times.clear();
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* child = group->child(i);
            if (const CFileInfo* info = fileInfoOf(child)) {
                files.append(child);
                times.append(info->value(strKey));
            }
        }
        const QVector<CheckRules::TimeMark> marks = CheckRules::marksByTime(times, bNewest);
        bool changed = false;
        for (int i = 0; i < files.size(); ++i) {
            if (marks[i] == CheckRules::TimeMark::Check)
                changed |= setState(files[i], Qt::Checked);
            else if (marks[i] == CheckRules::TimeMark::Keep)
                changed |= setState(files[i], Qt::Unchecked);
        }
        // A group whose files did not change keeps its state, as it would by propagation.
        if (changed)
            setState(group, groupStateOf(group));
    }
}

int ResultTree::countFullyCheckedGroups() const
{
    int count = 0;
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = m_tree->topLevelItem(g);
        if (group->childCount() > 0 && groupStateOf(group) == Qt::Checked)
            ++count;
    }
    return count;
}

#include "results/ResultTree.h"

#include <QHeaderView>
#include <QSet>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "engine/CFileInfo.h"
#include "results/SelectionSummary.h"
#include "results/SelectionTally.h"

namespace {
const int kInitialColumnWidths[ResultTree::ColumnCount] = {300, 150, 100, 100, 150, 150, 250};

// Beyond this many groups an action's rows are taken out away from the view; see takeOut.
const int kGroupsTakenOutInPlace = 16;

Qt::CheckState checkOf(const QTreeWidgetItem* item)
{
    return item->checkState(ResultTree::CheckColumn);
}

// Counts a row's box where the row belongs to a tree.
void count(SelectionTally* tally, const QTreeWidgetItem* item)
{
    if (tally)
        tally->note(item);
}

// Sets a state, counts it and tells whether it changed.
bool setState(QTreeWidgetItem* item, Qt::CheckState state, SelectionTally* tally)
{
    if (checkOf(item) == state)
        return false;
    item->setCheckState(ResultTree::CheckColumn, state);
    count(tally, item);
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

void pushDown(QTreeWidgetItem* item, Qt::CheckState state, SelectionTally* tally)
{
    for (int i = 0; i < item->childCount(); ++i)
        pushDown(item->child(i), state, tally);
    setState(item, state, tally);
}

void pullUp(QTreeWidgetItem* item, SelectionTally* tally)
{
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
        setState(parent, groupStateOf(parent), tally);
}

QString fullPathOf(const CFileInfo* info)
{
    return info->FilePath + QLatin1Char('/') + info->FileName;
}

// A file row makes its tooltips when asked: few rows are ever hovered, and
// a stored text per row would cost every search time and memory. A text set
// on the row, such as a failure's reason, comes first.
class FileRow : public QTreeWidgetItem
{
public:
    QVariant data(int column, int role) const override
    {
        if (role == Qt::ToolTipRole) {
            const QVariant stored = QTreeWidgetItem::data(column, role);
            const CFileInfo* info = stored.isValid() ? nullptr : ResultTree::fileInfoOf(this);
            if (info && column == ResultTree::PathColumn)
                return fullPathOf(info);
            if (info && column == ResultTree::SizeColumn)
                return SelectionSummary::formatSize(info->FileSize);
            return stored;
        }
        return QTreeWidgetItem::data(column, role);
    }
};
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
        , m_tally(SelectionTally::of(tree))
        , m_treeBlocker(tree)
        , m_modelBlocker(tree ? tree->model() : nullptr)
    {
    }

    ~QuietChecks()
    {
        // The one point where a batch of check changes ends: whatever follows
        // the checks is told from here.
        if (m_tree) {
            m_tree->viewport()->update();
            m_tally->announce();
        }
    }

    SelectionTally* tally() const { return m_tally; }

    Q_DISABLE_COPY(QuietChecks)

private:
    QTreeWidget* m_tree;
    SelectionTally* m_tally;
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
    // Paths that do not fit keep both their start and the folder they end in.
    m_tree->setTextElideMode(Qt::ElideMiddle);
}

void ResultTree::fitColumnsToContents()
{
    for (int column = 0; column < m_tree->columnCount(); ++column)
        m_tree->resizeColumnToContents(column);
    // Only when the paths alone would push the names out of sight; a narrower
    // path column makes the rows of one folder look alike.
    const int half = m_tree->viewport()->width() / 2;
    if (half > 0 && m_tree->columnWidth(PathColumn) > half)
        m_tree->setColumnWidth(PathColumn, half);
}

QTreeWidgetItem* ResultTree::addGroup(const QString& strCaption)
{
    auto* item = new QTreeWidgetItem;
    item->setCheckState(CheckColumn, Qt::Unchecked);
    item->setText(PathColumn, strCaption);
    // A narrowed path column elides the caption too: the whole of it is one hover away.
    item->setToolTip(PathColumn, strCaption);
    m_tree->addTopLevelItem(item);
    return item;
}

QTreeWidgetItem* ResultTree::addFileItem(CFileInfo* pFileInfo, QTreeWidgetItem* pGroupItem)
{
    // Everything is set before the item enters the tree, so no itemChanged fires.
    auto* item = new FileRow;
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
    if (SelectionTally* tally = SelectionTally::existing(pGroupItem->treeWidget()))
        tally->markStale();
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

QList<ResultTree::GroupRows> ResultTree::checkedGroups() const
{
    QList<GroupRows> groups;
    auto add = [](GroupRows& rows, QTreeWidgetItem* item) {
        const CFileInfo* info = fileInfoOf(item);
        if (!info)
            return;
        if (checkOf(item) == Qt::Unchecked) {
            rows.uncheckedFiles.append(info);
        } else {
            rows.checked.append(item);
            rows.checkedFiles.append(info);
        }
    };
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* top = m_tree->topLevelItem(g);
        GroupRows rows;
        if (fileInfoOf(top)) {
            add(rows, top);
        } else {
            for (int i = 0; i < top->childCount(); ++i)
                add(rows, top->child(i));
        }
        if (!rows.checked.isEmpty())
            groups.append(rows);
    }
    return groups;
}

void ResultTree::takeOut(const QList<QTreeWidgetItem*>& handled)
{
    const QSet<QTreeWidgetItem*> gone(handled.cbegin(), handled.cend());
    QTreeWidgetItem* current = m_tree->currentItem();
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    SelectionTally* tally = SelectionTally::of(m_tree);
    // Rows may have come in since the last count: the adjustments below start from a true count.
    tally->figures();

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
    // Taking rows out moves the current item, and with it the selection,
    // elsewhere; a selection of many ranges would also slow each removal.
    m_tree->clearSelection();

    // Every removal the view sees costs it time in proportion to the whole
    // tree (it re-maps each expanded row), so rows of many groups are taken
    // out while the groups are out of the view, which then sees one removal
    // and one insertion. Each touched group is rebuilt once rather than losing
    // its children one by one, which costs the square of the group's size.
    QAbstractItemModel* model = m_tree->model();
    const bool detach = parents.size() > kGroupsTakenOutInPlace;
    QVector<int> expandedRows;
    QList<QTreeWidgetItem*> groups;
    if (detach) {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (m_tree->isExpanded(model->index(row, 0)))
                expandedRows.append(row);
        }
        groups = m_tree->invisibleRootItem()->takeChildren();
    }
    for (QTreeWidgetItem* parent : qAsConst(parents)) {
        tally->addFreeable(-SelectionTally::freeableOf(parent));
        QList<QTreeWidgetItem*> kept;
        for (QTreeWidgetItem* child : parent->takeChildren()) {
            if (gone.contains(child)) {
                tally->forget(child);
                delete child;
            } else {
                kept.append(child);
            }
        }
        parent->addChildren(kept);
        tally->addFreeable(SelectionTally::freeableOf(parent));
    }
    if (detach) {
        m_tree->addTopLevelItems(groups);
        for (const int row : qAsConst(expandedRows))
            m_tree->setExpanded(model->index(row, 0), true);
    }

    m_tree->clearSelection();
    if (current && !gone.contains(current))
        m_tree->setCurrentItem(current, PathColumn, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : selected) {
        if (!gone.contains(item))
            item->setSelected(true);
    }
    tally->announce();
}

void ResultTree::markFailed(QTreeWidgetItem* item, const QString& strReason)
{
    const CFileInfo* info = fileInfoOf(item);
    if (!info)
        return;
    // A tooltip is no check change: the window must not hear of it as one.
    const QSignalBlocker quiet(m_tree);
    item->setToolTip(PathColumn, fullPathOf(info) + QLatin1Char('\n') + strReason);
}

SelectionTally* ResultTree::tally() const
{
    return SelectionTally::of(m_tree);
}

void ResultTree::recount()
{
    SelectionTally* tally = SelectionTally::of(m_tree);
    tally->recount();
    tally->announce();
}

void ResultTree::applyCheckChange(QTreeWidgetItem* item)
{
    const Qt::CheckState state = checkOf(item);
    const QuietChecks quiet(m_tree);
    // The user's click has already set this box.
    count(quiet.tally(), item);
    if (state != Qt::PartiallyChecked)
        pushDown(item, state == Qt::Checked ? Qt::Checked : Qt::Unchecked, quiet.tally());
    pullUp(item, quiet.tally());
}

void ResultTree::setChildrenCheck(QTreeWidgetItem* item, bool bChecked)
{
    const QuietChecks quiet(m_tree);
    pushDown(item, bChecked ? Qt::Checked : Qt::Unchecked, quiet.tally());
}

void ResultTree::updateParentCheck(QTreeWidgetItem* item)
{
    const QuietChecks quiet(m_tree);
    count(quiet.tally(), item);
    pullUp(item, quiet.tally());
}

void ResultTree::setAllChecks(Qt::CheckState state)
{
    const QuietChecks quiet(m_tree);
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        setState(*it, state, quiet.tally());
}

void ResultTree::applyMarks(QTreeWidgetItem* group, const QList<QTreeWidgetItem*>& files,
                            const QVector<CheckRules::Mark>& marks)
{
    SelectionTally* tally = SelectionTally::of(m_tree);
    bool changed = false;
    for (int i = 0; i < files.size(); ++i) {
        if (marks[i] == CheckRules::Mark::Check)
            changed |= setState(files[i], Qt::Checked, tally);
        else if (marks[i] == CheckRules::Mark::Keep)
            changed |= setState(files[i], Qt::Unchecked, tally);
    }
    // A group whose files did not change keeps its state, as it would by propagation.
    if (changed)
        setState(group, groupStateOf(group), tally);
}

void ResultTree::markGroups(const std::function<QString(const CFileInfo&)>& valueOf,
                            const std::function<QVector<CheckRules::Mark>(const QStringList&)>& rule)
{
    const QuietChecks quiet(m_tree);
    QList<QTreeWidgetItem*> files;
    QStringList values;
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = m_tree->topLevelItem(g);
        files.clear();
        values.clear();
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* child = group->child(i);
            if (const CFileInfo* info = fileInfoOf(child)) {
                files.append(child);
                values.append(valueOf(*info));
            }
        }
        applyMarks(group, files, rule(values));
    }
}

void ResultTree::selectByTime(bool bNewest, const QString& strKey)
{
    markGroups([&strKey](const CFileInfo& info) { return info.value(strKey); },
               [bNewest](const QStringList& times) { return CheckRules::marksByTime(times, bNewest); });
}

void ResultTree::keepFolder(const QString& strFolder)
{
    markGroups([](const CFileInfo& info) { return info.FilePath; },
               [&strFolder](const QStringList& folders) { return CheckRules::marksByFolder(folders, strFolder); });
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

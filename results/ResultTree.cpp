#include "results/ResultTree.h"

#include <QEvent>
#include <QHeaderView>
#include <QSet>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "engine/CFileInfo.h"

namespace {
const int kInitialColumnWidths[ResultTree::ColumnCount] = {300, 150, 100, 100, 150, 150, 250};

// Beyond this many groups an action's rows are taken out away from the view; see takeOut.
const int kGroupsTakenOutInPlace = 16;

Qt::CheckState checkOf(const QTreeWidgetItem* item)
{
    return item->checkState(ResultTree::CheckColumn);
}

Qt::CheckState groupStateOf(const QTreeWidgetItem* group)
{
    QVector<Qt::CheckState> states;
    states.reserve(group->childCount());
    for (int i = 0; i < group->childCount(); ++i)
        states.append(checkOf(group->child(i)));
    return CheckRules::groupState(states);
}

QString fullPathOf(const CFileInfo* info)
{
    return info->FilePath + QLatin1Char('/') + info->FileName;
}

// The path shown for a row, and a word where the texts show a name decoded
// rather than as it is: two such names may then look alike.
QString pathToolTipOf(const CFileInfo* info)
{
    if (!info->nameIsNotUtf8())
        return fullPathOf(info);
    return fullPathOf(info) + QLatin1Char('\n') + ResultTree::tr("名称不是 UTF-8 编码");
}

// What every file row starts from: a box in the given state and seven
// columns, all empty. Rows take their storage from these and share it until
// something is set on the row itself, so that rows whose boxes only ever
// change through the commands cost no storage of their own.
const QTreeWidgetItem& fileRowPrototype(Qt::CheckState state)
{
    auto make = [](Qt::CheckState checkState) {
        auto* item = new QTreeWidgetItem;
        item->setCheckState(ResultTree::CheckColumn, checkState);
        item->setData(ResultTree::ColumnCount - 1, Qt::DisplayRole, QVariant());
        return item;
    };
    static const QTreeWidgetItem* const unchecked = make(Qt::Unchecked);
    static const QTreeWidgetItem* const checked = make(Qt::Checked);
    return state == Qt::Checked ? *checked : *unchecked;
}

// A file row keeps only its record and reads its texts and tooltips from it
// when asked: a million rows holding copies of seven texts each cost a
// gigabyte, and records are never written after the search sent them. The
// box stays in the item's own storage, so changing it still makes the tree
// emit itemChanged; a text set on the row, such as a failure's reason, comes
// before the record's.
class ResultFileItem final : public QTreeWidgetItem
{
public:
    explicit ResultFileItem(CFileInfo* pFileInfo)
        : QTreeWidgetItem(fileRowPrototype(Qt::Unchecked))
        , m_pFileInfo(pFileInfo)
    {
    }

    CFileInfo* fileInfo() const { return m_pFileInfo; }

    // Whether the selection figures count this row as checked.
    bool isCounted() const { return m_bCounted; }
    void setCounted(bool bCounted) { m_bCounted = bCounted; }

    // Gives the box a state by taking a prototype's storage, without a copy
    // of its own, while the row holds nothing else. Nothing is emitted: only
    // for changes the tree makes with its signals blocked.
    bool shareState(Qt::CheckState state)
    {
        if (!m_bShared || (state != Qt::Checked && state != Qt::Unchecked))
            return false;
        QTreeWidgetItem::operator=(fileRowPrototype(state));
        return true;
    }

    void setData(int column, int role, const QVariant& value) override
    {
        m_bShared = false;
        QTreeWidgetItem::setData(column, role, value);
    }

    QVariant data(int column, int role) const override
    {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        case Qt::ToolTipRole: {
            const QVariant stored = QTreeWidgetItem::data(column, role);
            if (stored.isValid())
                return stored;
            return role == Qt::ToolTipRole ? toolTipOf(column) : textOf(column);
        }
        case ResultTree::FileInfoRole:
            if (column == ResultTree::PathColumn)
                return QVariant::fromValue(m_pFileInfo);
            break;
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    QVariant textOf(int column) const
    {
        switch (column) {
        case ResultTree::PathColumn:
            return m_pFileInfo->FilePath;
        case ResultTree::NameColumn:
            return m_pFileInfo->FileName;
        case ResultTree::SizeColumn:
            return QString::number(m_pFileInfo->FileSize);
        case ResultTree::TypeColumn:
            return m_pFileInfo->FileType;
        case ResultTree::CreationTimeColumn:
            return m_pFileInfo->CreationTime;
        case ResultTree::WriteTimeColumn:
            return m_pFileInfo->LastWriteTime;
        case ResultTree::MD5Column:
            return m_pFileInfo->FullMD5;
        }
        return QVariant();
    }

    QVariant toolTipOf(int column) const
    {
        if (column == ResultTree::PathColumn)
            return pathToolTipOf(m_pFileInfo);
        if (column == ResultTree::SizeColumn)
            return SelectionSummary::formatSize(m_pFileInfo->FileSize);
        return QVariant();
    }

    CFileInfo* m_pFileInfo;
    bool m_bShared = true;
    bool m_bCounted = false;
};

// The file row behind an item of the tree, without the detour through a QVariant.
ResultFileItem* fileRowOf(QTreeWidgetItem* item)
{
    return dynamic_cast<ResultFileItem*>(item);
}

const CFileInfo* recordOf(const QTreeWidgetItem* item)
{
    const auto* row = dynamic_cast<const ResultFileItem*>(item);
    return row ? row->fileInfo() : nullptr;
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
    explicit QuietChecks(ResultTree* owner)
        : m_owner(owner)
        , m_treeBlocker(owner->m_tree)
        , m_modelBlocker(owner->m_tree->model())
    {
    }

    ~QuietChecks()
    {
        // The one point where a batch of check changes ends: whatever follows
        // the checks is told from here.
        m_owner->m_tree->viewport()->update();
        m_owner->announce();
    }

    Q_DISABLE_COPY(QuietChecks)

private:
    ResultTree* m_owner;
    QSignalBlocker m_treeBlocker;
    QSignalBlocker m_modelBlocker;
};

ResultTree::ResultTree(QTreeWidget* tree, QObject* parent)
    : QObject(parent)
    , m_tree(tree)
{
    // Rows go in once per turn of the event loop: one insertion per batch
    // instead of one per row, which the view and the model each pay for.
    m_tmFlush.setSingleShot(true);
    m_tmFlush.setInterval(0);
    connect(&m_tmFlush, &QTimer::timeout, this, &ResultTree::flush);
    // Whatever the user does in the tree sees every row that has arrived.
    m_tree->installEventFilter(this);
    m_tree->viewport()->installEventFilter(this);
}

ResultTree::~ResultTree()
{
    // Rows in the tree belong to it; those still on their way belong to us.
    qDeleteAll(m_lstPendingGroups);
    qDeleteAll(m_lstPendingFiles);
}

bool ResultTree::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
        flush();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

QTreeWidget* ResultTree::tree()
{
    flush();
    return m_tree;
}

void ResultTree::flush()
{
    m_tmFlush.stop();
    if (!m_lstPendingFiles.isEmpty()) {
        m_pCurGroupItem->addChildren(m_lstPendingFiles);
        m_lstPendingFiles.clear();
    }
    if (!m_lstPendingGroups.isEmpty()) {
        const int first = m_tree->topLevelItemCount();
        m_tree->addTopLevelItems(m_lstPendingGroups);
        m_lstPendingGroups.clear();
        setGroupRowsSpanned(first, true);
    }
}

void ResultTree::setGroupRowsSpanned(int iFirst, bool bSpanned)
{
    // A caption is no path: it takes the whole width of the row, so that the
    // path column's width, fitted to the paths, does not cut it.
    for (int row = iFirst; row < m_tree->topLevelItemCount(); ++row) {
        if (!recordOf(m_tree->topLevelItem(row)))
            m_tree->setFirstColumnSpanned(row, QModelIndex(), bSpanned);
    }
}

void ResultTree::setInitialColumnWidths()
{
    for (int column = 0; column < ColumnCount; ++column)
        m_tree->setColumnWidth(column, kInitialColumnWidths[column]);
    // Paths that do not fit keep both their start and the folder they end in.
    m_tree->setTextElideMode(Qt::ElideMiddle);
}

void ResultTree::clear()
{
    m_tmFlush.stop();
    qDeleteAll(m_lstPendingGroups);
    m_lstPendingGroups.clear();
    qDeleteAll(m_lstPendingFiles);
    m_lstPendingFiles.clear();
    m_pCurGroupItem = nullptr;
    m_hashRows.clear();
    m_tree->clear();
    m_tally.reset();
    m_bStale = false;
    announce();
}

void ResultTree::addGroup(const QString& strCaption)
{
    // The files of the group before have all arrived: they join it now, in one insertion.
    if (!m_lstPendingFiles.isEmpty()) {
        m_pCurGroupItem->addChildren(m_lstPendingFiles);
        m_lstPendingFiles.clear();
    }
    auto* item = new QTreeWidgetItem;
    item->setCheckState(CheckColumn, Qt::Unchecked);
    item->setText(PathColumn, strCaption);
    // A caption wider than the view is elided: the whole of it is one hover away.
    item->setToolTip(PathColumn, strCaption);
    m_lstPendingGroups.append(item);
    m_pCurGroupItem = item;
    if (!m_tmFlush.isActive())
        m_tmFlush.start();
}

void ResultTree::addFile(CFileInfo* pFileInfo)
{
    if (!m_pCurGroupItem)
        return;
    auto* item = new ResultFileItem(pFileInfo);
    m_hashRows.insert(pFileInfo, item);
    // A group that is not in the tree yet takes its files directly, at no cost to the view.
    if (m_lstPendingGroups.isEmpty())
        m_lstPendingFiles.append(item);
    else
        m_pCurGroupItem->addChild(item);
    m_bStale = true;
    if (!m_tmFlush.isActive())
        m_tmFlush.start();
}

void ResultTree::finish()
{
    flush();
    // Only group rows have anything to show when open. Opening every row, as
    // expandAll does, would also record each file row as open, a persistent
    // index per row that costs the fill's time again and every later removal.
    m_tree->expandRecursively(QModelIndex(), 1);
    for (int column = 0; column < m_tree->columnCount(); ++column)
        m_tree->resizeColumnToContents(column);
    // The path column takes at most half the view, and only when the paths
    // alone would push the names out of sight: its long texts are elided in
    // the middle instead. A narrower path column makes the rows of one folder look alike.
    const int half = m_tree->viewport()->width() / 2;
    if (half > 0 && m_tree->columnWidth(PathColumn) > half)
        m_tree->setColumnWidth(PathColumn, half);
    recount();
    announce();
}

QTreeWidgetItem* ResultTree::addFileItem(CFileInfo* pFileInfo, QTreeWidgetItem* pGroupItem)
{
    // Everything is set before the item enters the tree, so no itemChanged fires.
    auto* item = new ResultFileItem(pFileInfo);
    pGroupItem->addChild(item);
    return item;
}

CFileInfo* ResultTree::fileInfoOf(const QTreeWidgetItem* item)
{
    return item ? item->data(PathColumn, FileInfoRole).value<CFileInfo*>() : nullptr;
}

QList<CFileInfo*> ResultTree::selectedFiles()
{
    QList<CFileInfo*> files;
    for (const QTreeWidgetItem* item : tree()->selectedItems()) {
        if (CFileInfo* info = fileInfoOf(item))
            files.append(info);
    }
    return files;
}

const CFileInfo* ResultTree::currentFile()
{
    return fileInfoOf(tree()->currentItem());
}

QList<ResultTree::GroupFiles> ResultTree::checkedGroups()
{
    flush();
    QList<GroupFiles> groups;
    auto add = [](GroupFiles& files, const QTreeWidgetItem* item) {
        const CFileInfo* info = recordOf(item);
        if (!info)
            return;
        if (checkOf(item) == Qt::Unchecked)
            files.unchecked.append(info);
        else
            files.checked.append(info);
    };
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* top = m_tree->topLevelItem(g);
        GroupFiles files;
        if (recordOf(top)) {
            add(files, top);
        } else {
            for (int i = 0; i < top->childCount(); ++i)
                add(files, top->child(i));
        }
        if (!files.checked.isEmpty())
            groups.append(files);
    }
    return groups;
}

void ResultTree::takeOut(const QList<const CFileInfo*>& handled)
{
    flush();
    QSet<QTreeWidgetItem*> gone;
    gone.reserve(handled.size());
    QList<QTreeWidgetItem*> rows;
    rows.reserve(handled.size());
    for (const CFileInfo* info : handled) {
        if (QTreeWidgetItem* row = m_hashRows.value(info)) {
            gone.insert(row);
            rows.append(row);
        }
    }
    QTreeWidgetItem* current = m_tree->currentItem();
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    // Rows may have come in since the last count: the adjustments below start from a true count.
    figures();

    QSet<QTreeWidgetItem*> touched;
    QList<QTreeWidgetItem*> parents;
    for (QTreeWidgetItem* item : qAsConst(rows)) {
        QTreeWidgetItem* parent = item->parent();
        if (!parent) {
            forgetRow(item);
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
        // The view keeps a span by the row's place, which the row loses on
        // leaving the tree: a span not ended here would stay in its books
        // until the tree is cleared.
        setGroupRowsSpanned(0, false);
        groups = m_tree->invisibleRootItem()->takeChildren();
    }
    for (QTreeWidgetItem* parent : qAsConst(parents)) {
        m_tally.addFreeable(-freeableOf(parent));
        QList<QTreeWidgetItem*> kept;
        for (QTreeWidgetItem* child : parent->takeChildren()) {
            if (gone.contains(child)) {
                forgetRow(child);
                delete child;
            } else {
                kept.append(child);
            }
        }
        parent->addChildren(kept);
        m_tally.addFreeable(freeableOf(parent));
    }
    if (detach) {
        m_tree->addTopLevelItems(groups);
        for (const int row : qAsConst(expandedRows))
            m_tree->setExpanded(model->index(row, 0), true);
        // Only once the groups are open: a span lays the view out at once, and
        // every group opened after that would be laid out on its own, a stall
        // of the square of the rows.
        setGroupRowsSpanned(0, true);
    }

    m_tree->clearSelection();
    if (current && !gone.contains(current))
        m_tree->setCurrentItem(current, PathColumn, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : selected) {
        if (!gone.contains(item))
            item->setSelected(true);
    }
    announce();
}

void ResultTree::markFailed(const CFileInfo* pFileInfo, const QString& strReason)
{
    flush();
    QTreeWidgetItem* item = m_hashRows.value(pFileInfo);
    if (!item)
        return;
    // A tooltip is no check change: the window must not hear of it as one.
    const QSignalBlocker quiet(m_tree);
    item->setToolTip(PathColumn, pathToolTipOf(pFileInfo) + QLatin1Char('\n') + strReason);
}

SelectionSummary::Figures ResultTree::figures()
{
    flush();
    if (m_bStale)
        recount();
    return m_tally.figures();
}

void ResultTree::recount()
{
    m_tally.reset();
    m_bStale = false;
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = m_tree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            if (ResultFileItem* row = fileRowOf(group->child(i))) {
                row->setCounted(false);
                noteRow(row);
            }
        }
        m_tally.addFreeable(freeableOf(group));
    }
}

void ResultTree::announce()
{
    emit figuresChanged(figures());
}

void ResultTree::noteRow(QTreeWidgetItem* item)
{
    ResultFileItem* row = fileRowOf(item);
    if (!row || !item->parent())
        return;
    const bool checked = checkOf(item) != Qt::Unchecked;
    if (row->isCounted() == checked)
        return;
    row->setCounted(checked);
    m_tally.count(*row->fileInfo(), checked);
}

void ResultTree::forgetRow(QTreeWidgetItem* item)
{
    ResultFileItem* row = fileRowOf(item);
    if (!row)
        return;
    if (row->isCounted())
        m_tally.count(*row->fileInfo(), false);
    m_hashRows.remove(row->fileInfo());
}

qint64 ResultTree::freeableOf(const QTreeWidgetItem* group) const
{
    QVector<qint64> sizes;
    sizes.reserve(group->childCount());
    for (int i = 0; i < group->childCount(); ++i) {
        if (const CFileInfo* info = recordOf(group->child(i)))
            sizes.append(info->FileSize);
    }
    return SelectionSummary::freeableOf(sizes);
}

bool ResultTree::setState(QTreeWidgetItem* item, Qt::CheckState state)
{
    if (checkOf(item) == state)
        return false;
    ResultFileItem* row = fileRowOf(item);
    if (!row || !row->shareState(state))
        item->setCheckState(CheckColumn, state);
    noteRow(item);
    return true;
}

void ResultTree::pushDown(QTreeWidgetItem* item, Qt::CheckState state)
{
    for (int i = 0; i < item->childCount(); ++i)
        pushDown(item->child(i), state);
    setState(item, state);
}

void ResultTree::pullUp(QTreeWidgetItem* item)
{
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
        setState(parent, groupStateOf(parent));
}

void ResultTree::applyCheckChange(QTreeWidgetItem* item)
{
    // A group's files that are still on their way take its new state too.
    flush();
    const Qt::CheckState state = checkOf(item);
    const QuietChecks quiet(this);
    // The user's click has already set this box.
    noteRow(item);
    if (state != Qt::PartiallyChecked)
        pushDown(item, state == Qt::Checked ? Qt::Checked : Qt::Unchecked);
    pullUp(item);
}

void ResultTree::setChildrenCheck(QTreeWidgetItem* item, bool bChecked)
{
    for (int i = 0; i < item->childCount(); ++i)
        setChildrenCheck(item->child(i), bChecked);
    item->setCheckState(CheckColumn, bChecked ? Qt::Checked : Qt::Unchecked);
}

void ResultTree::updateParentCheck(QTreeWidgetItem* item)
{
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
        parent->setCheckState(CheckColumn, groupStateOf(parent));
}

void ResultTree::setAllChecks(Qt::CheckState state)
{
    flush();
    const QuietChecks quiet(this);
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        setState(*it, state);
}

void ResultTree::applyMarks(QTreeWidgetItem* group, const QList<QTreeWidgetItem*>& files,
                            const QVector<CheckRules::Mark>& marks)
{
    bool changed = false;
    for (int i = 0; i < files.size(); ++i) {
        if (marks[i] == CheckRules::Mark::Check)
            changed |= setState(files[i], Qt::Checked);
        else if (marks[i] == CheckRules::Mark::Keep)
            changed |= setState(files[i], Qt::Unchecked);
    }
    // A group whose files did not change keeps its state, as it would by propagation.
    if (changed)
        setState(group, groupStateOf(group));
}

void ResultTree::markGroups(const std::function<QString(const CFileInfo&)>& valueOf,
                            const std::function<QVector<CheckRules::Mark>(const QStringList&)>& rule)
{
    flush();
    const QuietChecks quiet(this);
    QList<QTreeWidgetItem*> files;
    QStringList values;
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = m_tree->topLevelItem(g);
        files.clear();
        values.clear();
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* child = group->child(i);
            if (const CFileInfo* info = recordOf(child)) {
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

void ResultTree::keepFolder(const QByteArray& folder)
{
    // Compared as bytes: Latin-1 maps each byte to a character of its own.
    const QString wanted = QString::fromLatin1(folder);
    markGroups([](const CFileInfo& info) { return QString::fromLatin1(info.folderBytes()); },
               [&wanted](const QStringList& folders) { return CheckRules::marksByFolder(folders, wanted); });
}

int ResultTree::countFullyCheckedGroups()
{
    flush();
    int count = 0;
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = m_tree->topLevelItem(g);
        if (group->childCount() > 0 && groupStateOf(group) == Qt::Checked)
            ++count;
    }
    return count;
}

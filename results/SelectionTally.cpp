#include "results/SelectionTally.h"

#include <QAbstractItemModel>
#include <QTreeWidget>

#include "engine/CFileInfo.h"
#include "results/ResultTree.h"

namespace {
const char kObjectName[] = "selectionTally";
}

SelectionTally::SelectionTally(QTreeWidget* tree)
    : QObject(tree)
    , m_tree(tree)
{
    setObjectName(QLatin1String(kObjectName));
    // Emptying the tree drops every row at once.
    connect(tree->model(), &QAbstractItemModel::modelAboutToBeReset, this, &SelectionTally::reset);
    connect(tree->model(), &QAbstractItemModel::modelReset, this, &SelectionTally::announce);
}

SelectionTally* SelectionTally::existing(QTreeWidget* tree)
{
    return tree ? tree->findChild<SelectionTally*>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly) : nullptr;
}

SelectionTally* SelectionTally::of(QTreeWidget* tree)
{
    if (!tree)
        return nullptr;
    SelectionTally* tally = existing(tree);
    if (!tally) {
        tally = new SelectionTally(tree);
        tally->recount();
    }
    return tally;
}

SelectionSummary::Figures SelectionTally::figures()
{
    if (m_bStale)
        recount();
    return m_figures;
}

void SelectionTally::note(const QTreeWidgetItem* item)
{
    if (!item->parent())
        return;
    const CFileInfo* info = ResultTree::fileInfoOf(item);
    if (!info)
        return;
    const bool checked = item->checkState(ResultTree::CheckColumn) != Qt::Unchecked;
    if (checked == m_counted.contains(item))
        return;
    if (checked) {
        m_counted.insert(item);
        ++m_figures.iFiles;
        m_figures.iBytes += info->FileSize;
    } else {
        m_counted.remove(item);
        --m_figures.iFiles;
        m_figures.iBytes -= info->FileSize;
    }
}

void SelectionTally::forget(const QTreeWidgetItem* item)
{
    // Freeable bytes are adjusted by the caller, which knows the groups.
    if (!m_counted.remove(item))
        return;
    --m_figures.iFiles;
    if (const CFileInfo* info = ResultTree::fileInfoOf(item))
        m_figures.iBytes -= info->FileSize;
}

void SelectionTally::recount()
{
    reset();
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = m_tree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            note(group->child(i));
        m_figures.iFreeable += freeableOf(group);
    }
}

qint64 SelectionTally::freeableOf(const QTreeWidgetItem* group)
{
    QVector<qint64> sizes;
    sizes.reserve(group->childCount());
    for (int i = 0; i < group->childCount(); ++i) {
        if (const CFileInfo* info = ResultTree::fileInfoOf(group->child(i)))
            sizes.append(info->FileSize);
    }
    return SelectionSummary::freeableOf(sizes);
}

void SelectionTally::reset()
{
    m_bStale = false;
    m_counted.clear();
    m_figures = SelectionSummary::Figures();
}

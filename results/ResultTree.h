#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <Qt>

#include "results/CheckRules.h"

class CFileInfo;
class SelectionTally;
class QTreeWidget;
class QTreeWidgetItem;

// The result tree as the rest of the window sees it: two levels, a group row
// per duplicate group with one file row per file under it. This class is the
// one place that knows the columns, the role that carries a file's record and
// how check changes are applied. It borrows the tree and owns nothing, so it
// is made on the spot wherever it is needed.
class ResultTree
{
public:
    enum Column {
        PathColumn,
        NameColumn,
        SizeColumn,
        TypeColumn,
        CreationTimeColumn,
        WriteTimeColumn,
        MD5Column,
        ColumnCount
    };

    // The check box of a row sits in its first column.
    static constexpr Column CheckColumn = PathColumn;

    // Role under which a file row keeps its record pointer; group rows have none.
    static constexpr int FileInfoRole = Qt::UserRole + 10;

    explicit ResultTree(QTreeWidget* tree);

    QTreeWidget* widget() const { return m_tree; }

    // ---- rows ----
    void setInitialColumnWidths();
    // Fits the columns to their texts, but lets the path column take at most
    // half the view: its long texts are elided in the middle instead.
    void fitColumnsToContents();
    QTreeWidgetItem* addGroup(const QString& strCaption);
    static QTreeWidgetItem* addFileItem(CFileInfo* pFileInfo, QTreeWidgetItem* pGroupItem);
    static CFileInfo* fileInfoOf(const QTreeWidgetItem* item);
    // The records of the selected file rows, in the view's selection order.
    QList<CFileInfo*> selectedFiles() const;
    // The file rows of one group, split by their boxes, in tree order.
    struct GroupRows
    {
        QList<QTreeWidgetItem*> checked;
        QList<const CFileInfo*> checkedFiles;
        QList<const CFileInfo*> uncheckedFiles;
    };
    // Every group with a checked file row, in tree order; a file row at the
    // top level stands alone.
    QList<GroupRows> checkedGroups() const;
    // Takes handled file rows out of the tree; the rows that stay keep their
    // selection and the current row.
    void takeOut(const QList<QTreeWidgetItem*>& handled);
    // Adds the reason a file was left alone to its row's tooltip.
    void markFailed(QTreeWidgetItem* item, const QString& strReason);

    // ---- selection figures ----
    // Kept current by every change this class makes; see SelectionTally.
    SelectionTally* tally() const;
    // Counts the whole tree afresh, as after a search.
    void recount();

    // ---- checks ----
    // Brings the rest of the tree in line after the user changed an item's box.
    void applyCheckChange(QTreeWidgetItem* item);
    void setChildrenCheck(QTreeWidgetItem* item, bool bChecked);
    void updateParentCheck(QTreeWidgetItem* item);
    void setAllChecks(Qt::CheckState state);
    // In every group, checks all files but the one CheckRules keeps by the time under strKey.
    void selectByTime(bool bNewest, const QString& strKey);
    // In every group with a file directly in strFolder, keeps those files and checks the others.
    void keepFolder(const QString& strFolder);
    // Groups that would keep no copy if their checked files went away.
    int countFullyCheckedGroups() const;

private:
    class QuietChecks;
    // Applies one command's marks to a group's file rows (same order) and sets
    // the group's state when a file changed.
    // Gives each group's files the marks the rule makes of one value per file.
    void markGroups(const std::function<QString(const CFileInfo&)>& valueOf,
                    const std::function<QVector<CheckRules::Mark>(const QStringList&)>& rule);
    void applyMarks(QTreeWidgetItem* group, const QList<QTreeWidgetItem*>& files, const QVector<CheckRules::Mark>& marks);

    QTreeWidget* m_tree;
};

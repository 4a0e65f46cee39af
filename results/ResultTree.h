#pragma once

#include <functional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <Qt>

#include "results/CheckRules.h"
#include "results/SelectionSummary.h"
#include "results/SelectionTally.h"

class CFileInfo;
class QTreeWidget;
class QTreeWidgetItem;

// The result tree and its state: two levels, a group row per duplicate group
// with one file row per file under it. This class is the one place that knows
// the columns, the role that carries a file's record, the rows of the records,
// how check changes are applied and the figures of the checked files. The
// window makes one around its tree; everyone else speaks of records.
class ResultTree : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ResultTree)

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

    ResultTree(QTreeWidget* tree, QObject* parent);
    ~ResultTree() override;

    // The tree with every row that has arrived so far: whoever reads the
    // widget reaches it through here.
    QTreeWidget* tree();

    // ---- rows ----
    void setInitialColumnWidths();
    // Drops every row, those still on their way included, and the figures.
    void clear();
    void addGroup(const QString& strCaption);
    // Adds a file row under the latest group; a file without a group is ignored.
    void addFile(CFileInfo* pFileInfo);
    // The search has reported everything: every row goes in, the groups open
    // and the columns fit their texts.
    void finish();
    // A file row made on its own, appended to a group that need not be in a tree.
    static QTreeWidgetItem* addFileItem(CFileInfo* pFileInfo, QTreeWidgetItem* pGroupItem);
    static CFileInfo* fileInfoOf(const QTreeWidgetItem* item);
    // The records of the selected file rows, in the view's selection order.
    QList<CFileInfo*> selectedFiles();
    // The record of the current row, if it is a file row.
    const CFileInfo* currentFile();
    // The files of one group, split by their boxes, in tree order.
    struct GroupFiles
    {
        QList<const CFileInfo*> checked;
        QList<const CFileInfo*> unchecked;
    };
    // Every group with a checked file, in tree order; a file row at the top
    // level stands alone.
    QList<GroupFiles> checkedGroups();
    // Takes the rows of handled files out of the tree; the rows that stay keep
    // their selection and the current row.
    void takeOut(const QList<const CFileInfo*>& handled);
    // Adds the reason a file was left alone to its row's tooltip.
    void markFailed(const CFileInfo* pFileInfo, const QString& strReason);

    // ---- checks ----
    SelectionSummary::Figures figures();
    // Brings the rest of the tree in line after the user changed an item's box.
    void applyCheckChange(QTreeWidgetItem* item);
    // Set states through the item, as a click does: the tree that holds the
    // item hears of each change through its itemChanged signal.
    static void setChildrenCheck(QTreeWidgetItem* item, bool bChecked);
    static void updateParentCheck(QTreeWidgetItem* item);
    void setAllChecks(Qt::CheckState state);
    // In every group, checks all files but the one CheckRules keeps by the time under strKey.
    void selectByTime(bool bNewest, const QString& strKey);
    // In every group with a file directly in the folder, keeps those files and
    // checks the others. The folder is named by its bytes (CFileInfo::folderBytes):
    // two folders may show the same text.
    void keepFolder(const QByteArray& folder);
    // Groups that would keep no copy if their checked files went away.
    int countFullyCheckedGroups();

signals:
    // The checked files' figures may have changed (the boxes, not the view's row selection).
    void figuresChanged(const SelectionSummary::Figures& figures);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class QuietChecks;
    void flush();
    // Whether the group rows from this top-level row on show their captions across every column.
    void setGroupRowsSpanned(int iFirst, bool bSpanned);
    void recount();
    void announce();
    // Counts a file row's box as it is now; other rows are passed over.
    void noteRow(QTreeWidgetItem* item);
    // A file row is about to leave the tree.
    void forgetRow(QTreeWidgetItem* item);
    bool setState(QTreeWidgetItem* item, Qt::CheckState state);
    void pushDown(QTreeWidgetItem* item, Qt::CheckState state);
    void pullUp(QTreeWidgetItem* item);
    qint64 freeableOf(const QTreeWidgetItem* group) const;
    // Gives each group's files the marks the rule makes of one value per file.
    void markGroups(const std::function<QString(const CFileInfo&)>& valueOf,
                    const std::function<QVector<CheckRules::Mark>(const QStringList&)>& rule);
    // Applies one command's marks to a group's file rows (same order) and sets
    // the group's state when a file changed.
    void applyMarks(QTreeWidgetItem* group, const QList<QTreeWidgetItem*>& files, const QVector<CheckRules::Mark>& marks);

    QTreeWidget* m_tree;
    SelectionTally m_tally;
    // Rows came in since the figures were last counted.
    bool m_bStale = false;
    QHash<const CFileInfo*, QTreeWidgetItem*> m_hashRows;
    // Rows on their way into the tree: groups made since the last flush, with
    // their files, and files of the latest group already in the tree.
    QList<QTreeWidgetItem*> m_lstPendingGroups;
    QList<QTreeWidgetItem*> m_lstPendingFiles;
    QTreeWidgetItem* m_pCurGroupItem = nullptr;
    QTimer m_tmFlush;
};

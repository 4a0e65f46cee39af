#pragma once

#include <QObject>
#include <QSet>

#include "results/SelectionSummary.h"

class QTreeWidget;
class QTreeWidgetItem;

// The running figures of a result tree's selection: its checked file rows and
// their bytes, and what the groups would free. It lives as a child of the
// tree, so that every ResultTree made on the spot finds the same figures.
// Check changes are counted as they happen, one row at a time, so keeping
// the figures current costs in proportion to the rows a change touches.
class SelectionTally : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SelectionTally)

public:
    // The tree's tally, made and counted on first use.
    static SelectionTally* of(QTreeWidget* tree);

    // The figures, counted afresh first when rows came in since the last count.
    SelectionSummary::Figures figures();

    // The tree's tally if it has one yet.
    static SelectionTally* existing(QTreeWidget* tree);
    // A file row came in: the next look at the figures counts the tree afresh.
    void markStale() { m_bStale = true; }
    // Counts a file row as its box is now; group rows are ignored.
    void note(const QTreeWidgetItem* item);
    // A file row is about to leave the tree.
    void forget(const QTreeWidgetItem* item);
    void addFreeable(qint64 iBytes) { m_figures.iFreeable += iBytes; }
    // Counts the whole tree afresh.
    void recount();
    // Tells the window the figures may have changed.
    void announce() { emit changed(); }

    // What a group's files would free, from the sizes of its records.
    static qint64 freeableOf(const QTreeWidgetItem* group);

signals:
    void changed();

private:
    explicit SelectionTally(QTreeWidget* tree);
    void reset();

    QTreeWidget* m_tree;
    QSet<const QTreeWidgetItem*> m_counted;
    SelectionSummary::Figures m_figures;
    bool m_bStale = false;
};

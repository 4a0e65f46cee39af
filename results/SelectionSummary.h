#pragma once

#include <QString>
#include <QVector>

// The figures and texts of the selection line under the result tree, free of
// widgets so that they can be tested on plain values.
namespace SelectionSummary {

// The checked files of the tree, and what removing the duplicates would free.
struct Figures
{
    qint64 iFiles = 0;
    qint64 iBytes = 0;
    qint64 iFreeable = 0;
};

// A size in bytes below one KB; in KB below one MB, in MB below one GB and in
// GB above, with one decimal.
QString formatSize(qint64 iBytes);

// What one group would free if all but one copy went: (files - 1) x size.
// Where the sizes differ the largest file counts as the copy kept.
qint64 freeableOf(const QVector<qint64>& sizes);

// "已选中 %1 个文件，共 %2；可释放 %3"
QString selectionText(const Figures& figures);

}

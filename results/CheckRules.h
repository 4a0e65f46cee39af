#pragma once

#include <QStringList>
#include <QVector>
#include <Qt>

// The rules behind the check boxes of the result tree, free of widgets so
// that they can be tested and reused on plain values.
namespace CheckRules {

// A group's state from its files' states: PartiallyChecked when they disagree
// or one of them is partial, Checked when none is unchecked (an empty group
// included), Unchecked otherwise. Any state but 0 and 1 counts as checked.
Qt::CheckState groupState(const QVector<Qt::CheckState>& fileStates);

// What a selection command does to one file of a group.
enum class Mark {
    Check, // the file is checked
    Keep, // a file the group keeps: unchecked
    Leave // the file keeps whatever state it has
};
using TimeMark = Mark;

// Marks the files of one group, given their times as "yyyy-MM-dd hh:mm:ss"
// texts in display order. The newest commands keep the earliest file (the last
// of equal ones) and check the newer copies; the oldest commands keep the
// latest file (the first of equal ones) and check the older copies. While
// the kept file has an empty time, the next file takes its place and the
// empty one is left as it is.
QVector<TimeMark> marksByTime(const QStringList& times, bool bNewest);

// Marks the files of one group, given their folders, for keeping the files
// that lie directly in strFolder: those are kept, the others checked. A file
// in a subfolder is not in the folder. A group with no file there is left
// as it is.
QVector<Mark> marksByFolder(const QStringList& folders, const QString& strFolder);

}

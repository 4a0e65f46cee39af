/*
 * Turns plain lists of states, times or folders into a group's check state or one mark per file.
 * Marks match their input by index, so a caller must apply them to its rows in the same order.
 */
#include "results/CheckRules.h"

namespace CheckRules {

Qt::CheckState groupState(const QVector<Qt::CheckState>& fileStates)
{
    bool anyChecked = false;
    bool anyUnchecked = false;
    for (const Qt::CheckState state : fileStates) {
        switch (state) {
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
    // Mixed input has returned by now, so a single unchecked file means that all are.
    return anyUnchecked ? Qt::Unchecked : Qt::Checked;
}

QVector<TimeMark> marksByTime(const QStringList& times, bool bNewest)
{
    QVector<TimeMark> marks(times.size(), TimeMark::Leave);
    QString best;
    int kept = -1;
    for (int i = 0; i < times.size(); ++i) {
        const QString& value = times[i];
        if (best.isEmpty()) {
            best = value;
            kept = i;
            continue;
        }
        // Text order of "yyyy-MM-dd hh:mm:ss" is time order.
        const bool later = best < value;
        const bool loses = bNewest ? later : !later;
        if (loses) {
            marks[i] = TimeMark::Check;
        } else {
            // The file kept so far is marked before kept moves on. With bNewest and times b, a, c:
            // a displaces b, then c loses to a, giving Check, Keep, Check.
            marks[kept] = TimeMark::Check;
            best = value;
            kept = i;
        }
    }
    if (kept >= 0)
        marks[kept] = TimeMark::Keep;
    return marks;
}

QVector<Mark> marksByFolder(const QStringList& folders, const QString& strFolder)
{
    // Without this test the loop below would mark every file Check and keep none.
    if (!folders.contains(strFolder))
        return QVector<Mark>(folders.size(), Mark::Leave);
    QVector<Mark> marks;
    marks.reserve(folders.size());
    for (const QString& folder : folders)
        marks.append(folder == strFolder ? Mark::Keep : Mark::Check);
    return marks;
}

}

/*
 * Runs an action over the checked files one group at a time and gathers the handled records from
 * the outcomes.
 */
#include "actions/CheckedFiles.h"

#include <QVector>

#include "actions/KeptCopy.h"
#include "engine/CFileInfo.h"
#include "results/ResultTree.h"

namespace CheckedFiles {

ActionReport process(ResultTree& results, FileAction action, const QString& strTargetFolder)
{
    ActionReport report;
    report.action = action;
    QList<const CFileInfo*> handled;
    for (const ResultTree::GroupFiles& files : results.checkedGroups()) {
        const QVector<FileOutcome> outcomes = applyGroupAction(action, files.checked, files.unchecked, strTargetFolder);
        // Outcome i belongs to checked file i, so both lists must keep the same order.
        for (int i = 0; i < outcomes.size(); ++i) {
            if (report.add(*files.checked.at(i), outcomes.at(i)))
                handled.append(files.checked.at(i));
        }
    }
    // Taken out only after the loop, which still reads the groups.
    results.takeOut(handled);
    return report;
}

}

#include "actions/ActionReport.h"

#include "engine/CFileInfo.h"

bool ActionReport::add(QTreeWidgetItem* item, const CFileInfo& info, FileOutcome outcome)
{
    if (outcome != FileOutcome::Done) {
        failures.append({item, filePathOf(info), outcome});
        return false;
    }
    ++iDone;
    iDoneBytes += info.FileSize;
    return true;
}

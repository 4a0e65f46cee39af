#pragma once

#include <QString>

#include "actions/ActionReport.h"

class ResultTree;

namespace CheckedFiles {

// Applies the action to every checked file of the result tree, group by group
// in tree order, and takes the rows of the handled files out. A file that was
// not handled keeps its row, checked; group states are left as they are.
ActionReport process(ResultTree& results, FileAction action, const QString& strTargetFolder);

}

#pragma once

#include <QByteArray>
#include <QString>

#include "actions/ExportFile.h"

class QTreeWidget;

// The result tree as tab-separated UTF-8 text: a header line, then one line
// per exported row, each line led by CR LF and every cell followed by a TAB.
namespace ResultExport {

// Rows whose check state equals iWantedState are exported; a negative state exports every row.
QByteArray text(const QTreeWidget* tree, int iWantedState);

// Replaces the content of strFile with the export; only a regular file, or a new one, is written.
ExportFile::Outcome write(const QString& strFile, const QTreeWidget* tree, int iWantedState);

}

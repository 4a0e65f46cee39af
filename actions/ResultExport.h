#pragma once

#include <QByteArray>
#include <QString>

class QTreeWidget;

// The result tree as tab-separated UTF-8 text: a header line, then one line
// per exported row, each line led by CR LF and every cell followed by a TAB.
namespace ResultExport {

enum class Status {
    Written,
    CannotOpen, // nothing was written
    Incomplete // some bytes may have reached the file, not all
};

// Rows whose check state equals iWantedState are exported; a negative state exports every row.
QByteArray text(const QTreeWidget* tree, int iWantedState);

// Replaces the content of strFile with the export.
Status write(const QString& strFile, const QTreeWidget* tree, int iWantedState);

}

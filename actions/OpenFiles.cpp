// Opening the selected file, or its folder, through the desktop.
#include "shell/MainWindow.h"

#include <QTreeWidget>

#include "actions/Desktop.h"
#include "engine/CFileInfo.h"
#include "shell/ui_MainWindow.h"

// Selection means the highlighted rows, not the ticked ones, so opening files is independent of
// what the checked-file actions would process.
QList<CFileInfo*> MainWindow::selectedFiles() const
{
    QList<CFileInfo*> files;
    for (const QTreeWidgetItem* item : ui->twDupFile->selectedItems()) {
        // A row without a file record yields null and is dropped, so callers may dereference each
        // entry without checking.
        if (CFileInfo* info = fileInfoOf(item))
            files.append(info);
    }
    return files;
}

void MainWindow::on_tbExplorerFile_clicked()
{
    for (const CFileInfo* info : selectedFiles())
        Desktop::openFile(info->FilePath + QLatin1Char('/') + info->FileName);
}

void MainWindow::on_tbFileLocation_clicked()
{
    for (const CFileInfo* info : selectedFiles())
        Desktop::showInFolder(info->FilePath + QLatin1Char('/') + info->FileName);
}

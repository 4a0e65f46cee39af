// The window's side of the file actions, the export, opening files and the about box.
#include "shell/MainWindow.h"

#include <QMessageBox>
#include <QTreeWidget>

#include "actions/AboutDlg.h"
#include "actions/ActionReport.h"
#include "actions/CheckedFiles.h"
#include "actions/Desktop.h"
#include "actions/FailedFilesDlg.h"
#include "actions/FileOperation.h"
#include "actions/ResultExport.h"
#include "engine/CFileInfo.h"
#include "results/ResultTree.h"
#include "results/SelectionSummary.h"
#include "shell/FileChooser.h"
#include "shell/ui_MainWindow.h"

// The one place where a checked-file action leaves the window. It hands back the report and
// touches no widget, so displaying the outcome is left to runAction.
ActionReport MainWindow::processCheckedFiles(ResultTree& results, FileAction action, const QString& strTargetPath)
{
    return CheckedFiles::process(results, action, strTargetPath);
}

QString MainWindow::askTargetFolder(const QString& strCaption)
{
    return FileChooser::existingFolder(this, strCaption);
}

void MainWindow::on_muMoveSelToPath_clicked()
{
    // The folder is asked for first and no further question follows: choosing one starts the move
    // at once, while an empty answer ends the slot with nothing touched.
    const QString folder = askTargetFolder(tr("请选择文件移动的目标目录"));
    if (!folder.isEmpty())
        runAction(FileAction::Move, folder);
}

void MainWindow::on_muCopySelToPath_clicked()
{
    const QString folder = askTargetFolder(tr("请选择文件复制的目标目录"));
    if (!folder.isEmpty())
        runAction(FileAction::Copy, folder);
}

void MainWindow::on_muMoveSelToRecycle_clicked()
{
    actOnCheckedFiles(FileAction::Trash);
}

void MainWindow::on_muDelSelFile_clicked()
{
    actOnCheckedFiles(FileAction::Delete);
}

// Shared by the two removing actions. The warning and the totals are gathered before the question
// appears, and a refusal leaves the files and the last report as they were. The target path goes
// on empty because removal has no destination.
void MainWindow::actOnCheckedFiles(FileAction action)
{
    // Everything but Delete gets the recycle bin wording, so another action sent through here
    // would need a question of its own.
    QString question = action == FileAction::Delete ? tr("你确认要直接删除选中的文件吗？文件删除后无法找回。")
                                                    : tr("你确认要选中的文件删除到回收站吗？");
    // Removing every copy of a group leaves no copy at all: say so before asking.
    const int emptied = m_pResults->countFullyCheckedGroups();
    if (emptied > 0)
        question += QLatin1Char('\n') + tr("注意：有 %1 个重复文件组的全部文件都已选中，这些组将不保留任何一份。").arg(emptied);
    const SelectionSummary::Figures figures = m_pResults->figures();
    question += QLatin1Char('\n')
        + tr("共选中 %1 个文件，%2。").arg(figures.iFiles).arg(SelectionSummary::formatSize(figures.iBytes));
    if (confirm(question))
        runAction(action, QString());
}

void MainWindow::runAction(FileAction action, const QString& strTargetPath)
{
    // The inner call returns before the report is shown, so the label and failure list describe a
    // completed run.
    showActionReport(processCheckedFiles(*m_pResults, action, strTargetPath));
}

void MainWindow::showActionReport(const ActionReport& report)
{
    // The list holds the failures of one run only. Without this reset a second action would add to
    // the first one's entries, and the dialog would mix both.
    m_lstFailures.clear();
    for (const FileFailure& failure : report.failures) {
        const QString reason = outcomeReason(failure.outcome);
        m_lstFailures.append({failure.strPath, reason});
        // The same reason text goes to the list and to the tree, so the dialog and the marked row
        // agree.
        m_pResults->markFailed(failure.pFileInfo, reason);
    }
    // Set after the tree has told its new figures, and kept until the next check change or search.
    ui->lbSelInfo->setText(actionText(report.action, report.iDone, report.iDoneBytes, report.failures.size()));
    // A dialog left open from an earlier run is refreshed here, also with an empty list. Otherwise
    // it would go on showing failures that no longer apply.
    if (m_pFailedFilesDlg)
        m_pFailedFilesDlg->setFailures(m_lstFailures);
}

void MainWindow::on_lbSelInfo_linkActivated(const QString& strLink)
{
    if (strLink != failuresLink())
        return;
    if (!m_pFailedFilesDlg) {
        m_pFailedFilesDlg = new FailedFilesDlg(this);
        // Closing deletes the dialog, so the pointer must be null again by then. The check above
        // relies on that to build a new one.
        m_pFailedFilesDlg->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_pFailedFilesDlg->setFailures(m_lstFailures);
    m_pFailedFilesDlg->show();
    // For a dialog that is already visible, show changes nothing; raising and activating bring it
    // out from behind other windows.
    m_pFailedFilesDlg->raise();
    m_pFailedFilesDlg->activateWindow();
}

// The wanted state is a plain int so that it can carry a Qt::CheckState or a negative value for no
// filter.
void MainWindow::exportResultList(QWidget* parent, const QTreeWidget* tree, int iWantedState)
{
    const QString name = FileChooser::saveFileName(nullptr, tr("请选择保存的文件"));
    if (name.isEmpty())
        return;
    // A target that was refused or could not be opened is as unsaved as a cut-off one.
    if (ResultExport::write(name, tree, iWantedState) != ExportFile::Outcome::Written)
        QMessageBox::information(parent, tr("提示"), tr("导出到文件失败，数据没保存完整！"));
}

void MainWindow::on_muExportChecked_clicked()
{
    exportResultList(this, m_pResults->tree(), Qt::Checked);
}

void MainWindow::on_muExportUnchecked_clicked()
{
    exportResultList(this, m_pResults->tree(), Qt::Unchecked);
}

void MainWindow::on_muExportAll_clicked()
{
    // Qt::Unchecked is 0, so "all" needs a value below the check states.
    exportResultList(this, m_pResults->tree(), -1);
}

void MainWindow::on_tbExplorerFile_clicked()
{
    for (const CFileInfo* info : m_pResults->selectedFiles())
        Desktop::openFile(*info);
}

void MainWindow::on_tbFileLocation_clicked()
{
    for (const CFileInfo* info : m_pResults->selectedFiles())
        Desktop::showInFolder(*info);
}

void MainWindow::on_muAbout_clicked()
{
    // exec runs its own event loop until the dialog closes, which is why a local object is enough.
    AboutDlg dialog(this);
    dialog.setModal(true);
    dialog.exec();
}

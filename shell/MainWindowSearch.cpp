// The folder list, the criteria rule and the start of a search.
#include "shell/MainWindow.h"

#include "engine/CFileInfo.h"
#include "engine/FindWorker.h"
#include "shell/CCfg.h"
#include "shell/FileChooser.h"
#include "shell/FilterDlg.h"
#include "shell/ui_MainWindow.h"

void MainWindow::on_btSelPath_clicked()
{
    const QString folder = FileChooser::existingFolder(this, tr("请选择要查找的目录"));
    if (!folder.isEmpty())
        ui->lePath->setText(folder);
}

void MainWindow::on_btAddPath_clicked()
{
    const QString path = ui->lePath->text();
    if (path.isEmpty()) {
        showInfo(tr("请选择一个要添加的目录"));
        return;
    }
    for (int i = 0; i < ui->lwPathList->count(); ++i) {
        if (ui->lwPathList->item(i)->text().startsWith(path, Qt::CaseInsensitive)) {
            showInfo(tr("请不要重复添加目录"));
            return;
        }
    }
    addFolderItem(path);
}

void MainWindow::addFolderItem(const QString& strPath)
{
    // The list lays out only the first item's text, so a long path shows cut
    // off; the tooltip holds all of it.
    auto* item = new QListWidgetItem(strPath);
    item->setToolTip(strPath);
    ui->lwPathList->addItem(item);
}

void MainWindow::on_btDelPath_clicked()
{
    if (ui->lwPathList->count() == 0) {
        showInfo(tr("列表中没有目录"));
        return;
    }
    const QList<QListWidgetItem*> selected = ui->lwPathList->selectedItems();
    if (selected.isEmpty()) {
        showInfo(tr("请选择要删除的目录"));
        return;
    }
    qDeleteAll(selected);
}

void MainWindow::on_cbFullContentIsSame_stateChanged(int iState)
{
    if (iState == Qt::Checked) {
        ui->cbFileSizeIsSame->setCheckState(Qt::Checked);
        ui->cbFileSizeIsSame->setEnabled(false);
    } else {
        ui->cbFileSizeIsSame->setEnabled(true);
    }
}

void MainWindow::on_btStartFind_clicked()
{
    if (ui->lwPathList->count() == 0) {
        showInfo(tr("请先添加要查找的目录"));
        return;
    }
    // The worker reads its settings from the file: a search must never run
    // with settings other than the ones on screen.
    if (!saveSearchSettings()) {
        showInfo(tr("无法保存配置文件 kelvane.cfg，查找没有开始。请检查程序所在目录是否可写。"));
        return;
    }
    const bool anyCriterion = ui->cbFullContentIsSame->isChecked() || ui->cbFileSizeIsSame->isChecked()
        || ui->cbFileTypeIsSame->isChecked() || ui->cbFileNameIsSame->isChecked()
        || ui->cbCreationTimeIsSame->isChecked() || ui->cbLastWriteTimeIsSame->isChecked();
    if (!anyCriterion) {
        showInfo(tr("请至少选择一个比较的条件"));
        return;
    }
    releaseWorker();
    startWorker();
}

bool MainWindow::saveSearchSettings()
{
    CCfg cfg;
    cfg.bFileTypeIsSame = ui->cbFileTypeIsSame->checkState() == Qt::Checked;
    cfg.bFileNameIsSame = ui->cbFileNameIsSame->checkState() == Qt::Checked;
    cfg.bFileSizeIsSame = ui->cbFileSizeIsSame->checkState() == Qt::Checked;
    cfg.bCreationTimeIsSame = ui->cbCreationTimeIsSame->checkState() == Qt::Checked;
    cfg.bLastAccessTimeIsSame = false;
    cfg.bLastWriteTimeIsSame = ui->cbLastWriteTimeIsSame->checkState() == Qt::Checked;
    cfg.bPartContentIsSame = false;
    cfg.bFullContentIsSame = ui->cbFullContentIsSame->checkState() == Qt::Checked;
    for (int i = 0; i < ui->lwPathList->count(); ++i)
        cfg.lstFindPath.append(ui->lwPathList->item(i)->text());
    return cfg.save(QString()) && m_filter.save();
}

void MainWindow::on_btFilter_clicked()
{
    FilterDlg dialog(m_filter, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_filter = dialog.filter();
    m_filter.save();
    showFilterState();
}

void MainWindow::showFilterState()
{
    const bool active = m_filter.isActive();
    ui->btFilter->setText(active ? tr("筛选（已启用）…") : tr("筛选…"));
    ui->btFilter->setToolTip(m_filter.ruleTexts().join(QLatin1Char('\n')));
}

void MainWindow::releaseWorker()
{
    if (!m_pFindWorker)
        return;
    // The tree points into the old worker's records: empty it first. The
    // worker itself is deleted on its own thread, after its search has returned.
    clearResults();
    endSearchControls();
    disconnect(m_pFindWorker, nullptr, this, nullptr);
    disconnect(this, nullptr, m_pFindWorker, nullptr);
    m_pFindWorker->deleteLater();
    m_pFindWorker = nullptr;
}

void MainWindow::startWorker()
{
    m_pFindWorker = new FindWorker(nullptr);
    m_pFindWorker->moveToThread(&m_thread);
    connect(this, &MainWindow::doFindWork, m_pFindWorker, &FindWorker::doWork, Qt::QueuedConnection);
    connect(m_pFindWorker, &FindWorker::resultInit, this, &MainWindow::handleFindInit, Qt::QueuedConnection);
    connect(m_pFindWorker, &FindWorker::resultGroup, this, &MainWindow::handleFindGroup, Qt::QueuedConnection);
    connect(m_pFindWorker, &FindWorker::resultItem, this, &MainWindow::handleFindItem, Qt::QueuedConnection);
    connect(m_pFindWorker, &FindWorker::resultFini, this, &MainWindow::handleFindFini, Qt::QueuedConnection);
    connect(m_pFindWorker, &FindWorker::stepInfo, this, &MainWindow::handleStepInfo, Qt::QueuedConnection);
    m_thread.start(QThread::InheritPriority);
    // Until the worker's first signal arrives the button would still take a
    // second click, which must not start a second search.
    ui->btStartFind->setEnabled(false);
    ui->btStopFind->setEnabled(true);
    m_tmProgress.start();
    showProgress();
    emit doFindWork();
}

void MainWindow::on_btStopFind_clicked()
{
    if (!m_pFindWorker)
        return;
    m_pFindWorker->requestStop();
    // The search ends on its own; a second request would change nothing.
    ui->btStopFind->setEnabled(false);
}

// The window itself: construction, status line, menus and the progress of a search.
#include "shell/MainWindow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMovie>
#include <QScreen>

#include "engine/FindProgress.h"
#include "engine/FindWorker.h"
#include "results/PicturePreview.h"
#include "results/ResultTree.h"
#include "results/SelectionSummary.h"
#include "shell/CCfg.h"
#include "shell/ElidedLabel.h"
#include "shell/WindowGeometry.h"
#include "shell/ui_MainWindow.h"

// The resources live in a static library: make sure they are registered.
static void initResources()
{
    // The macro declares a function of its own and must not be used inside a namespace, so this
    // helper is a static function at file level.
    Q_INIT_RESOURCE(resources);
}

namespace {
Qt::CheckState checkState(bool bChecked)
{
    return bChecked ? Qt::Checked : Qt::Unchecked;
}
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    initResources();
    ui->setupUi(this);
    applySettings();
    m_pResults = new ResultTree(ui->twDupFile, this);
    m_pResults->setInitialColumnWidths();
    setupStatusLine();
    buildMenus();
    setupKeys();
    m_tmProgress.setObjectName(QStringLiteral("tmProgress"));
    m_tmProgress.setParent(this);
    m_tmProgress.setInterval(200);
    connect(&m_tmProgress, &QTimer::timeout, this, &MainWindow::showProgress);
    connect(m_pResults, &ResultTree::figuresChanged, this, &MainWindow::showSelection);
    setWindowIcon(QIcon(QStringLiteral(":/pic/favicon.ico")));
    placeWindow(QMargins());
}

MainWindow::~MainWindow()
{
    // Closing the program must not wait for a running search to finish.
    if (m_pFindWorker)
        m_pFindWorker->requestStop();
    // quit() takes effect only when the thread is back in its event loop, so wait() blocks until
    // the worker has left its current call. The stop request has to come first to cut that short.
    m_thread.quit();
    m_thread.wait();
    // No row may outlive the record it shows, and the records go with the worker.
    disconnect(m_pResults, nullptr, this, nullptr);
    // With the connection gone, a figuresChanged sent while clearing no longer reaches
    // showSelection.
    m_pResults->clear();
    // The thread has ended by now, so no worker code is running on the object being deleted.
    delete m_pFindWorker;
    m_pFindWorker = nullptr;
    delete ui;
}

// Every start opens at the form's size, reduced where needed and centred so
// that the window with its frame lies within the available area of its
// screen. Placing it again only shrinks it further where the frame needs room.
void MainWindow::placeWindow(const QMargins& frame)
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(WindowGeometry::fitted(size(), screen->availableGeometry(), frame));
}

// The frame's margins are known only once the window is shown, and on X11
// only once the window manager has framed it, which may come after the first
// turn of the event loop: until then every move is a chance to learn them.
void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_framePlacement != FramePlacement::BeforeShow)
        return;
    m_framePlacement = FramePlacement::AwaitingFrame;
    QTimer::singleShot(0, this, &MainWindow::placeWithinFrame);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    placeWithinFrame();
}

void MainWindow::placeWithinFrame()
{
    if (m_framePlacement != FramePlacement::AwaitingFrame)
        return;
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        m_framePlacement = FramePlacement::Done;
        return;
    }
    const QMargins frame = WindowGeometry::frameMargins(frameGeometry(), geometry());
    if (frame.isNull())
        return;
    m_framePlacement = FramePlacement::Done;
    placeWindow(frame);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A picture on its way would otherwise still pop up over the desktop.
    m_pPicturePreview->hide();
    QMainWindow::closeEvent(event);
}

void MainWindow::applySettings()
{
    // The empty name stands for the default file. A missing key takes its default, so without a
    // file the type, size and content criteria are on and the folder list is empty.
    CCfg cfg;
    cfg.load(QString());
    // The content box comes last: its slot then forces the size box on.
    ui->cbFileSizeIsSame->setCheckState(checkState(cfg.bFileSizeIsSame));
    ui->cbFileTypeIsSame->setCheckState(checkState(cfg.bFileTypeIsSame));
    ui->cbFileNameIsSame->setCheckState(checkState(cfg.bFileNameIsSame));
    ui->cbCreationTimeIsSame->setCheckState(checkState(cfg.bCreationTimeIsSame));
    ui->cbLastWriteTimeIsSame->setCheckState(checkState(cfg.bLastWriteTimeIsSame));
    ui->cbFullContentIsSame->setCheckState(checkState(cfg.bFullContentIsSame));
    for (const QString& path : qAsConst(cfg.lstFindPath))
        addFolderItem(path);
    m_filter.load();
    // Follows the load so that it shows the stored filter.
    showFilterState();
}

void MainWindow::setupStatusLine()
{
    m_lbMovie = new QLabel(this);
    m_lbMovie->setFrameStyle(QFrame::NoFrame);
    m_lbInfo = new ElidedLabel(this);
    m_lbInfo->setFrameStyle(QFrame::NoFrame);
    ui->sbBar->addWidget(m_lbMovie);
    ui->sbBar->addWidget(m_lbInfo);
    ui->sbBar->addWidget(ui->wgStatusFigures);
    m_movie = new QMovie(QStringLiteral(":/pic/load.gif"));
    m_movie->setParent(this);
    m_lbMovie->setMovie(m_movie);
    // A movie that was never started has no frame to show. Starting and stopping it at once leaves
    // its first frame in the label until a search runs it.
    m_movie->start();
    m_movie->stop();
    m_lbInfo->setText(tr("Vantrel重复文件查找"));
}

void MainWindow::buildMenus()
{
    using Slot = void (MainWindow::*)();
    // Gives a button a menu with one entry per pair of text and slot. The window owns the menu,
    // because setMenu does not take ownership.
    auto addMenu = [this](QToolButton* button, std::initializer_list<std::pair<QString, Slot>> actions) {
        auto* menu = new QMenu(this);
        for (const auto& action : actions)
            connect(menu->addAction(action.first), &QAction::triggered, this, action.second, Qt::DirectConnection);
        button->setMenu(menu);
    };
    addMenu(ui->tbSelFile, {
        {tr("选择最新创建"), &MainWindow::on_muSelNewCreateFile_clicked},
        {tr("选择最旧创建"), &MainWindow::on_muSelOldCreateFile_clicked},
        {tr("选择最新修改"), &MainWindow::on_muSelNewWriteFile_clicked},
        {tr("选择最旧修改"), &MainWindow::on_muSelOldWriteFile_clicked},
        {tr("选择全部"), &MainWindow::on_muSelAllFile_clicked},
        {tr("取消全部"), &MainWindow::on_muSelNoneFile_clicked},
        {tr("保留此目录中的文件"), &MainWindow::on_muSelKeepFolder_clicked},
    });
    // Names the entry by its position: an entry added after it in the list above would get the
    // name instead.
    ui->tbSelFile->menu()->actions().constLast()->setObjectName(QStringLiteral("muSelKeepFolder"));
    addMenu(ui->tbDelFile, {
        {tr("移动到目录"), &MainWindow::on_muMoveSelToPath_clicked},
        {tr("复制到目录"), &MainWindow::on_muCopySelToPath_clicked},
        {tr("移动到回收站"), &MainWindow::on_muMoveSelToRecycle_clicked},
        {tr("直接删除"), &MainWindow::on_muDelSelFile_clicked},
    });
    addMenu(ui->tbExportResult, {
        {tr("导出以选"), &MainWindow::on_muExportChecked_clicked},
        {tr("导出未选"), &MainWindow::on_muExportUnchecked_clicked},
        {tr("导出全部"), &MainWindow::on_muExportAll_clicked},
    });
    addMenu(ui->tbAbout, {
        {tr("关于"), &MainWindow::on_muAbout_clicked},
    });
}

void MainWindow::showInfo(const QString& strText)
{
    QMessageBox::information(this, tr("提示"), strText);
}

bool MainWindow::confirm(const QString& strText)
{
    // Anything but Yes counts as a refusal, closing the box with Escape included.
    return QMessageBox::question(this, tr("确认"), strText, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MainWindow::handleFindInit()
{
    // The rows of the last search go before new ones arrive, and the start button stays off until
    // handleFindFini turns it on again.
    clearResults();
    ui->btStartFind->setEnabled(false);
    m_movie->start();
}

void MainWindow::handleStepInfo(QString strInfo)
{
    m_lbInfo->setText(strInfo);
}

void MainWindow::handleFindFini()
{
    // Rows still on their way go into the tree before a new search can be started.
    m_pResults->finish();
    ui->btStartFind->setEnabled(true);
    endSearchControls();
    m_movie->stop();
}

void MainWindow::endSearchControls()
{
    // Stopped along with clearing the label, or a later tick would write the progress text back.
    m_tmProgress.stop();
    ui->btStopFind->setEnabled(false);
    ui->lbProgress->clear();
}

void MainWindow::showProgress()
{
    if (!m_pFindWorker)
        return;
    // One local copy serves the whole text, so the phase and all the figures come from the same
    // reading.
    const FindProgress progress = m_pFindWorker->progress();
    if (!progress.comparing) {
        ui->lbProgress->setText(tr("已找到 %1 个文件").arg(progress.filesFound));
        return;
    }
    // The counts fill %1 and %2 one by one, then the two sizes fill %3 and %4 together: 1536 of
    // 1048576 bytes read as "1.5 KB / 1.0 MB".
    ui->lbProgress->setText(tr("已比较 %1 / %2 个文件，%3 / %4")
                                .arg(progress.filesCompared)
                                .arg(progress.filesToCompare)
                                .arg(SelectionSummary::formatSize(progress.bytesCompared),
                                     SelectionSummary::formatSize(progress.bytesToCompare)));
}

void MainWindow::showSelection(const SelectionSummary::Figures& figures)
{
    ui->lbSelInfo->setText(SelectionSummary::selectionText(figures));
}

void MainWindow::clearResults()
{
    m_pResults->clear();
}

#pragma once

#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include "results/SelectionSummary.h"
#include "shell/SearchFilter.h"

struct ActionReport;
class PicturePreview;
class QAction;
class QHelpEvent;
class CFileInfo;
class FailedFilesDlg;
class FindWorker;
enum class FileAction;
class QLabel;
class QMovie;
class QTreeWidget;
class QTreeWidgetItem;
class ResultTree;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindow)

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Entry points of the result tree, the selection, the file actions and
    // the export; the work is done by ResultTree, CheckRules, CheckedFiles
    // and ResultExport.
    static QTreeWidgetItem* addFileItem(CFileInfo* pFileInfo, QTreeWidgetItem* pGroupItem);
    static void setChildrenCheck(QTreeWidgetItem* item, bool bChecked);
    static void updateParentCheck(QTreeWidgetItem* item);
    static void selectByTime(ResultTree& results, bool bNewest, const QString& strKey);
    static ActionReport processCheckedFiles(ResultTree& results, FileAction action, const QString& strTargetPath);
    static void exportResultList(QWidget* parent, const QTreeWidget* tree, int iWantedState);

    // The owner of the result tree's rows, checks and figures.
    ResultTree* results() const { return m_pResults; }

signals:
    void doFindWork();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void handleFindInit();
    void handleFindGroup(QString strGroup);
    void handleFindItem(CFileInfo* pFileInfo);
    void handleFindFini();
    void handleStepInfo(QString strInfo);

    void on_muSelNewCreateFile_clicked();
    void on_muSelOldCreateFile_clicked();
    void on_muSelNewWriteFile_clicked();
    void on_muSelOldWriteFile_clicked();
    void on_muSelAllFile_clicked();
    void on_muSelNoneFile_clicked();
    void on_muSelKeepFolder_clicked();

    void on_muMoveSelToPath_clicked();
    void on_muCopySelToPath_clicked();
    void on_muMoveSelToRecycle_clicked();
    void on_muDelSelFile_clicked();

    void on_muExportChecked_clicked();
    void on_muExportUnchecked_clicked();
    void on_muExportAll_clicked();

    void on_muAbout_clicked();

private slots:
    void on_btSelPath_clicked();
    void on_cbFullContentIsSame_stateChanged(int iState);
    void on_btAddPath_clicked();
    void on_btFilter_clicked();
    void on_btDelPath_clicked();
    void on_btStartFind_clicked();
    void on_btStopFind_clicked();
    void on_twDupFile_itemChanged(QTreeWidgetItem* item, int column);
    void on_tbFileLocation_clicked();
    void on_tbExplorerFile_clicked();
    void on_lbSelInfo_linkActivated(const QString& strLink);
    void showProgress();
    void showSelection(const SelectionSummary::Figures& figures);

private:
    void placeWindow(const QMargins& frame);
    void placeWithinFrame();
    void applySettings();
    void setupStatusLine();
    void buildMenus();
    void setupKeys();
    void showRowMenu(QTreeWidgetItem* row, const QPoint& globalPos);
    void openFileOf(const QTreeWidgetItem* row);
    void showFolderOf(const QTreeWidgetItem* row);
    bool previewPicture(const QHelpEvent* event);
    void hidePreviewOffItsCell(const QPoint& pos);
    void showInfo(const QString& strText);
    bool confirm(const QString& strText);
    bool saveSearchSettings();
    void showFilterState();
    void addFolderItem(const QString& strPath);
    void startWorker();
    void releaseWorker();
    void clearResults();
    void actOnCheckedFiles(FileAction action);
    QString askTargetFolder(const QString& strCaption);
    void runAction(FileAction action, const QString& strTargetPath);
    void showActionReport(const ActionReport& report);
    void endSearchControls();

    // The window is placed once more, with its frame, after the first show.
    enum class FramePlacement { BeforeShow, AwaitingFrame, Done };
    FramePlacement m_framePlacement = FramePlacement::BeforeShow;
    // The menu actions whose keys act while the tree has the focus.
    QList<QAction*> m_lstTreeKeys;
    PicturePreview* m_pPicturePreview = nullptr;
    // What the next search leaves out; kept in the settings file beside the criteria.
    SearchFilter m_filter;
    QThread m_thread;
    FindWorker* m_pFindWorker = nullptr;
    // Holds the result rows, which point into the worker's records.
    ResultTree* m_pResults = nullptr;
    QLabel* m_lbMovie = nullptr;
    QMovie* m_movie = nullptr;
    QLabel* m_lbInfo = nullptr;
    // Reads the running search's counters; nothing is sent per file.
    QTimer m_tmProgress;
    // The files the last action left alone, as path and reason.
    QList<QPair<QString, QString>> m_lstFailures;
    QPointer<FailedFilesDlg> m_pFailedFilesDlg;
    Ui::MainWindow* ui;
};

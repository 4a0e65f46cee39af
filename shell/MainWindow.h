#pragma once

#include <QMainWindow>
#include <QString>
#include <QThread>

class CFileInfo;
class FindWorker;
class QLabel;
class QMovie;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class MainWindow;
}

// Role under which a file item keeps its record pointer in column 0.
constexpr int FileInfoRole = Qt::UserRole + 10;

class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindow)

public:
    enum class FileAction { Move, Copy, Delete, Trash };

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Helpers that work on any tree, so tests and slots share them.
    static CFileInfo* fileInfoOf(const QTreeWidgetItem* item);
    static QTreeWidgetItem* addFileItem(CFileInfo* pFileInfo, QTreeWidgetItem* pGroupItem);
    static void setChildrenCheck(QTreeWidgetItem* item, bool bChecked);
    static void updateParentCheck(QTreeWidgetItem* item);
    static void selectByTime(QTreeWidget* tree, bool bNewest, const QString& strKey);
    static void setAllChecks(QTreeWidget* tree, Qt::CheckState state);
    static int countFullyCheckedGroups(const QTreeWidget* tree);
    static void processCheckedFiles(QTreeWidget* tree, FileAction action, const QString& strTargetPath);
    static bool writeExport(const QString& strFile, const QTreeWidget* tree, int iWantedState, bool* pbComplete);
    static QByteArray exportText(const QTreeWidget* tree, int iWantedState);
    static void exportResultList(QWidget* parent, const QTreeWidget* tree, int iWantedState);

signals:
    void doFindWork();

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
    void on_btDelPath_clicked();
    void on_btStartFind_clicked();
    void on_twDupFile_itemChanged(QTreeWidgetItem* item, int column);
    void on_tbFileLocation_clicked();
    void on_tbExplorerFile_clicked();

private:
    void applySettings();
    void setupStatusLine();
    void buildMenus();
    void showInfo(const QString& strText);
    bool confirm(const QString& strText);
    bool saveSearchSettings();
    void startWorker();
    void releaseWorker();
    void clearResults();
    void actOnCheckedFiles(FileAction action);
    QString askTargetFolder(const QString& strCaption);
    QList<CFileInfo*> selectedFiles() const;

    QThread m_thread;
    FindWorker* m_pFindWorker = nullptr;
    QTreeWidgetItem* m_pCurGroupItem = nullptr;
    QLabel* m_lbMovie = nullptr;
    QMovie* m_movie = nullptr;
    QLabel* m_lbInfo = nullptr;
    Ui::MainWindow* ui;
};

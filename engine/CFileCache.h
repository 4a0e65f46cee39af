#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include "engine/CFileGroup.h"
#include "engine/CFileInfo.h"
#include "engine/DirLister.h"
#include "engine/FileRow.h"
#include "engine/FileStampTable.h"
#include "engine/FindProgress.h"
#include "shell/CCfg.h"

class FolderQueue;
class HeadPass;

namespace SQLite {
class Database;
class Statement;
}

// The engine of one search: the in-memory working database, the settings,
// the scan and the grouping passes. Serves exactly one search.
class CFileCache : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CFileCache)

public:
    explicit CFileCache(QObject* parent = nullptr);
    ~CFileCache() override;

    void initDatabase();
    void saveDatabase(const QString& strFile);
    void scanPath(const QString& strPath);
    void runFind(const CCfg& cfg);
    int compareFileInfo();
    int compareFileContent();
    static int buildColumns(QStringList& lstColumn, bool bFileTypeIsSame, bool bFileNameIsSame,
                            bool bFileSizeIsSame, bool bCreationTimeIsSame, bool bLastAccessTimeIsSame,
                            bool bLastWriteTimeIsSame, bool bPartContentIsSame, bool bFullContentIsSame);
    static QString buildOrderBy(bool bFileTypeIsSame, bool bFileNameIsSame, bool bFileSizeIsSame,
                                bool bCreationTimeIsSame, bool bLastAccessTimeIsSame,
                                bool bLastWriteTimeIsSame, bool bPartContentIsSame,
                                bool bFullContentIsSame);
    int groupRows(const QString& strQuery, const QStringList& lstColumn, CFileGroup& group);
    static QString columnCaption(const QString& strColumn);
    QString groupCaption(const CFileInfo* pFileInfo) const;

    const CFileGroup& resultGroups() const;
    int fileCount() const { return m_iFileCount; }
    const QStringList& columns() const { return m_lstColumn; }
    SQLite::Database* database() const { return m_pDatabase.get(); }

    // Thread-safe: asks a running search to end early, between files and blocks;
    // the search then ends within a second in every phase, incomplete.
    void requestStop() { m_bStop.store(true); }
    bool stopRequested() const { return m_bStop.load(std::memory_order_relaxed); }
    // Thread-safe: how far the search has come.
    FindProgress progress() const { return m_counters.snapshot(); }

signals:
    void stepInfo(QString strGroup);

private:
    using FolderId = QPair<quint64, quint64>;

    void scanFolder(const QString& strPath);
    // folder: the identity of the folder the walk listed the entry in.
    void recordFile(const QString& strFolder, const QByteArray& folderUtf8, const FileStamp& folder,
                    const DirEntry& entry);
    void recordOrHoldLink(const QString& strFolder, const QByteArray& folderUtf8, const FileStamp& folder,
                          const DirEntry& entry);
    // After the walk: the links it held back whose final entry it never recorded, in walk order.
    void recordHeldLinks();
    // Hands each run of sorted rows with equal keys, as records, to onRun,
    // which may take them over; lone rows are left out.
    void readRuns(SQLite::Statement& query, const QStringList& lstColumn,
                  const std::function<void(QList<CFileInfo*>&)>& onRun);
    // The same for the content pass, as rows that stay in UTF-8; onSorted is
    // called once the first step has sorted the table.
    void readRowRuns(const QString& strQuery, const QStringList& lstColumn,
                     const std::function<void(std::vector<FileRow>&)>& onRun, const std::function<void()>& onSorted);
    void groupContentRows(const QString& strQuery);
    void attachStamps(const CFileGroup& group) const;

    std::unique_ptr<SQLite::Database> m_pDatabase;
    // The scan's INSERT, prepared once; it must go before the database.
    std::unique_ptr<SQLite::Statement> m_pInsertFindFile;
    // Lists folders ahead of the walk during a scan.
    std::unique_ptr<FolderQueue> m_pFolders;
    // Reads small files whole after the scan, for the content pass.
    std::unique_ptr<HeadPass> m_pHeads;
    CCfg m_cfg;
    int m_iFileCount = 0;
    CFileGroup m_infoGroup;
    CFileGroup m_contentGroup;
    QStringList m_lstColumn;

    // Each folder, known by its device and inode whatever path, link or bind
    // mount led to it, is walked once; so each directory entry is recorded
    // once and no file is grouped with itself.
    QSet<FolderId> m_setWalkedDirs;
    // Links to files whose final entry lies in a folder the walk had not
    // reached when it met them.
    struct HeldLink
    {
        EntryId target;
        QString strFolder;
        QByteArray folderUtf8;
        FileStamp folder;
        DirEntry entry;
    };
    std::vector<HeldLink> m_lstHeldLinks;
    // Beside the rows, by folder and name: what the scan saw of each recorded
    // file, and the content class and stamp of each survivor of the byte
    // comparison, which is all the scan's stamps are kept for after it.
    FileStampTable m_stamps;
    struct Survivor
    {
        int contentClass;
        FileStamp stamp;
    };
    QHash<QPair<QString, QString>, Survivor> m_hashSurvivors;
    FindCounters m_counters;
    std::atomic_bool m_bStop {false};
};

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "engine/CFileGroup.h"
#include "engine/CFileInfo.h"
#include "engine/Criteria.h"
#include "engine/content/SurvivorFacts.h"
#include "engine/scan/FileIdentity.h"
#include "engine/scan/FileStampTable.h"
#include "engine/FindProgress.h"
#include "engine/sys/OpenFileLimit.h"
#include "engine/scan/TreeScan.h"
#include "engine/db/WorkingDb.h"
#include "shell/CCfg.h"

class ContentPass;
class FileRow;
class HeadPass;

namespace SQLite {
class Database;
}

// The engine of one search. It runs the stages in order and keeps what they
// leave behind (the settings, the file count, the groups); the working
// database, the walk and the criteria are parts of their own, which it calls
// and which never call it back. Serves exactly one search.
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

    // What the scan leaves out besides hidden entries; none unless set before runFind.
    void setFilter(const SearchFilter& filter) { m_scan.setFilter(filter); }

    const CFileGroup& resultGroups() const;
    int fileCount() const { return m_iFileCount; }
    const QStringList& columns() const { return m_criteria.columns(); }
    SQLite::Database* database() const { return m_db.database(); }

    // Thread-safe: asks a running search to end early, between files and blocks;
    // the search then ends within a second in every phase, incomplete.
    void requestStop() { m_bStop.store(true); }
    bool stopRequested() const { return m_bStop.load(std::memory_order_relaxed); }
    // Thread-safe: how far the search has come.
    FindProgress progress() const { return m_counters.snapshot(); }

signals:
    void stepInfo(QString strGroup);

private:

    void scanFolders();
    int groupMetadata();
    void compareContent(ContentPass& pass, const QString& strQuery);
    void storeSurvivors(const ContentPass& pass);
    void groupContent();
    // Reads the runs of the sorted query into records of the group; sideOf,
    // when given, gives each record what is kept beside its row: its stamp
    // and the bytes of its path.
    void groupSorted(const QString& strQuery, const QStringList& lstColumn, CFileGroup& group,
                     const std::function<void(const FileRow&, CFileInfo&)>& sideOf);

    std::atomic_bool m_bStop {false};
    FindCounters m_counters;
    // Threads and open files the search may use, from the limits when it starts.
    OpenFileLimit::Budget m_budget;
    WorkingDb m_db;
    CCfg m_cfg;
    int m_iFileCount = 0;
    CFileGroup m_infoGroup;
    CFileGroup m_contentGroup;
    // The key columns, sort clause and captions of the search; the metadata pass sets them.
    Criteria m_criteria;
    // Beside the rows, by FindFile rowid: what the scan saw of each recorded
    // file, kept until the survivors of the byte comparison carry their own.
    FileStampTable m_stamps;
    // Reads small files whole after the scan, for the content pass.
    std::unique_ptr<HeadPass> m_pHeads;
    TreeScan m_scan;
    // Each survivor of the byte comparison, by the rowid of its row in ResultFile.
    std::vector<SurvivorFacts> m_survivors;
};

#pragma once

#include <atomic>
#include <memory>

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "engine/CFileGroup.h"
#include "engine/CFileInfo.h"
#include "shell/CCfg.h"

struct DirEntry;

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

    // Thread-safe: asks a running search to end early, between files and blocks.
    void requestStop() { m_bStop.store(true); }
    bool stopRequested() const { return m_bStop.load(std::memory_order_relaxed); }

signals:
    void stepInfo(QString strGroup);

private:
    void scanFolder(const QString& strPath, const QString& strCanonicalPath);
    void recordFile(const QString& strFolder, const DirEntry& entry, const QString& strCanonicalPath);

    std::unique_ptr<SQLite::Database> m_pDatabase;
    // The scan's INSERT, prepared once; it must go before the database.
    std::unique_ptr<SQLite::Statement> m_pInsertFindFile;
    CCfg m_cfg;
    int m_iFileCount = 0;
    CFileGroup m_infoGroup;
    CFileGroup m_contentGroup;
    QStringList m_lstColumn;
    CFileInfo m_fileInfo;

    // Each physical file is recorded at most once per search, and each folder
    // walked once: overlapping folders and links must not make a file its own duplicate.
    QSet<QString> m_setWalkedDirs;
    QSet<QString> m_setRecordedFiles;
    std::atomic_bool m_bStop {false};
};

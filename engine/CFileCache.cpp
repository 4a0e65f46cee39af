#include "engine/CFileCache.h"

#include <algorithm>

#include <QCoreApplication>
#include <QHash>

#include <SQLiteCpp/Exception.h>

#include "engine/content/ContentPass.h"
#include "engine/cache/DigestCache.h"
#include "engine/db/FileRow.h"
#include "engine/content/HeadPass.h"
#include "engine/sys/OpenFileLimit.h"
#include "engine/sys/SettleWindow.h"
#include "engine/Tuning.h"

namespace {
// The texts the user sees belong to the main window's translations.
QString windowText(const char* pText)
{
    return QCoreApplication::translate("MainWindow", pText);
}
}

CFileCache::CFileCache(QObject* parent)
    : QObject(parent)
    , m_db(&m_bStop)
    , m_scan(m_db, m_stamps, &m_bStop, &m_counters)
{
}

CFileCache::~CFileCache()
{
    m_pHeads.reset();
    m_db.close();
}

void CFileCache::initDatabase()
{
    m_db.open();
}

void CFileCache::saveDatabase(const QString& strFile)
{
    m_db.save(strFile);
}

void CFileCache::scanPath(const QString& strPath)
{
    m_scan.scanPath(strPath);
    m_iFileCount = m_scan.fileCount();
}

void CFileCache::runFind(const CCfg& cfg)
{
    m_cfg = cfg;
    // The kernel's writeback settings, and the limits, may have changed since the last search.
    SettleWindow::readForSearch();
    m_budget = OpenFileLimit::searchBudget(Tuning::searchThreads());
    m_scan.setThreads(m_budget.threads);
    try {
        compareFileInfo();
        if (m_cfg.bFullContentIsSame && !stopRequested())
            compareFileContent();
    } catch (const SQLite::Exception&) {
        // A statement interrupted by a stop; the search is incomplete anyway.
        if (!stopRequested())
            throw;
    }
}

int CFileCache::compareFileInfo()
{
    emit stepInfo(windowText("开始查找文件..."));
    scanFolders();
    if (stopRequested())
        return -1;
    emit stepInfo(windowText("开始比较文件元信息..."));
    return groupMetadata();
}

int CFileCache::compareFileContent()
{
    const QString query = m_criteria.sortedQuery(WorkingDb::withRowid(FileTables::SelectFindFile).constData());
    if (query.isEmpty())
        return -1;
    // Digests remembered from earlier searches, for speed alone: a cache that
    // cannot be used leaves the search as it would be without one.
    DigestCache digests;
    ContentPass pass(m_budget.threads, m_budget.filesPerComparison, &m_stamps, m_pHeads.get(), &m_bStop, &m_counters,
                     digests.isUsable() ? &digests : nullptr);
    compareContent(pass, query);
    digests.finish();
    if (stopRequested())
        return -1;
    storeSurvivors(pass);
    // The rows are stored; the reported records are read back from them.
    pass.clear();
    groupContent();
    return 0;
}

void CFileCache::scanFolders()
{
    if (m_cfg.bFullContentIsSame) {
        m_pHeads = std::make_unique<HeadPass>(&m_bStop, m_budget.threads, m_budget.batchedHeads);
        m_scan.setHeads(m_pHeads.get());
    }
    // The whole scan is one transaction with one prepared INSERT.
    m_db.inTransaction([this] {
        for (const QString& path : qAsConst(m_cfg.lstFindPath)) {
            if (stopRequested())
                break;
            scanPath(path);
        }
        m_scan.finish();
    });
    m_iFileCount = m_scan.fileCount();
    m_scan.setHeads(nullptr);
    m_db.releaseInserts();
    m_stamps.seal();
    // Small files are read on the other cores while the table is sorted.
    if (m_pHeads && !stopRequested())
        m_pHeads->start(&m_stamps);
}

int CFileCache::groupMetadata()
{
    m_criteria = Criteria(m_cfg);
    const QString query = m_criteria.sortedQuery(WorkingDb::withRowid(FileTables::SelectFindFile).constData());
    if (query.isEmpty())
        return -1;
    // With the content criterion the content pass reads the sorted rows itself.
    if (m_cfg.bFullContentIsSame)
        return 0;
    groupSorted(query, m_criteria.columns(), m_infoGroup, [this](const FileRow& row, CFileInfo& record) {
        const quint64 key = FileStampTable::keyOfRow(row.sequence());
        record.Stamp = m_stamps.value(key);
        record.PathBytes = m_stamps.pathBytes(key);
    });
    return 0;
}

// The metadata records are never reported after a content pass: the
// comparison takes the sorted rows as they come, and only the survivors live on.
void CFileCache::compareContent(ContentPass& pass, const QString& strQuery)
{
    m_db.readRuns(strQuery, m_criteria.columns(), [&pass](std::vector<FileRow>& run) { pass.add(run); }, [this] {
        emit stepInfo(windowText("开始比较文件内容..."));
        m_counters.comparing.store(true, std::memory_order_relaxed);
        // The comparison leaves files out by the digests of their bytes: all must be in.
        if (m_pHeads)
            m_pHeads->finish();
    });
    pass.finish();
    // The survivors carry their stamps from here on, and the bytes kept of small files are compared.
    m_pHeads.reset();
    m_stamps.clear();
}

// Content classes are numbered per comparison; offsets make them unique in the search.
void CFileCache::storeSurvivors(const ContentPass& pass)
{
    // Rowids of a fresh table count from 1: room for all at once, no regrowing.
    size_t count = 0;
    for (int i = 0; i < pass.groupCount(); ++i)
        count += pass.survivors(i).size();
    m_survivors.reserve(count + 1);
    m_db.inTransaction([this, &pass] {
        int classBase = 0;
        for (int i = 0; i < pass.groupCount(); ++i) {
            int classCount = 0;
            for (const ContentPass::Survivor& survivor : pass.survivors(i)) {
                const auto rowid = static_cast<size_t>(m_db.insertResultFile(survivor.row, survivor.fullMd5));
                if (m_survivors.size() <= rowid)
                    m_survivors.resize(rowid + 1);
                m_survivors[rowid] = survivor.facts;
                m_survivors[rowid].contentClass += classBase;
                classCount = qMax(classCount, survivor.facts.contentClass + 1);
            }
            classBase += classCount;
        }
    });
    m_db.releaseInserts();
}

// Equal digests do not prove equal bytes: the runs of the sort are cut once
// more into the classes the byte comparison found, each class in the run's
// place, in the order of its first row. Rows are told apart by their rowid,
// never by their texts.
void CFileCache::groupContent()
{
    QHash<QByteArray, QString> shared;
    m_db.readRuns(m_criteria.sortedQuery(WorkingDb::withRowid(FileTables::SelectResultFile).constData()),
                  m_criteria.columns(),
                  [this, &shared](std::vector<FileRow>& run) {
        std::vector<int> order;
        std::vector<std::vector<const FileRow*>> byClass;
        std::vector<int> classes;
        for (const FileRow& row : run) {
            const auto rowid = static_cast<size_t>(row.sequence());
            const int contentClass = rowid < m_survivors.size() ? m_survivors[rowid].contentClass : -1;
            auto known = std::find(classes.begin(), classes.end(), contentClass);
            if (known == classes.end()) {
                classes.push_back(contentClass);
                byClass.emplace_back();
                known = classes.end() - 1;
            }
            byClass[static_cast<size_t>(known - classes.begin())].push_back(&row);
        }
        for (const std::vector<const FileRow*>& members : byClass) {
            for (size_t i = 0; i < members.size(); ++i) {
                auto* pFileInfo = new CFileInfo;
                members[i]->toRecord(*pFileInfo, &shared);
                const auto rowid = static_cast<size_t>(members[i]->sequence());
                if (rowid < m_survivors.size()) {
                    pFileInfo->Stamp = m_survivors[rowid].stamp;
                    pFileInfo->PathBytes = m_survivors[rowid].pathBytes;
                }
                m_contentGroup.add(pFileInfo, i > 0);
            }
        }
    });
    m_contentGroup.finish();
    m_survivors.clear();
    m_survivors.shrink_to_fit();
}

int CFileCache::buildColumns(QStringList& lstColumn, bool bFileTypeIsSame, bool bFileNameIsSame,
                             bool bFileSizeIsSame, bool bCreationTimeIsSame, bool bLastAccessTimeIsSame,
                             bool bLastWriteTimeIsSame, bool bPartContentIsSame, bool bFullContentIsSame)
{
    return Criteria::appendColumns(lstColumn, Criteria::flagsOnly(bFileTypeIsSame, bFileNameIsSame, bFileSizeIsSame,
                                                                  bCreationTimeIsSame, bLastAccessTimeIsSame,
                                                                  bLastWriteTimeIsSame, bPartContentIsSame,
                                                                  bFullContentIsSame));
}

QString CFileCache::buildOrderBy(bool bFileTypeIsSame, bool bFileNameIsSame, bool bFileSizeIsSame,
                                 bool bCreationTimeIsSame, bool bLastAccessTimeIsSame,
                                 bool bLastWriteTimeIsSame, bool bPartContentIsSame, bool bFullContentIsSame)
{
    return Criteria::orderByOf(Criteria::flagsOnly(bFileTypeIsSame, bFileNameIsSame, bFileSizeIsSame,
                                                   bCreationTimeIsSame, bLastAccessTimeIsSame, bLastWriteTimeIsSame,
                                                   bPartContentIsSame, bFullContentIsSame));
}

int CFileCache::groupRows(const QString& strQuery, const QStringList& lstColumn, CFileGroup& group)
{
    groupSorted(strQuery, lstColumn, group, {});
    return 0;
}

void CFileCache::groupSorted(const QString& strQuery, const QStringList& lstColumn, CFileGroup& group,
                             const std::function<void(const FileRow&, CFileInfo&)>& sideOf)
{
    // Only rows with a twin become records, which share their repeated texts.
    QHash<QByteArray, QString> shared;
    m_db.readRuns(strQuery, lstColumn, [&group, &shared, &sideOf](std::vector<FileRow>& run) {
        for (size_t i = 0; i < run.size(); ++i) {
            auto* pFileInfo = new CFileInfo;
            run[i].toRecord(*pFileInfo, &shared);
            if (sideOf)
                sideOf(run[i], *pFileInfo);
            group.add(pFileInfo, i > 0);
        }
    });
    group.finish();
}

QString CFileCache::columnCaption(const QString& strColumn)
{
    return Criteria::caption(strColumn);
}

QString CFileCache::groupCaption(const CFileInfo* pFileInfo) const
{
    if (!pFileInfo)
        return QString();
    QString caption;
    for (const QString& column : m_criteria.columns())
        caption += columnCaption(column) + QLatin1String(" : ") + pFileInfo->value(column) + QLatin1String("    ");
    return caption;
}

const CFileGroup& CFileCache::resultGroups() const
{
    return m_cfg.bFullContentIsSame ? m_contentGroup : m_infoGroup;
}

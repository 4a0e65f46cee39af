#include "engine/CFileCache.h"

#include <functional>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "engine/CFileHash.h"
#include "engine/DirLister.h"
#include "engine/OpenFileLimit.h"

namespace {
struct Criterion
{
    bool CCfg::*flag;
    const char* column;
    const char* orderBy;
};

// The fixed order in which criteria build the sort clause, the key and the caption.
const Criterion kCriteria[] = {
    {&CCfg::bFileSizeIsSame, "FileSize", " [FileSize] ASC, "},
    {&CCfg::bFileTypeIsSame, "FileType", " [FileType] ASC, "},
    {&CCfg::bFileNameIsSame, "FileName", " [FileName] ASC, "},
    {&CCfg::bFullContentIsSame, "FullMD5", " [FullMD5] ASC, "},
    {&CCfg::bPartContentIsSame, "PartMD5", " [PartMD5] ASC, "},
    {&CCfg::bCreationTimeIsSame, "CreationTime", " [CreationTime] ASC, "},
    {&CCfg::bLastAccessTimeIsSame, "LastAccessTime", " [LastAccessTime] ASC, "},
    {&CCfg::bLastWriteTimeIsSame, "LastWriteTime", " [LastWriteTime] ASC, "},
};

CCfg flagsOnly(bool bFileTypeIsSame, bool bFileNameIsSame, bool bFileSizeIsSame,
               bool bCreationTimeIsSame, bool bLastAccessTimeIsSame, bool bLastWriteTimeIsSame,
               bool bPartContentIsSame, bool bFullContentIsSame)
{
    CCfg cfg;
    cfg.bFileTypeIsSame = bFileTypeIsSame;
    cfg.bFileNameIsSame = bFileNameIsSame;
    cfg.bFileSizeIsSame = bFileSizeIsSame;
    cfg.bCreationTimeIsSame = bCreationTimeIsSame;
    cfg.bLastAccessTimeIsSame = bLastAccessTimeIsSame;
    cfg.bLastWriteTimeIsSame = bLastWriteTimeIsSame;
    cfg.bPartContentIsSame = bPartContentIsSame;
    cfg.bFullContentIsSame = bFullContentIsSame;
    return cfg;
}

QString orderByOf(const CCfg& cfg)
{
    QString clause;
    for (const Criterion& c : kCriteria) {
        if (cfg.*c.flag)
            clause += QLatin1String(c.orderBy);
    }
    int first = 0;
    int last = clause.size();
    auto isTrimmed = [](QChar ch) { return ch == QLatin1Char(',') || ch == QLatin1Char(' '); };
    while (first < last && isTrimmed(clause.at(first)))
        ++first;
    while (last > first && isTrimmed(clause.at(last - 1)))
        --last;
    return clause.mid(first, last - first);
}

// One prepared statement serves every row of a pass.
void insertRow(SQLite::Statement& insert, const CFileInfo& info)
{
    insert.reset();
    info.bindValues(insert);
    insert.exec();
}

QString joinPath(const QString& strDir, const QString& strName)
{
    return strDir.endsWith(QLatin1Char('/')) ? strDir + strName : strDir + QLatin1Char('/') + strName;
}
}

CFileCache::CFileCache(QObject* parent)
    : QObject(parent)
{
}

CFileCache::~CFileCache()
{
    m_pInsertFindFile.reset();
    m_pDatabase.reset();
}

void CFileCache::initDatabase()
{
    m_pDatabase = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
    m_pDatabase->exec(FileTables::CreateFindFile);
    m_pDatabase->exec(FileTables::CreateResultFile);
}

void CFileCache::saveDatabase(const QString& strFile)
{
    if (!m_pDatabase)
        return;
    // The copy is best effort: a locked file, a file that is no database or a
    // folder without write access leaves the destination as it was.
    try {
        m_pDatabase->backup(strFile.toUtf8().constData(), SQLite::Database::Save);
    } catch (const SQLite::Exception&) {
    }
}

void CFileCache::scanPath(const QString& strPath)
{
    if (strPath.isEmpty())
        return;
    if (!m_pInsertFindFile)
        m_pInsertFindFile = std::make_unique<SQLite::Statement>(*m_pDatabase, FileTables::InsertFindFile);
    const QFileInfo root(strPath);
    const QString canonical = root.canonicalFilePath();
    if (canonical.isEmpty() || m_setWalkedDirs.contains(canonical))
        return;
    m_setWalkedDirs.insert(canonical);
    scanFolder(root.absoluteFilePath(), canonical);
}

void CFileCache::scanFolder(const QString& strPath, const QString& strCanonicalPath)
{
    const QVector<DirEntry> entries = listFolder(strPath);
    for (const DirEntry& entry : entries) {
        if (stopRequested())
            return;
        const QString path = joinPath(strPath, entry.name);
        // A link's canonical path needs the file system; anything else follows from its folder's.
        const QString canonical = entry.isLink ? QFileInfo(path).canonicalFilePath()
                                               : joinPath(strCanonicalPath, entry.name);
        if (entry.isDir) {
            if (canonical.isEmpty() || m_setWalkedDirs.contains(canonical))
                continue;
            m_setWalkedDirs.insert(canonical);
            scanFolder(path, canonical);
        } else {
            recordFile(strPath, entry, canonical);
        }
    }
}

void CFileCache::recordFile(const QString& strFolder, const DirEntry& entry, const QString& strCanonicalPath)
{
    // Hard links keep their own names and so their own rows: deleting one name loses nothing.
    if (strCanonicalPath.isEmpty() || m_setRecordedFiles.contains(strCanonicalPath))
        return;
    m_setRecordedFiles.insert(strCanonicalPath);

    m_fileInfo.FilePath = strFolder;
    m_fileInfo.FileName = entry.name;
    m_fileInfo.FileSize = entry.size;
    const int dot = entry.name.lastIndexOf(QLatin1Char('.'));
    m_fileInfo.FileType = dot < 0 ? QString() : entry.name.mid(dot + 1);
    m_fileInfo.CreationTime = entry.creationTime;
    m_fileInfo.LastAccessTime = entry.lastAccessTime;
    m_fileInfo.LastWriteTime = entry.lastWriteTime;
    insertRow(*m_pInsertFindFile, m_fileInfo);
    ++m_iFileCount;
}

void CFileCache::runFind(const CCfg& cfg)
{
    m_cfg = cfg;
    compareFileInfo();
    if (m_cfg.bFullContentIsSame)
        compareFileContent();
}

int CFileCache::compareFileInfo()
{
    emit stepInfo(tr("开始查找文件..."));
    {
        // The whole scan is one transaction with one prepared INSERT.
        SQLite::Transaction transaction(*m_pDatabase);
        for (const QString& path : qAsConst(m_cfg.lstFindPath)) {
            if (stopRequested())
                break;
            scanPath(path);
        }
        transaction.commit();
    }
    m_pInsertFindFile.reset();
    m_setWalkedDirs.clear();
    m_setRecordedFiles.clear();

    emit stepInfo(tr("开始比较文件元信息..."));
    m_lstColumn.clear();
    buildColumns(m_lstColumn, m_cfg.bFileTypeIsSame, m_cfg.bFileNameIsSame, m_cfg.bFileSizeIsSame,
                 m_cfg.bCreationTimeIsSame, m_cfg.bLastAccessTimeIsSame, m_cfg.bLastWriteTimeIsSame,
                 m_cfg.bPartContentIsSame, m_cfg.bFullContentIsSame);
    if (m_lstColumn.isEmpty())
        return -1;
    const QString clause = orderByOf(m_cfg);
    if (clause.isEmpty())
        return -1;
    return groupRows(QLatin1String(FileTables::SelectFindFile) + QLatin1String(" ORDER BY ") + clause,
                     m_lstColumn, m_infoGroup);
}

int CFileCache::compareFileContent()
{
    emit stepInfo(tr("开始比较文件内容..."));
    OpenFileLimit::raiseToHardLimit();
    const int threads = qMax(1, QThread::idealThreadCount());
    // Every comparison running at once must fit into the open-file limit together.
    const int budget = qMax(1, OpenFileLimit::comparisonBudget() / threads);
    const QList<CFileGroup::Group*>& groups = m_infoGroup.groups();
    const std::atomic_bool* stop = &m_bStop;
    QVector<QList<CFileInfo*>> survivors(groups.size());
    std::function<void(int)> compare = [&groups, &survivors, budget, stop](int index) {
        CFileHash hash;
        hash.setMaxOpenFiles(budget);
        hash.setStopFlag(stop);
        hash.compute(*groups.at(index));
        survivors[index] = hash.takeSurvivors();
    };
    auto release = qScopeGuard([&survivors] {
        for (const QList<CFileInfo*>& list : qAsConst(survivors))
            qDeleteAll(list);
    });

    // The groups are compared in parallel, the costliest first so that no
    // core is left alone with a big group at the end; the survivors are then
    // stored in group order, exactly as one thread would have stored them.
    QVector<qint64> cost(groups.size());
    QVector<int> order(groups.size());
    for (int i = 0; i < groups.size(); ++i) {
        order[i] = i;
        for (const CFileInfo* info : *groups.at(i))
            cost[i] += info->FileSize + 4096;
    }
    std::stable_sort(order.begin(), order.end(), [&cost](int a, int b) { return cost[a] > cost[b]; });
    QtConcurrent::blockingMap(order, compare);

    SQLite::Statement insert(*m_pDatabase, FileTables::InsertResultFile);
    SQLite::Transaction transaction(*m_pDatabase);
    for (const QList<CFileInfo*>& list : qAsConst(survivors)) {
        for (const CFileInfo* survivor : list)
            insertRow(insert, *survivor);
    }
    transaction.commit();

    const QString clause = orderByOf(m_cfg);
    if (clause.isEmpty())
        return -1;
    return groupRows(QLatin1String(FileTables::SelectResultFile) + QLatin1String(" ORDER BY ") + clause,
                     m_lstColumn, m_contentGroup);
}

int CFileCache::buildColumns(QStringList& lstColumn, bool bFileTypeIsSame, bool bFileNameIsSame,
                             bool bFileSizeIsSame, bool bCreationTimeIsSame, bool bLastAccessTimeIsSame,
                             bool bLastWriteTimeIsSame, bool bPartContentIsSame, bool bFullContentIsSame)
{
    const CCfg cfg = flagsOnly(bFileTypeIsSame, bFileNameIsSame, bFileSizeIsSame, bCreationTimeIsSame,
                               bLastAccessTimeIsSame, bLastWriteTimeIsSame, bPartContentIsSame,
                               bFullContentIsSame);
    for (const Criterion& c : kCriteria) {
        if (cfg.*c.flag)
            lstColumn.append(QLatin1String(c.column));
    }
    return lstColumn.size();
}

QString CFileCache::buildOrderBy(bool bFileTypeIsSame, bool bFileNameIsSame, bool bFileSizeIsSame,
                                 bool bCreationTimeIsSame, bool bLastAccessTimeIsSame,
                                 bool bLastWriteTimeIsSame, bool bPartContentIsSame, bool bFullContentIsSame)
{
    return orderByOf(flagsOnly(bFileTypeIsSame, bFileNameIsSame, bFileSizeIsSame, bCreationTimeIsSame,
                               bLastAccessTimeIsSame, bLastWriteTimeIsSame, bPartContentIsSame,
                               bFullContentIsSame));
}

int CFileCache::groupRows(const QString& strQuery, const QStringList& lstColumn, CFileGroup& group)
{
    SQLite::Statement query(*m_pDatabase, strQuery.toUtf8().toStdString());
    const QVector<int> columns = CFileInfo::columnIndexes(query);
    QVector<int> keyColumns;
    for (const QString& column : lstColumn)
        keyColumns.append(query.getColumnIndex(column.toUtf8().constData()));

    // Keys are compared as the stored UTF-8 texts: equal texts, equal keys.
    std::vector<std::string> previousKey;
    std::vector<std::string> key(static_cast<size_t>(keyColumns.size()));
    QHash<QByteArray, QString> shared;
    while (query.executeStep()) {
        for (int i = 0; i < keyColumns.size(); ++i)
            key[static_cast<size_t>(i)] = query.getColumn(keyColumns.at(i)).getText("");
        auto* pFileInfo = new CFileInfo;
        pFileInfo->readRow(query, columns, &shared);
        group.add(pFileInfo, key == previousKey);
        previousKey = key;
    }
    group.finish();
    return 0;
}

QString CFileCache::columnCaption(const QString& strColumn)
{
    static const QHash<QString, QString> captions = {
        {QStringLiteral("FileSize"), tr("文件大小")},
        {QStringLiteral("FileType"), tr("文件类型")},
        {QStringLiteral("FileName"), tr("文件名称")},
        {QStringLiteral("FullMD5"), tr("文件MD5")},
        {QStringLiteral("PartMD5"), tr("文件MD5")},
        {QStringLiteral("CreationTime"), tr("创建时间")},
        {QStringLiteral("LastAccessTime"), tr("访问时间")},
        {QStringLiteral("LastWriteTime"), tr("修改时间")},
        {QStringLiteral("FilePath"), tr("文件路径")},
    };
    return captions.value(strColumn);
}

QString CFileCache::groupCaption(const CFileInfo* pFileInfo) const
{
    if (!pFileInfo)
        return QString();
    QString caption;
    for (const QString& column : m_lstColumn)
        caption += columnCaption(column) + QLatin1String(" : ") + pFileInfo->value(column) + QLatin1String("    ");
    return caption;
}

const CFileGroup& CFileCache::resultGroups() const
{
    return m_cfg.bFullContentIsSame ? m_contentGroup : m_infoGroup;
}

#include "engine/CFileCache.h"

#include <cstring>
#include <functional>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <sqlite3.h>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "engine/ContentPass.h"
#include "engine/DirLister.h"
#include "engine/FileIdentity.h"
#include "engine/FileStampTable.h"
#include "engine/FolderQueue.h"
#include "engine/FreedMemory.h"
#include "engine/HeadPass.h"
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

QString joinPath(const QString& strDir, const QString& strName)
{
    return FolderQueue::joinPath(strDir, strName);
}

// Cleaning ".." out of the text would be wrong after a folder link: the kernel
// goes up from the link's target, not from the folder holding the link.
bool hasParentStep(const QString& strPath)
{
    return QDir::fromNativeSeparators(strPath).split(QLatin1Char('/')).contains(QLatin1String(".."));
}

// Lets a stop interrupt a long statement, such as the sort of a huge table.
int interruptOnStop(void* pStop)
{
    return static_cast<const std::atomic_bool*>(pStop)->load(std::memory_order_relaxed) ? 1 : 0;
}
}

CFileCache::CFileCache(QObject* parent)
    : QObject(parent)
{
}

CFileCache::~CFileCache()
{
    m_pHeads.reset();
    m_pFolders.reset();
    m_pInsertFindFile.reset();
    m_pDatabase.reset();
}

void CFileCache::initDatabase()
{
    // One thread at a time uses the working database, so SQLite need not lock it on every call.
    m_pDatabase = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX, 0);
    m_pDatabase->exec(FileTables::CreateFindFile);
    m_pDatabase->exec(FileTables::CreateResultFile);
    sqlite3_progress_handler(m_pDatabase->getHandle(), 10000, interruptOnStop, &m_bStop);
}

void CFileCache::saveDatabase(const QString& strFile)
{
    if (!m_pDatabase)
        return;
    sqlite3_progress_handler(m_pDatabase->getHandle(), 0, nullptr, nullptr);
    // The copy is best effort: a locked file, a file that is no database or a
    // folder without write access leaves the destination as it was. It never
    // writes through a link, symbolic or hard, which would overwrite whatever
    // else goes by that name.
    if (FileIdentity::hasOtherNames(strFile))
        return;
    try {
        SQLite::Database destination(strFile.toUtf8().constData(),
                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
        SQLite::Backup backup(destination, *m_pDatabase);
        backup.executeStep();
    } catch (const SQLite::Exception&) {
    }
}

void CFileCache::scanPath(const QString& strPath)
{
    if (strPath.isEmpty())
        return;
    if (!m_pInsertFindFile)
        m_pInsertFindFile = std::make_unique<SQLite::Statement>(*m_pDatabase, FileTables::InsertFindFile);
    if (!m_pFolders)
        m_pFolders = std::make_unique<FolderQueue>(&m_bStop);
    const QFileInfo root(strPath);
    const QString canonical = root.canonicalFilePath();
    if (canonical.isEmpty())
        return;
    FileStamp folder;
    if (!FileIdentity::statFolder(canonical, &folder) || m_setWalkedDirs.contains({folder.device, folder.index}))
        return;
    m_setWalkedDirs.insert({folder.device, folder.index});
    // A folder's path has no trailing or doubled separators, however it was typed.
    scanFolder(hasParentStep(strPath) ? canonical : QDir::cleanPath(root.absoluteFilePath()));
}

void CFileCache::scanFolder(const QString& strPath)
{
    FileStamp folder;
    const QVector<DirEntry> entries = m_pFolders->take(strPath, &folder);
    const QByteArray folderUtf8 = strPath.toUtf8();
    for (const DirEntry& entry : entries) {
        if (stopRequested())
            return;
        if (entry.isDir) {
            const FolderId id(entry.stamp.device, entry.stamp.index);
            if (m_setWalkedDirs.contains(id))
                continue;
            m_setWalkedDirs.insert(id);
            scanFolder(joinPath(strPath, entry.name));
        } else if (!entry.isLink) {
            recordFile(strPath, folderUtf8, folder, entry);
        } else {
            recordOrHoldLink(strPath, folderUtf8, folder, entry);
        }
    }
}

// A link to a file the walk records anyway would be that file twice. The
// walk records every visible file of each folder it walks, so the link's
// final entry is recorded exactly when its folder is walked and its name is
// visible. Folders are told apart by identity, so the answer holds whatever
// links or mounts led the walk there; until the folder is walked, the link waits.
void CFileCache::recordOrHoldLink(const QString& strFolder, const QByteArray& folderUtf8, const FileStamp& folder,
                                  const DirEntry& entry)
{
    HeldLink held {FileIdentity::targetEntryOf(joinPath(strFolder, entry.name)), strFolder, folderUtf8, folder, entry};
    if (!held.target.isValid() || held.target.name.startsWith('.')) {
        recordFile(strFolder, folderUtf8, folder, entry);
        return;
    }
    if (!m_setWalkedDirs.contains({held.target.folderDevice, held.target.folderIndex}))
        m_lstHeldLinks.push_back(std::move(held));
}

void CFileCache::recordHeldLinks()
{
    for (const HeldLink& held : m_lstHeldLinks) {
        if (stopRequested())
            break;
        if (!m_setWalkedDirs.contains({held.target.folderDevice, held.target.folderIndex}))
            recordFile(held.strFolder, held.folderUtf8, held.folder, held.entry);
    }
    m_lstHeldLinks.clear();
}

void CFileCache::recordFile(const QString& strFolder, const QByteArray& folderUtf8, const FileStamp& folder,
                            const DirEntry& entry)
{
    // The texts outlive the statement's step, so SQLite need not copy them.
    // A dot is one byte in UTF-8 and never part of another character, so the
    // type is the UTF-8 of the name after its last dot.
    const char* name = entry.nameUtf8.constData();
    const char* dot = std::strrchr(name, '.');
    SQLite::Statement& insert = *m_pInsertFindFile;
    insert.reset();
    insert.bindNoCopy(1, folderUtf8.constData());
    insert.bindNoCopy(2, name);
    insert.bind(3, static_cast<int64_t>(entry.size));
    insert.bindNoCopy(4, dot ? dot + 1 : "");
    insert.bindNoCopy(5, entry.creationTimeUtf8.constData());
    insert.bindNoCopy(6, entry.lastAccessTimeUtf8.constData());
    insert.bindNoCopy(7, entry.lastWriteTimeUtf8.constData());
    insert.bindNoCopy(8, "");
    insert.bindNoCopy(9, "");
    insert.exec();
    FileStamp stamp = entry.stamp;
    stamp.folderDevice = folder.device;
    stamp.folderIndex = folder.index;
    const quint64 key = m_stamps.insert(folderUtf8, entry.nameUtf8, stamp);
    if (m_pHeads)
        m_pHeads->add(strFolder, key, entry);
    ++m_iFileCount;
    m_counters.filesFound.store(m_iFileCount, std::memory_order_relaxed);
}

void CFileCache::runFind(const CCfg& cfg)
{
    m_cfg = cfg;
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
    emit stepInfo(tr("开始查找文件..."));
    if (m_cfg.bFullContentIsSame)
        m_pHeads = std::make_unique<HeadPass>(&m_bStop);
    {
        // The whole scan is one transaction with one prepared INSERT.
        SQLite::Transaction transaction(*m_pDatabase);
        for (const QString& path : qAsConst(m_cfg.lstFindPath)) {
            if (stopRequested())
                break;
            scanPath(path);
        }
        recordHeldLinks();
        transaction.commit();
    }
    m_pInsertFindFile.reset();
    m_pFolders.reset();
    m_setWalkedDirs.clear();
    m_stamps.seal();
    if (stopRequested())
        return -1;
    // Small files are read on the other cores while the table is sorted.
    if (m_pHeads)
        m_pHeads->start(&m_stamps);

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
    // With the content criterion the content pass reads the sorted rows itself.
    if (m_cfg.bFullContentIsSame)
        return 0;
    const int result = groupRows(QLatin1String(FileTables::SelectFindFile) + QLatin1String(" ORDER BY ") + clause,
                                 m_lstColumn, m_infoGroup);
    attachStamps(m_infoGroup);
    return result;
}

int CFileCache::compareFileContent()
{
    OpenFileLimit::raiseToHardLimit();
    const int threads = qMax(1, QThread::idealThreadCount());
    // Every comparison running at once must fit into the open-file limit together.
    const int budget = qMax(1, OpenFileLimit::comparisonBudget() / threads);
    const QString clause = orderByOf(m_cfg);
    if (clause.isEmpty())
        return -1;

    // The metadata records are never reported after a content pass: the
    // comparison takes them over as the sorted rows come, and only the
    // survivors live on.
    ContentPass pass(budget, &m_stamps, m_pHeads.get(), &m_bStop, &m_counters);
    const QString query = QLatin1String(FileTables::SelectFindFile) + QLatin1String(" ORDER BY ") + clause;
    readRowRuns(query, m_lstColumn, [&pass](std::vector<FileRow>& run) { pass.add(run); }, [this] {
        emit stepInfo(tr("开始比较文件内容..."));
        m_counters.comparing.store(true, std::memory_order_relaxed);
        // The comparison leaves files out by the digests of their bytes: all must be in.
        if (m_pHeads)
            m_pHeads->finish();
    });
    pass.finish();
    // The survivors carry their stamps from here on, and the bytes kept of small files are compared.
    m_pHeads.reset();
    m_stamps.clear();
    FreedMemory::giveBack();
    if (stopRequested())
        return -1;

    // Content classes are numbered per comparison; offsets make them unique in the search.
    {
        SQLite::Statement insert(*m_pDatabase, FileTables::InsertResultFile);
        SQLite::Transaction transaction(*m_pDatabase);
        int classBase = 0;
        // Survivors share their folder texts, as the records read back do.
        QHash<QByteArray, QString> folders;
        for (int i = 0; i < pass.groupCount(); ++i) {
            int classCount = 0;
            for (const ContentPass::Survivor& survivor : pass.survivors(i)) {
                insert.reset();
                survivor.row.bindValues(insert, survivor.fullMd5);
                insert.exec();
                const FileRow& row = survivor.row;
                const QByteArray folder = QByteArray::fromRawData(row.text(FileRow::Path), row.length(FileRow::Path));
                auto known = folders.constFind(folder);
                if (known == folders.constEnd())
                    known = folders.insert(QByteArray(folder.constData(), folder.size()), QString::fromUtf8(folder));
                m_hashSurvivors.insert(qMakePair(known.value(),
                                                 QString::fromUtf8(row.text(FileRow::Name), row.length(FileRow::Name))),
                                       {classBase + survivor.contentClass, survivor.stamp});
                classCount = qMax(classCount, survivor.contentClass + 1);
            }
            classBase += classCount;
        }
        transaction.commit();
    }
    // The rows are stored; the reported records are read back from them.
    pass.clear();

    groupContentRows(QLatin1String(FileTables::SelectResultFile) + QLatin1String(" ORDER BY ") + clause);
    m_hashSurvivors.clear();
    m_hashSurvivors.squeeze();
    // The records are reported next, each in a queued signal.
    FreedMemory::giveBack();
    return 0;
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
    readRuns(query, lstColumn, [&group](QList<CFileInfo*>& run) {
        for (int i = 0; i < run.size(); ++i)
            group.add(run.at(i), i > 0);
        run.clear();
    });
    group.finish();
    return 0;
}

void CFileCache::readRuns(SQLite::Statement& query, const QStringList& lstColumn,
                          const std::function<void(QList<CFileInfo*>&)>& onRun)
{
    const QVector<int> columns = CFileInfo::columnIndexes(query);
    QVector<int> keyColumns;
    for (const QString& column : lstColumn)
        keyColumns.append(query.getColumnIndex(column.toUtf8().constData()));

    // Keys are compared as the stored UTF-8 texts: equal texts, equal keys.
    std::vector<std::string> previousKey;
    std::vector<std::string> key(static_cast<size_t>(keyColumns.size()));
    QHash<QByteArray, QString> shared;
    QList<CFileInfo*> run;
    // A lone row's record is used again for the next row rather than freed.
    std::unique_ptr<CFileInfo> spare;
    auto closeRun = [&run, &spare, &onRun] {
        if (run.size() == 1)
            spare.reset(run.takeFirst());
        else if (run.size() > 1)
            onRun(run);
        qDeleteAll(run);
        run.clear();
    };
    for (bool more = query.executeStep(); more && !stopRequested(); more = query.executeStep()) {
        for (int i = 0; i < keyColumns.size(); ++i)
            key[static_cast<size_t>(i)] = query.getColumn(keyColumns.at(i)).getText("");
        if (key != previousKey)
            closeRun();
        previousKey = key;
        CFileInfo* pFileInfo = spare ? spare.release() : new CFileInfo;
        pFileInfo->readRow(query, columns, &shared);
        run.append(pFileInfo);
    }
    if (stopRequested()) {
        qDeleteAll(run);
        return;
    }
    closeRun();
}

void CFileCache::readRowRuns(const QString& strQuery, const QStringList& lstColumn,
                             const std::function<void(std::vector<FileRow>&)>& onRun,
                             const std::function<void()>& onSorted)
{
    // The C interface directly: the rows of a million files are read here, one copy each.
    sqlite3* database = m_pDatabase->getHandle();
    sqlite3_stmt* prepared = nullptr;
    const int prepareResult = sqlite3_prepare_v2(database, strQuery.toUtf8().constData(), -1, &prepared, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> query(prepared, sqlite3_finalize);
    if (prepareResult != SQLITE_OK)
        throw SQLite::Exception(database, prepareResult);
    const FileRow::Columns columns = FileRow::columnsOf(query.get());
    std::vector<int> keyFields;
    for (const QString& column : lstColumn)
        keyFields.push_back(FileRow::fieldOf(column.toUtf8().constData()));

    std::vector<FileRow> run;
    // The buffers of lone rows are used again for the next rows.
    FileRow current;
    FileRow spare;
    auto closeRun = [&run, &spare, &onRun] {
        if (run.size() == 1)
            spare = std::move(run.front());
        else if (run.size() > 1)
            onRun(run);
        run.clear();
    };
    // The first step sorts the whole table.
    int result = sqlite3_step(query.get());
    if (onSorted)
        onSorted();
    for (; result == SQLITE_ROW && !stopRequested(); result = sqlite3_step(query.get())) {
        current.read(query.get(), columns);
        if (!run.empty() && !current.sameFields(run.back(), keyFields))
            closeRun();
        run.push_back(std::move(current));
        current = std::move(spare);
    }
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        throw SQLite::Exception(database, result);
    if (!stopRequested())
        closeRun();
}

void CFileCache::groupContentRows(const QString& strQuery)
{
    // Equal digests do not prove equal bytes: the runs of the sort are cut
    // once more into the classes the byte comparison found, each class in
    // the run's place, in the order of its first row.
    CFileGroup runs;
    groupRows(strQuery, m_lstColumn, runs);
    for (CFileGroup::Group* run : runs.groups()) {
        QVector<int> order;
        QHash<int, QList<CFileInfo*>> byClass;
        for (CFileInfo* pFileInfo : qAsConst(*run)) {
            const auto survivor = m_hashSurvivors.constFind(qMakePair(pFileInfo->FilePath, pFileInfo->FileName));
            const int contentClass = survivor == m_hashSurvivors.constEnd() ? -1 : survivor->contentClass;
            if (survivor != m_hashSurvivors.constEnd())
                pFileInfo->Stamp = survivor->stamp;
            if (!byClass.contains(contentClass))
                order.append(contentClass);
            byClass[contentClass].append(pFileInfo);
        }
        // The records change owner: the run gives them up, the content groups take them.
        run->clear();
        for (int contentClass : qAsConst(order)) {
            const QList<CFileInfo*>& members = byClass.value(contentClass);
            for (int i = 0; i < members.size(); ++i)
                m_contentGroup.add(members.at(i), i > 0);
        }
    }
    m_contentGroup.finish();
}

void CFileCache::attachStamps(const CFileGroup& group) const
{
    for (const CFileGroup::Group* records : group.groups()) {
        for (CFileInfo* pFileInfo : *records)
            pFileInfo->Stamp = m_stamps.value(pFileInfo->FilePath, pFileInfo->FileName);
    }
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

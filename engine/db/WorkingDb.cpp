#include "engine/db/WorkingDb.h"

#include <cstring>

#include <sqlite3.h>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "engine/CFileInfo.h"
#include "engine/scan/DirLister.h"
#include "engine/scan/FileIdentity.h"
#include "engine/db/FindFileWriter.h"
#include "engine/Tuning.h"

namespace {
// The sort of a table keeps each row in an allocation of its own, rather
// than in one buffer that doubles as it fills: each doubling copied the rows
// gathered so far into fresh memory. SQLite takes the hint only before it
// starts, so it is given as the program loads.
[[maybe_unused]] const int kRowsSortedApart = sqlite3_config(SQLITE_CONFIG_SMALL_MALLOC, 1);

// Lets a stop interrupt a long statement, such as the sort of a huge table.
int interruptOnStop(void* pStop)
{
    return static_cast<const std::atomic_bool*>(pStop)->load(std::memory_order_relaxed) ? 1 : 0;
}
}

WorkingDb::WorkingDb(const std::atomic_bool* pStop)
    : m_pStop(pStop)
{
}

WorkingDb::~WorkingDb()
{
    close();
}

void WorkingDb::open()
{
    // One thread at a time uses the working database, so SQLite need not lock it on every call.
    m_pDatabase = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX, 0);
    // The copy to ./kelvane.db writes, and journals the old file's pages, one page per call: larger pages, fewer calls.
    // Each page lives in memory with a small header after it, which takes a
    // memory page of its own: an eighth more on 32 KiB pages, a quarter more on 16 KiB.
    m_pDatabase->exec("PRAGMA page_size = " + std::to_string(Tuning::WorkingPageBytes));
    m_pDatabase->exec(FileTables::CreateFindFile);
    m_pDatabase->exec(FileTables::CreateResultFile);
    sqlite3_progress_handler(m_pDatabase->getHandle(), 10000, interruptOnStop, const_cast<std::atomic_bool*>(m_pStop));
}

void WorkingDb::close()
{
    abandonFindFiles();
    releaseInserts();
    m_pDatabase.reset();
}

void WorkingDb::inTransaction(const std::function<void()>& work)
{
    SQLite::Transaction transaction(*m_pDatabase);
    work();
    transaction.commit();
}

qint64 WorkingDb::addFindFile(const QByteArray& folderUtf8, const DirEntry& entry)
{
    if (!m_pWriter)
        m_pWriter = std::make_unique<FindFileWriter>(*this, lastFindFileRowid());
    return m_pWriter->add(folderUtf8, entry);
}

void WorkingDb::finishFindFiles()
{
    if (!m_pWriter)
        return;
    const std::unique_ptr<FindFileWriter> writer = std::move(m_pWriter);
    writer->finish();
}

void WorkingDb::abandonFindFiles()
{
    // The writer's destructor waits for its rows and drops what failed.
    m_pWriter.reset();
}

qint64 WorkingDb::insertFindFile(const QByteArray& folderUtf8, const DirEntry& entry)
{
    if (!m_pInsertFindFile)
        m_pInsertFindFile = std::make_unique<SQLite::Statement>(*m_pDatabase, FileTables::InsertFindFile);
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
    return m_pDatabase->getLastInsertRowid();
}

qint64 WorkingDb::lastFindFileRowid() const
{
    return m_pDatabase->execAndGet("SELECT ifnull(max(rowid), 0) FROM [FindFile]").getInt64();
}

qint64 WorkingDb::insertResultFile(const FileRow& row, const char* pFullMd5)
{
    if (!m_pInsertResultFile)
        m_pInsertResultFile = std::make_unique<SQLite::Statement>(*m_pDatabase, FileTables::InsertResultFile);
    SQLite::Statement& insert = *m_pInsertResultFile;
    insert.reset();
    row.bindValues(insert, pFullMd5);
    insert.exec();
    return m_pDatabase->getLastInsertRowid();
}

void WorkingDb::releaseInserts()
{
    m_pInsertFindFile.reset();
    m_pInsertResultFile.reset();
}

void WorkingDb::readRuns(const QString& strQuery, const QStringList& lstColumn,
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
    for (const QString& column : lstColumn) {
        const QByteArray name = column.toUtf8();
        const int field = FileRow::fieldOf(name.constData());
        // A key must be one of the nine columns, as a lookup by name would require.
        if (field < 0 || field > FileRow::SizeField || columns[static_cast<size_t>(field)] < 0)
            throw SQLite::Exception(std::string("unknown column name: ") + name.constData());
        keyFields.push_back(field);
    }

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

QByteArray WorkingDb::withRowid(const char* pSelect)
{
    return QByteArray(pSelect).replace("SELECT ", "SELECT rowid, ");
}

void WorkingDb::save(const QString& strFile)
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

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "engine/db/FileRow.h"

class FindFileWriter;
struct DirEntry;

namespace SQLite {
class Database;
class Statement;
}

// The in-memory working database of one search: the connection, the inserts
// of both tables, prepared once for as long as rows come, the reader of sorted
// rows, and the copy into a file. A set stop flag interrupts a long statement.
class WorkingDb
{
public:
    explicit WorkingDb(const std::atomic_bool* pStop);
    WorkingDb(const WorkingDb&) = delete;
    WorkingDb& operator=(const WorkingDb&) = delete;
    ~WorkingDb();

    // A new, empty database with both tables.
    void open();
    // Releases the statements, then the connection.
    void close();
    SQLite::Database* database() const { return m_pDatabase.get(); }

    // Runs work inside one transaction: committed when it returns, rolled back when it throws.
    void inTransaction(const std::function<void()>& work);
    // Takes a row of FindFile for a file of the walk and gives its rowid at
    // once; the texts are shared, not copied. The rows may go into the table
    // later, on another thread, while the walk goes on: finishFindFiles puts
    // them in before anything else reads or writes the database.
    qint64 addFindFile(const QByteArray& folderUtf8, const DirEntry& entry);
    // Every row taken is in the table; throws what an insert threw.
    void finishFindFiles();
    // Waits for the rows taken and drops a failure: for a walk that throws,
    // whose caller then rolls the transaction back.
    void abandonFindFiles();
    // A row of FindFile for a file of the walk, inserted now; the texts need
    // live only through the call. Gives the new row's rowid.
    qint64 insertFindFile(const QByteArray& folderUtf8, const DirEntry& entry);
    // The largest rowid of FindFile, 0 while it is empty.
    qint64 lastFindFileRowid() const;
    // A row of ResultFile from a sorted row, with its digest; gives the new row's rowid.
    qint64 insertResultFile(const FileRow& row, const char* pFullMd5);
    // Frees the prepared inserts; they are prepared again if rows come again.
    void releaseInserts();

    // Steps through the sorted query and hands each run of rows with equal
    // values in the key columns to onRun, which may take them over; lone
    // rows are left out. onSorted, when given, is called once the first step
    // has sorted the table. A stop ends the reading with the last run left out.
    void readRuns(const QString& strQuery, const QStringList& lstColumn,
                  const std::function<void(std::vector<FileRow>&)>& onRun,
                  const std::function<void()>& onSorted = {});

    // A SELECT of either table that also gives each row's rowid, which tells
    // rows apart whatever their texts.
    static QByteArray withRowid(const char* pSelect);

    // Copies the whole database into the file, best effort.
    void save(const QString& strFile);

private:
    bool stopRequested() const { return m_pStop->load(std::memory_order_relaxed); }

    const std::atomic_bool* m_pStop;
    std::unique_ptr<SQLite::Database> m_pDatabase;
    // Inserts the walk's rows while the walk goes on; none between walks.
    // It must go before the statements and the connection it uses.
    std::unique_ptr<FindFileWriter> m_pWriter;
    // Prepared once per table; they must go before the database.
    std::unique_ptr<SQLite::Statement> m_pInsertFindFile;
    std::unique_ptr<SQLite::Statement> m_pInsertResultFile;
};

#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>

#include "engine/scan/DirLister.h"

class WorkingDb;

// Inserts the walk's rows of FindFile on a thread of its own, in the order
// the walk records them, so that the walk goes on listing and recording
// meanwhile. SQLite gives a new row the largest rowid plus one, so each
// row's rowid is known when it is handed over; a row that gets another one
// fails the scan rather than mix up the rows' stamps.
class FindFileWriter
{
public:
    // Rows are numbered on from iLastRowid, the table's largest rowid.
    FindFileWriter(WorkingDb& db, qint64 iLastRowid);
    FindFileWriter(const FindFileWriter&) = delete;
    FindFileWriter& operator=(const FindFileWriter&) = delete;
    // Waits for the rows handed over; a failure is dropped here, since finish reports it.
    ~FindFileWriter();

    // Hands a row over; its texts are shared, not copied. Gives its rowid.
    qint64 add(const QByteArray& folderUtf8, const DirEntry& entry);
    // Waits until every row is in the table; throws what an insert threw.
    void finish();

private:
    struct Row
    {
        QByteArray folderUtf8;
        DirEntry entry;
        qint64 rowid;
    };

    void handOver();
    void run();
    void insert(const std::vector<Row>& batch);

    WorkingDb& m_db;
    qint64 m_iLastRowid;
    std::vector<Row> m_filling;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<Row>> m_waiting;
    bool m_bDone = false;
    std::exception_ptr m_failure;
    // No thread could start: add inserts each batch itself.
    bool m_bInline = false;
    std::thread m_thread;
};

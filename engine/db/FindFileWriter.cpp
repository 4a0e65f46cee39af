/*
 * Numbers each row as it comes, gathers the rows into batches and inserts the batches in the same
 * order. Full batches pass from the caller's thread to the writer's through m_waiting, guarded by
 * m_mutex, while m_changed signals both room in the queue and work to do. Where no thread could
 * start, the caller inserts the same batches itself.
 */
#include "engine/db/FindFileWriter.h"

#include <stdexcept>
#include <system_error>

#include "engine/db/WorkingDb.h"
#include "engine/Tuning.h"

namespace {
constexpr size_t kRowsPerBatch = Tuning::RowsPerWriterBatch;
constexpr size_t kMaxWaitingBatches = Tuning::WriterBatchesWaiting;
}

FindFileWriter::FindFileWriter(WorkingDb& db, qint64 iLastRowid)
    : m_db(db)
    , m_iLastRowid(iLastRowid)
{
    m_filling.reserve(kRowsPerBatch);
    // Under a low limit on threads the walk inserts its rows itself.
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        m_bInline = true;
    }
}

FindFileWriter::~FindFileWriter()
{
    try {
        finish();
    } catch (...) {
    }
}

qint64 FindFileWriter::add(const QByteArray& folderUtf8, const DirEntry& entry)
{
    // The number is given before the row is in the table: with 40 as the last rowid the first row
    // gets 41, which insert checks later.
    Row row {folderUtf8, DirEntry(), ++m_iLastRowid};
    row.entry.size = entry.size;
    row.entry.nameUtf8 = entry.nameUtf8;
    row.entry.creationTimeUtf8 = entry.creationTimeUtf8;
    row.entry.lastAccessTimeUtf8 = entry.lastAccessTimeUtf8;
    row.entry.lastWriteTimeUtf8 = entry.lastWriteTimeUtf8;
    m_filling.push_back(std::move(row));
    if (m_filling.size() >= kRowsPerBatch)
        handOver();
    return m_iLastRowid;
}

void FindFileWriter::handOver()
{
    if (m_filling.empty())
        return;
    if (m_bInline) {
        insert(m_filling);
        m_filling.clear();
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Holds the walk back while the queue is full, so that memory stays bounded when inserting is
    // slower than listing.
    m_changed.wait(lock, [this] { return m_waiting.size() < kMaxWaitingBatches; });
    m_waiting.push_back(std::move(m_filling));
    lock.unlock();
    m_changed.notify_all();
    m_filling.clear();
    m_filling.reserve(kRowsPerBatch);
}

void FindFileWriter::finish()
{
    if (m_bInline)
        handOver();
    if (!m_thread.joinable())
        return;
    // The part-filled batch must be queued before m_bDone is set, since run returns as soon as it
    // finds the queue empty and the flag set.
    handOver();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bDone = true;
    }
    m_changed.notify_all();
    // m_failure is read without the lock, which works only after the join: until then run may
    // still write it.
    m_thread.join();
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void FindFileWriter::run()
{
    for (;;) {
        std::vector<Row> batch;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_waiting.empty() || m_bDone; });
            // Empty here means that m_bDone is set; batches still waiting are taken before the
            // thread ends.
            if (m_waiting.empty())
                return;
            batch = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        m_changed.notify_all();
        // After a failure the rows are only taken off, so that the walk never waits for room.
        if (m_failure)
            continue;
        try {
            insert(batch);
        } catch (...) {
            m_failure = std::current_exception();
        }
    }
}

void FindFileWriter::insert(const std::vector<Row>& batch)
{
    for (const Row& row : batch) {
        if (m_db.insertFindFile(row.folderUtf8, row.entry) != row.rowid)
            throw std::runtime_error("FindFile row numbered out of order");
    }
}

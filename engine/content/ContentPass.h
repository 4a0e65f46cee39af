#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/cache/DigestKey.h"
#include "engine/scan/FileIdentity.h"
#include "engine/content/SurvivorFacts.h"
#include "engine/db/FileRow.h"
#include "engine/sys/WorkerPool.h"

class DigestBatch;
class DigestCache;
class FileStampTable;
class HeadPass;
struct FindCounters;

// The byte comparison of every candidate group, on all cores, while the
// sorted rows are still being read: each group is compared as soon as it is
// complete, the costliest waiting group first. The reader is held back while
// too many rows wait, so the rows of a huge tree never all live at once.
// Survivors are kept by group number, so they come out in the order one
// thread comparing the groups one after the other would give them. The rows
// stay as SQLite stored them; the comparison gets only the path, size and
// kept bytes of each file it must look at.
class ContentPass
{
public:
    // Survivors get their stamps from pStamps, which must not change while
    // the pass runs; files whose bytes pHeads kept (when given) are not opened
    // again; files whose digests pCache (when given) knows are not read.
    // iThreads comparisons run at once, each holding at most iMaxOpenPerGroup files open.
    ContentPass(int iThreads, int iMaxOpenPerGroup, const FileStampTable* pStamps, const HeadPass* pHeads,
                const std::atomic_bool* pStop, FindCounters* pCounters, DigestCache* pCache = nullptr);
    ContentPass(const ContentPass&) = delete;
    ContentPass& operator=(const ContentPass&) = delete;
    // Waits for the comparisons still running and frees every record left.
    ~ContentPass();

    // A file with a twin: its sorted row and its digest for ResultFile, and
    // what else the comparison found of it, its class numbered within its group.
    struct Survivor
    {
        FileRow row;
        // The MD5 in hexadecimal digits, ending with a zero byte.
        char fullMd5[33];
        SurvivorFacts facts;
    };

    // Takes the group's rows, read with their FindFile rowids, over and
    // compares them when a thread is free, with other groups of small files
    // in one batch; waits first while too many rows are waiting.
    void add(std::vector<FileRow>& group);
    // Waits until every group added is compared; throws what a comparison threw.
    void finish();

    int groupCount() const { return static_cast<int>(m_results.size()); }
    // After finish: a group's survivors in group order.
    const std::vector<Survivor>& survivors(int iGroup) const { return m_results.at(static_cast<size_t>(iGroup)); }
    // Frees the survivors of every group.
    void clear();

private:
    using Result = std::vector<Survivor>;
    // Groups compared by one task, one after the other.
    struct Batch
    {
        struct Group
        {
            std::vector<FileRow> rows;
            Result* result = nullptr;
        };
        std::vector<Group> groups;
        // Whether a group's files are larger than a set of small files.
        bool large = false;
        qint64 cost = 0;
        qint64 bytes = 0;
    };
    // A survivor whose digests wait in its batch's digests.
    struct Pending
    {
        Result* result;
        size_t index;
        int digest;
        bool cache;
        DigestKey key;
    };

    // The digests of sets settled by finished tasks, gathered until there
    // are enough to fill the vector lanes: one task's sets alone are often a
    // handful, and the longest then runs on in a lane of its own.
    struct Digests;
    std::unique_ptr<Digests> takeDigests();
    void putBackDigests(std::unique_ptr<Digests> digests);
    void runDigests(Digests& digests);
    void runWaitingDigests();

    void startBatch();
    // Runs the work on a thread of the pool, or on this one where none can start.
    void run(std::function<void()> work, int iPriority = 0);
    void compareBatch(Batch& batch);
    void compare(std::vector<FileRow> group, Result* pResult, DigestBatch* pDigests, std::vector<Pending>* pPending);
    std::vector<int> leaveOutLoneHeads(const std::vector<FileRow>& group, const std::vector<FileStamp>& stamps) const;

    const int m_iMaxOpenPerGroup;
    const FileStampTable* m_pStamps;
    const HeadPass* m_pHeads;
    const std::atomic_bool* m_pStop;
    FindCounters* m_pCounters;
    DigestCache* m_pCache;
    // The groups gathered for the next batch; only the reading thread touches it.
    Batch m_batch;
    // A deque, so that a result being filled by a thread stays in place as groups are added.
    std::deque<Result> m_results;
    std::mutex m_mutex;
    std::condition_variable m_progressed;
    qint64 m_iWaitingFiles = 0;
    // Set when a comparison threw: nothing waits for the groups it dropped.
    bool m_bFailed = false;
    // Digests no task is adding to; at most one per thread of the pool.
    std::mutex m_digestsMutex;
    std::vector<std::unique_ptr<Digests>> m_idleDigests;
    // Last, so that it is destroyed first: no thread outlives what it uses.
    WorkerPool m_pool;
};

#include "engine/content/ContentPass.h"

#include <algorithm>
#include <climits>

#include <QHash>

#include "engine/CFileHash.h"
#include "engine/content/CacheStep.h"
#include "engine/digest/DigestBatch.h"
#include "engine/cache/DigestCache.h"
#include "engine/scan/FileStampTable.h"
#include "engine/FindProgress.h"
#include "engine/content/HeadPass.h"
#include "engine/Tuning.h"

namespace {
constexpr qint64 kMaxWaitingFiles = Tuning::WaitingRows;
constexpr size_t kGroupsPerBatch = Tuning::GroupsPerTask;
constexpr qint64 kBatchBytes = Tuning::TaskBytes;
constexpr qint64 kLargeBatchBytes = Tuning::LargeTaskBytes;
constexpr qint64 kSmallFileBytes = Tuning::SmallFileBytes;
constexpr int kDigestsPerRun = Tuning::DigestsPerRun;
constexpr qint64 kWaitingDigestBytes = Tuning::WaitingDigestBytes;

// What comparing a group may cost: every byte, and a price for opening each file.
qint64 costOf(const std::vector<FileRow>& group, qint64* pBytes)
{
    qint64 cost = 0;
    for (const FileRow& row : group) {
        cost += row.size() + 4096;
        *pBytes += qMax<qint64>(0, row.size());
    }
    return cost;
}
}

ContentPass::ContentPass(int iThreads, int iMaxOpenPerGroup, const FileStampTable* pStamps, const HeadPass* pHeads,
                         const std::atomic_bool* pStop, FindCounters* pCounters, DigestCache* pCache)
    : m_iMaxOpenPerGroup(iMaxOpenPerGroup)
    , m_pStamps(pStamps)
    , m_pHeads(pHeads)
    , m_pStop(pStop)
    , m_pCounters(pCounters)
    , m_pCache(pCache)
    , m_pool(iThreads)
{
}

// The pool waits for its threads as it goes.
ContentPass::~ContentPass() = default;

void ContentPass::run(std::function<void()> work, int iPriority)
{
    auto guarded = [this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bFailed = true;
            }
            m_progressed.notify_all();
            throw;
        }
    };
    if (!m_pool.start(guarded, iPriority))
        guarded();
}

void ContentPass::add(std::vector<FileRow>& group)
{
    qint64 bytes = 0;
    const qint64 cost = costOf(group, &bytes);
    const qint64 files = static_cast<qint64>(group.size());
    if (m_pCounters) {
        m_pCounters->filesToCompare.fetch_add(files, std::memory_order_relaxed);
        m_pCounters->bytesToCompare.fetch_add(bytes, std::memory_order_relaxed);
    }
    m_results.emplace_back();
    Result* result = &m_results.back();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_iWaitingFiles >= kMaxWaitingFiles) {
            // The groups gathered must be under way before the reader waits for them.
            lock.unlock();
            startBatch();
            lock.lock();
        }
        m_progressed.wait(lock, [this] { return m_bFailed || m_iWaitingFiles < kMaxWaitingFiles; });
        m_iWaitingFiles += files;
    }
    qint64 largest = 0;
    for (const FileRow& row : group)
        largest = qMax(largest, row.size());
    // Groups of large files go alone: their digests are computed as they are read.
    if (largest > DigestBatch::MaxBytes)
        startBatch();
    m_batch.groups.emplace_back();
    m_batch.groups.back().rows.swap(group);
    m_batch.groups.back().result = result;
    m_batch.cost += cost;
    m_batch.bytes += bytes;
    m_batch.large = m_batch.large || largest > kSmallFileBytes;
    if (largest > DigestBatch::MaxBytes || m_batch.groups.size() >= kGroupsPerBatch
        || m_batch.bytes >= (m_batch.large ? kLargeBatchBytes : kBatchBytes))
        startBatch();
}

void ContentPass::startBatch()
{
    if (m_batch.groups.empty())
        return;
    // The costliest batch that waits goes first, so that no core is left alone with a big group at the end.
    const int priority = static_cast<int>(qMin<qint64>(m_batch.cost / 4096, INT_MAX));
    auto batch = std::make_shared<Batch>(std::move(m_batch));
    m_batch = Batch();
    run([this, batch] { compareBatch(*batch); }, priority);
}

struct ContentPass::Digests
{
    DigestBatch batch;
    std::vector<Pending> pending;
};

std::unique_ptr<ContentPass::Digests> ContentPass::takeDigests()
{
    {
        std::lock_guard<std::mutex> lock(m_digestsMutex);
        if (!m_idleDigests.empty()) {
            std::unique_ptr<Digests> digests = std::move(m_idleDigests.back());
            m_idleDigests.pop_back();
            return digests;
        }
    }
    return std::make_unique<Digests>();
}

void ContentPass::putBackDigests(std::unique_ptr<Digests> digests)
{
    std::lock_guard<std::mutex> lock(m_digestsMutex);
    m_idleDigests.push_back(std::move(digests));
}

// The survivors named by a finished task are not touched by any other until
// the pass ends, so whichever thread runs the digests may fill them in.
void ContentPass::runDigests(Digests& digests)
{
    if (digests.batch.isEmpty())
        return;
    digests.batch.run();
    for (const Pending& one : digests.pending) {
        Survivor& survivor = (*one.result)[one.index];
        qstrncpy(survivor.fullMd5, digests.batch.md5Hex(one.digest).constData(), sizeof survivor.fullMd5);
        if (one.cache && m_pCache)
            m_pCache->store(one.key, digests.batch.md5(one.digest), digests.batch.sha256(one.digest));
    }
    digests.batch = DigestBatch();
    digests.pending.clear();
}

// The groups of a batch are compared one after the other; the sets of small
// files they settle join the digests waiting from earlier tasks.
void ContentPass::compareBatch(Batch& batch)
{
    std::unique_ptr<Digests> digests = takeDigests();
    for (Batch::Group& group : batch.groups) {
        const qint64 files = static_cast<qint64>(group.rows.size());
        compare(std::move(group.rows), group.result, &digests->batch, &digests->pending);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_iWaitingFiles -= files;
        }
        m_progressed.notify_all();
    }
    if (digests->batch.waitingCount() >= kDigestsPerRun || digests->batch.heldBytes() >= kWaitingDigestBytes)
        runDigests(*digests);
    putBackDigests(std::move(digests));
}

// Once every task is done, the digests still waiting are computed side by side.
void ContentPass::runWaitingDigests()
{
    std::vector<std::unique_ptr<Digests>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_digestsMutex);
        waiting.swap(m_idleDigests);
    }
    // A stopped search reports nothing: its digests are not wanted.
    if (m_pStop && m_pStop->load(std::memory_order_relaxed))
        return;
    for (std::unique_ptr<Digests>& digests : waiting) {
        Digests* one = digests.get();
        run([this, one] { runDigests(*one); });
    }
    m_pool.waitForDone();
}

void ContentPass::compare(std::vector<FileRow> group, Result* pResult, DigestBatch* pDigests,
                          std::vector<Pending>* pPending)
{
    std::vector<quint64> keys;
    std::vector<FileStamp> stamps;
    keys.reserve(group.size());
    stamps.reserve(group.size());
    for (const FileRow& row : group) {
        keys.push_back(FileStampTable::keyOfRow(row.sequence()));
        stamps.push_back(m_pStamps->value(keys.back()));
    }
    // Only the files left to compare are looked for on disk, with what the comparison reads of them.
    const std::vector<int> compared = leaveOutLoneHeads(group, stamps);
    std::vector<CFileHash::Row> rows;
    rows.reserve(compared.size());
    for (int position : compared) {
        const auto index = static_cast<size_t>(position);
        const FileRow& row = group[index];
        rows.emplace_back();
        CFileHash::Row& file = rows.back();
        file.path = m_pStamps->pathBytes(keys[index]);
        if (file.path.isEmpty()) {
            // The stored texts are the path's bytes.
            file.path.reserve(row.length(FileRow::Path) + 1 + row.length(FileRow::Name));
            file.path.append(row.text(FileRow::Path), row.length(FileRow::Path)).append('/').append(
                row.text(FileRow::Name), row.length(FileRow::Name));
        }
        file.size = row.size();
        // Bytes are kept only of files read whole, and only of the size the row records.
        HeldBytes bytes;
        if (m_pHeads && stamps[index].head != 0 && stamps[index].size == row.size())
            bytes = m_pHeads->held(keys[index]);
        if (bytes.size == row.size())
            file.held = bytes;
    }
    CFileHash hash;
    hash.setMaxOpenFiles(m_iMaxOpenPerGroup);
    hash.setStopFlag(m_pStop);
    hash.setCounters(m_pCounters);
    hash.setDigestBatch(pDigests);
    // Where digests are stored for later searches, their SHA-256 is computed anyway.
    hash.setDigestPairsDecide(m_pCache != nullptr);
    std::vector<CacheStep::Found> found;
    // The cache keys no file of one block, which the scan read whole: groups of such files skip its step.
    const bool keyable = std::any_of(rows.begin(), rows.end(),
                                     [](const CFileHash::Row& file) { return file.size > ContentBlock::Size; });
    if (m_pCache && keyable) {
        std::vector<CacheStep::Seen> seen;
        seen.reserve(compared.size());
        for (int position : compared) {
            const auto index = static_cast<size_t>(position);
            seen.push_back({stamps[index], m_pStamps->changeTimes(keys[index])});
        }
        CacheStep cacheStep(*m_pCache, m_pCounters);
        hash.compute(cacheStep.leaveOutAnswered(rows, seen));
        if (!cacheStep.holds(hash)) {
            // Every file is counted once already.
            hash.setCounters(nullptr);
            hash.compute(cacheStep.everyRow());
        }
        found = cacheStep.finish(hash);
    } else {
        hash.compute(std::move(rows));
        for (const CFileHash::Survivor& survivor : hash.survivors()) {
            found.emplace_back();
            found.back().found = survivor;
        }
    }
    // A stopped search reports nothing; its survivors may not even have been compared.
    const bool stopped = m_pStop && m_pStop->load(std::memory_order_relaxed);
    for (size_t k = 0; !stopped && k < found.size(); ++k) {
        const CacheStep::Found& one = found[k];
        const auto position = static_cast<size_t>(compared[static_cast<size_t>(one.found.row)]);
        pResult->emplace_back();
        Survivor& survivor = pResult->back();
        survivor.row = std::move(group[position]);
        qstrncpy(survivor.fullMd5, one.found.fullMd5.constData(), sizeof survivor.fullMd5);
        if (one.found.pendingDigest >= 0)
            pPending->push_back({pResult, pResult->size() - 1, one.found.pendingDigest, one.cacheDigests, one.key});
        survivor.facts.stamp = stamps[position];
        survivor.facts.stamp.cacheAnswered = one.cacheAnswered;
        survivor.facts.pathBytes = m_pStamps->pathBytes(keys[position]);
        survivor.facts.contentClass = one.found.contentClass;
    }
}

// The positions of the files to compare: those the scan read whole whose
// bytes no other file of the group had then are left out, since they cannot
// be twins and need not be opened again. A file the scan did not read may
// match any other, so while the group has one, every file stays.
std::vector<int> ContentPass::leaveOutLoneHeads(const std::vector<FileRow>& group,
                                                const std::vector<FileStamp>& stamps) const
{
    QHash<quint64, int> heads;
    bool unread = false;
    for (const FileStamp& stamp : stamps) {
        if (stamp.head == 0)
            unread = true;
        else
            ++heads[stamp.head];
    }
    std::vector<int> compared;
    compared.reserve(stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        if (unread || heads.value(stamps[i].head) >= 2)
            compared.push_back(static_cast<int>(i));
        else if (m_pCounters)
            m_pCounters->fileDone(qMax<qint64>(0, group[i].size()));
    }
    return compared;
}

void ContentPass::finish()
{
    startBatch();
    m_pool.waitForDone();
    runWaitingDigests();
}

void ContentPass::clear()
{
    m_results.clear();
}

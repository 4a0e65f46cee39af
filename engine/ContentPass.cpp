#include "engine/ContentPass.h"

#include <climits>

#include <QHash>
#include <QRunnable>
#include <QThread>

#include "engine/CFileHash.h"
#include "engine/CFileInfo.h"
#include "engine/FileStampTable.h"
#include "engine/FindProgress.h"

namespace {
// Records waiting for their comparison before the reader is held back: a few
// megabytes, and far more than the threads need to stay busy.
constexpr qint64 kMaxWaitingFiles = 32768;

// What comparing a group may cost: every byte, and a price for opening each file.
qint64 costOf(const QList<CFileInfo*>& group, qint64* pBytes)
{
    qint64 cost = 0;
    for (const CFileInfo* info : group) {
        cost += info->FileSize + 4096;
        *pBytes += qMax<qint64>(0, info->FileSize);
    }
    return cost;
}
}

ContentPass::ContentPass(int iMaxOpenPerGroup, const FileStampTable* pStamps, const std::atomic_bool* pStop,
                         FindCounters* pCounters)
    : m_iMaxOpenPerGroup(iMaxOpenPerGroup)
    , m_pStamps(pStamps)
    , m_pStop(pStop)
    , m_pCounters(pCounters)
{
    m_pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
}

ContentPass::~ContentPass()
{
    m_pool.waitForDone();
    clear();
}

void ContentPass::add(QList<CFileInfo*>& group)
{
    qint64 bytes = 0;
    const qint64 cost = costOf(group, &bytes);
    const qint64 files = group.size();
    if (m_pCounters) {
        m_pCounters->filesToCompare.fetch_add(files, std::memory_order_relaxed);
        m_pCounters->bytesToCompare.fetch_add(bytes, std::memory_order_relaxed);
    }
    m_results.emplace_back();
    Result* result = &m_results.back();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_progressed.wait(lock, [this] { return m_iWaitingFiles < kMaxWaitingFiles; });
        m_iWaitingFiles += files;
    }
    QList<CFileInfo*> records;
    records.swap(group);
    // The costliest group that waits goes first, so that no core is left alone with a big group at the end.
    const int priority = static_cast<int>(qMin<qint64>(cost / 4096, INT_MAX));
    m_pool.start(QRunnable::create([this, records, result]() mutable { compare(std::move(records), result); }), priority);
}

void ContentPass::compare(QList<CFileInfo*> group, Result* pResult)
{
    const qint64 files = group.size();
    leaveOutLoneHeads(group);
    CFileHash hash;
    hash.setMaxOpenFiles(m_iMaxOpenPerGroup);
    hash.setStopFlag(m_pStop);
    hash.setCounters(m_pCounters);
    hash.computeTakingOver(group);
    pResult->classes = hash.contentClasses();
    pResult->survivors = hash.takeSurvivors();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_iWaitingFiles -= files;
    }
    m_progressed.notify_all();
}

// Gives each record its stamp, and leaves out the files the scan read whole
// whose bytes no other file of the group had then: they cannot be twins, and
// the comparison need not open them again. A file the scan did not read may
// match any other, so while the group has one, every file stays.
void ContentPass::leaveOutLoneHeads(QList<CFileInfo*>& group) const
{
    QHash<quint64, int> heads;
    bool unread = false;
    for (CFileInfo* info : qAsConst(group)) {
        info->Stamp = m_pStamps->value(info->FilePath, info->FileName);
        if (info->Stamp.head == 0)
            unread = true;
        else
            ++heads[info->Stamp.head];
    }
    if (unread)
        return;
    QList<CFileInfo*> kept;
    for (CFileInfo* info : qAsConst(group)) {
        if (heads.value(info->Stamp.head) >= 2) {
            kept.append(info);
        } else {
            if (m_pCounters)
                m_pCounters->fileDone(qMax<qint64>(0, info->FileSize));
            delete info;
        }
    }
    group.swap(kept);
}

void ContentPass::finish()
{
    m_pool.waitForDone();
}

void ContentPass::clear()
{
    for (Result& result : m_results) {
        qDeleteAll(result.survivors);
        result.survivors.clear();
    }
}

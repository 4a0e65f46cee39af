#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <QList>
#include <QThreadPool>
#include <QVector>

class CFileInfo;
class FileStampTable;
struct FindCounters;

// The byte comparison of every candidate group, on all cores, while the
// sorted rows are still being read: each group is compared as soon as it is
// complete, the costliest waiting group first. The reader is held back while
// too many records wait, so the records of a huge tree never all live at
// once. Survivors are kept by group number, so they come out in the order
// one thread comparing the groups one after the other would give them.
class ContentPass
{
public:
    // Survivors get their stamps from pStamps, which must not change while the pass runs.
    ContentPass(int iMaxOpenPerGroup, const FileStampTable* pStamps, const std::atomic_bool* pStop,
                FindCounters* pCounters);
    ContentPass(const ContentPass&) = delete;
    ContentPass& operator=(const ContentPass&) = delete;
    // Waits for the comparisons still running and frees every record left.
    ~ContentPass();

    // Takes the group's records over and compares them when a thread is free;
    // waits first while too many records are waiting.
    void add(QList<CFileInfo*>& group);
    // Waits until every group added is compared.
    void finish();

    int groupCount() const { return static_cast<int>(m_results.size()); }
    // After finish: a group's survivors with FullMD5 and their stamps set,
    // and their content classes, numbered within the group.
    const QList<CFileInfo*>& survivors(int iGroup) const { return m_results.at(static_cast<size_t>(iGroup)).survivors; }
    const QVector<int>& classes(int iGroup) const { return m_results.at(static_cast<size_t>(iGroup)).classes; }
    // Frees the survivors of every group.
    void clear();

private:
    struct Result
    {
        QList<CFileInfo*> survivors;
        QVector<int> classes;
    };

    void compare(QList<CFileInfo*> group, Result* pResult);
    void leaveOutLoneHeads(QList<CFileInfo*>& group) const;

    const int m_iMaxOpenPerGroup;
    const FileStampTable* m_pStamps;
    const std::atomic_bool* m_pStop;
    FindCounters* m_pCounters;
    // A deque, so that a result being filled by a thread stays in place as groups are added.
    std::deque<Result> m_results;
    std::mutex m_mutex;
    std::condition_variable m_progressed;
    qint64 m_iWaitingFiles = 0;
    // Last, so that it is destroyed first: no thread outlives what it uses.
    QThreadPool m_pool;
};

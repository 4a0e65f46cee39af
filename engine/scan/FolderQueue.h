#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <queue>
#include <vector>

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

#include "engine/scan/DirLister.h"
#include "engine/sys/WorkerPool.h"

class SearchFilter;

// Lists folders ahead of a depth-first walk on the other cores while the walk
// records what it already has: each folder listed ahead has its sub-folders
// listed ahead in turn, in the order the walk will want them, as long as not
// too many listings wait. The walk still takes the listings one by one in its
// own order, so it records exactly what a walk on one thread records.
class FolderQueue
{
public:
    // pFilter, when given, names the folders the walk will not enter, which
    // are then not listed ahead either. iThreads list ahead at once.
    FolderQueue(const std::atomic_bool* pStop, const SearchFilter* pFilter, int iThreads);
    FolderQueue(const FolderQueue&) = delete;
    FolderQueue& operator=(const FolderQueue&) = delete;
    ~FolderQueue();

    // The walk will take this folder later: list it when a thread is free.
    // Paths are given as the system names them.
    void prefetch(const QByteArray& path);
    // The folder's listing: waits for a listing under way, lists the folder
    // on the calling thread when none has started, or when listing it ahead
    // failed (then a failure here too is thrown).
    // pFolder, when given, gets the listed folder's identity as listFolder gives it.
    QVector<DirEntry> take(const QByteArray& path, FileStamp* pFolder = nullptr);

    // The path of a folder's entry, as the walk joins it.
    static QByteArray joinPath(const QByteArray& folder, const QByteArray& name);

private:
    struct Listing;
    using Rank = std::vector<int>;
    struct Urgency
    {
        Rank rank;
        std::shared_ptr<Listing> listing;
        // A depth-first walk meets folders in the order of their ranks: the
        // positions of their folders from the first one down.
        bool operator<(const Urgency& other) const { return other.rank < rank; }
    };

    void queue(const QByteArray& path, Rank rank);
    void queueSubFolders(const Listing& listing, const QVector<DirEntry>& entries);
    // Each pool task lists the most urgent folder still waiting.
    void listMostUrgent();
    void list(Listing& listing, bool bAhead);

    const std::atomic_bool* m_pStop;
    const SearchFilter* m_pFilter;
    QMutex m_mutex;
    QHash<QByteArray, std::shared_ptr<Listing>> m_listings;
    // Folders already queued, by device and inode: a folder reached twice, or
    // through a link to a folder above it, is listed ahead once.
    QSet<QPair<quint64, quint64>> m_setQueued;
    std::priority_queue<Urgency> m_urgent;
    int m_iFirstFolders = 0;
    // Entries listed ahead and not yet taken.
    qint64 m_iEntriesAhead = 0;
    // Last, so that it is destroyed first: no task outlives the queue.
    WorkerPool m_pool;
};

#pragma once

#include <atomic>
#include <memory>

#include <QHash>
#include <QString>
#include <QThreadPool>
#include <QVector>

#include "engine/DirLister.h"

// Lists folders ahead of a walk on the other cores while the walk records
// what it already has. The walk still takes the listings one by one in its
// own order, so it records exactly what a walk on one thread records.
class FolderQueue
{
public:
    explicit FolderQueue(const std::atomic_bool* pStop);
    FolderQueue(const FolderQueue&) = delete;
    FolderQueue& operator=(const FolderQueue&) = delete;
    ~FolderQueue();

    // The walk will take this folder later: list it when a thread is free.
    void prefetch(const QString& strPath);
    // The folder's listing: waits for a listing under way, lists the folder
    // on the calling thread when none has started.
    QVector<DirEntry> take(const QString& strPath);

private:
    struct Listing;

    QThreadPool m_pool;
    QHash<QString, std::shared_ptr<Listing>> m_listings;
    const std::atomic_bool* m_pStop;
};

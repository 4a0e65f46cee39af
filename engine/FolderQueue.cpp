#include "engine/FolderQueue.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QThread>
#include <QWaitCondition>

// One folder's listing. Whoever moves it out of Waiting first lists it: a
// pool thread, or the walk itself when it gets there first.
struct FolderQueue::Listing
{
    enum State { Waiting, Running, Done };

    QString path;
    const std::atomic_bool* stop = nullptr;
    std::atomic_int state {Waiting};
    QVector<DirEntry> entries;
    QMutex mutex;
    QWaitCondition done;

    bool claim()
    {
        int expected = Waiting;
        return state.compare_exchange_strong(expected, Running);
    }

    void list()
    {
        QVector<DirEntry> listed = listFolder(path, stop);
        QMutexLocker lock(&mutex);
        entries = std::move(listed);
        state.store(Done);
        done.wakeAll();
    }

    QVector<DirEntry> wait()
    {
        QMutexLocker lock(&mutex);
        while (state.load() != Done)
            done.wait(&mutex);
        return std::move(entries);
    }
};

FolderQueue::FolderQueue(const std::atomic_bool* pStop)
    : m_pStop(pStop)
{
    m_pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
}

FolderQueue::~FolderQueue()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void FolderQueue::prefetch(const QString& strPath)
{
    if (m_listings.contains(strPath))
        return;
    auto listing = std::make_shared<Listing>();
    listing->path = strPath;
    listing->stop = m_pStop;
    m_listings.insert(strPath, listing);
    m_pool.start(QRunnable::create([listing] {
        if (listing->claim())
            listing->list();
    }));
}

QVector<DirEntry> FolderQueue::take(const QString& strPath)
{
    const std::shared_ptr<Listing> listing = m_listings.take(strPath);
    if (!listing)
        return listFolder(strPath, m_pStop);
    if (listing->claim()) {
        listing->list();
        return std::move(listing->entries);
    }
    return listing->wait();
}

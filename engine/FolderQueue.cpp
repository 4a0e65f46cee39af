#include "engine/FolderQueue.h"

#include <QMutexLocker>
#include <QRunnable>
#include <QThread>
#include <QWaitCondition>

#include "shell/SearchFilter.h"

namespace {
// Entries listed ahead of the walk before the threads stop going deeper on
// their own: a few megabytes, and far more than they need to stay busy.
constexpr qint64 kMaxEntriesAhead = 65536;
}

// One folder's listing. Whoever moves it out of Waiting first lists it: a
// pool thread, or the walk itself when it gets there first.
struct FolderQueue::Listing
{
    enum State { Waiting, Running, Done };

    QByteArray path;
    Rank rank;
    std::atomic_int state {Waiting};
    QVector<DirEntry> entries;
    FileStamp folder;
    QMutex mutex;
    QWaitCondition done;

    bool claim()
    {
        int expected = Waiting;
        return state.compare_exchange_strong(expected, Running);
    }

    void finish(QVector<DirEntry> listed, const FileStamp& listedFolder)
    {
        QMutexLocker lock(&mutex);
        entries = std::move(listed);
        folder = listedFolder;
        state.store(Done);
        done.wakeAll();
    }

    QVector<DirEntry> wait(FileStamp* pFolder)
    {
        QMutexLocker lock(&mutex);
        while (state.load() != Done)
            done.wait(&mutex);
        if (pFolder)
            *pFolder = folder;
        return std::move(entries);
    }
};

FolderQueue::FolderQueue(const std::atomic_bool* pStop, const SearchFilter* pFilter)
    : m_pStop(pStop)
    , m_pFilter(pFilter)
{
    m_pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
}

FolderQueue::~FolderQueue()
{
    m_pool.clear();
    m_pool.waitForDone();
}

QByteArray FolderQueue::joinPath(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

void FolderQueue::prefetch(const QByteArray& path)
{
    QMutexLocker lock(&m_mutex);
    if (!m_listings.contains(path))
        queue(path, {m_iFirstFolders++});
}

// Called with m_mutex held.
void FolderQueue::queue(const QByteArray& path, Rank rank)
{
    auto listing = std::make_shared<Listing>();
    listing->path = path;
    listing->rank = rank;
    m_listings.insert(path, listing);
    m_urgent.push({std::move(rank), listing});
    m_pool.start(QRunnable::create([this] { listMostUrgent(); }));
}

// Called with m_mutex held.
void FolderQueue::queueSubFolders(const Listing& listing, const QVector<DirEntry>& entries)
{
    for (int i = 0; i < entries.size(); ++i) {
        const DirEntry& entry = entries.at(i);
        if (!entry.isDir || (m_pFilter && m_pFilter->excludesFolder(entry.name)))
            continue;
        const QByteArray path = joinPath(listing.path, entry.nameBytes);
        if (m_listings.contains(path))
            continue;
        const QPair<quint64, quint64> id(entry.stamp.device, entry.stamp.index);
        if (m_setQueued.contains(id))
            continue;
        m_setQueued.insert(id);
        Rank rank = listing.rank;
        rank.push_back(i);
        queue(path, std::move(rank));
    }
}

void FolderQueue::listMostUrgent()
{
    std::shared_ptr<Listing> listing;
    {
        QMutexLocker lock(&m_mutex);
        if (m_urgent.empty())
            return;
        listing = m_urgent.top().listing;
        m_urgent.pop();
    }
    if (listing->claim())
        list(*listing, true);
}

void FolderQueue::list(Listing& listing, bool bAhead)
{
    FileStamp folder;
    QVector<DirEntry> entries = listFolder(listing.path, m_pStop, &folder);
    {
        QMutexLocker lock(&m_mutex);
        // The sub-folders of a folder listed ahead are listed ahead in turn,
        // unless enough waits already; the walk queues them when it takes it.
        if (bAhead)
            m_iEntriesAhead += entries.size();
        if (!bAhead || m_iEntriesAhead < kMaxEntriesAhead)
            queueSubFolders(listing, entries);
    }
    listing.finish(std::move(entries), folder);
}

QVector<DirEntry> FolderQueue::take(const QByteArray& path, FileStamp* pFolder)
{
    std::shared_ptr<Listing> listing;
    {
        QMutexLocker lock(&m_mutex);
        listing = m_listings.value(path);
        if (!listing) {
            listing = std::make_shared<Listing>();
            listing->path = path;
            listing->rank = {m_iFirstFolders++};
            m_listings.insert(path, listing);
        }
    }
    QVector<DirEntry> entries;
    if (listing->claim()) {
        list(*listing, false);
        entries = listing->wait(pFolder);
    } else {
        entries = listing->wait(pFolder);
        QMutexLocker lock(&m_mutex);
        m_iEntriesAhead -= entries.size();
        queueSubFolders(*listing, entries);
    }
    return entries;
}

#include "engine/scan/FolderQueue.h"

#include <QMutexLocker>
#include <QWaitCondition>

#include "engine/Tuning.h"
#include "shell/SearchFilter.h"

namespace {
constexpr qint64 kMaxEntriesAhead = Tuning::EntriesListedAhead;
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
    // What listing it ahead threw: the walk lists it again itself.
    std::exception_ptr failure;
    QMutex mutex;
    QWaitCondition done;

    bool claim()
    {
        int expected = Waiting;
        return state.compare_exchange_strong(expected, Running);
    }

    void finish(QVector<DirEntry> listed, const FileStamp& listedFolder, std::exception_ptr listFailure = nullptr)
    {
        QMutexLocker lock(&mutex);
        entries = std::move(listed);
        folder = listedFolder;
        failure = listFailure;
        state.store(Done);
        done.wakeAll();
    }

    // False when listing failed.
    bool wait(QVector<DirEntry>* pEntries, FileStamp* pFolder)
    {
        QMutexLocker lock(&mutex);
        while (state.load() != Done)
            done.wait(&mutex);
        if (failure)
            return false;
        if (pFolder)
            *pFolder = folder;
        *pEntries = std::move(entries);
        return true;
    }
};

FolderQueue::FolderQueue(const std::atomic_bool* pStop, const SearchFilter* pFilter, int iThreads)
    : m_pStop(pStop)
    , m_pFilter(pFilter)
    , m_pool(iThreads)
{
}

// The pool drops the listings still queued and waits for those under way.
FolderQueue::~FolderQueue() = default;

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
    // Where no thread can start, the walk lists every folder itself.
    m_pool.start([this] { listMostUrgent(); });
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
    if (!listing->claim())
        return;
    try {
        list(*listing, true);
    } catch (...) {
        listing->finish({}, FileStamp(), std::current_exception());
    }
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
        listing->wait(&entries, pFolder);
    } else if (listing->wait(&entries, pFolder)) {
        QMutexLocker lock(&m_mutex);
        m_iEntriesAhead -= entries.size();
        queueSubFolders(*listing, entries);
    } else {
        // Listed ahead in vain (short of descriptors or memory while the
        // other threads held theirs): once more here, where a failure counts.
        auto again = std::make_shared<Listing>();
        again->path = path;
        again->rank = listing->rank;
        again->claim();
        {
            QMutexLocker lock(&m_mutex);
            m_listings.insert(path, again);
        }
        list(*again, false);
        again->wait(&entries, pFolder);
    }
    return entries;
}

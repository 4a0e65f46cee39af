/*
 * Gathers small files folder by folder, then reads on pool threads those whose size occurs at
 * least twice and stores a digest for each. add fills the folder list and the size counts, start
 * splits the folders into tasks, and finish must return before held is called. The tasks share the
 * size counts, the fingerprint table and, under a mutex, the kept bytes. Bytes are kept only when
 * an equal size and digest were already seen.
 */
#include "engine/content/HeadPass.h"

#include <algorithm>

#include "engine/content/BlockReader.h"
#include "engine/scan/FileStampTable.h"
#include "engine/Tuning.h"

namespace {
constexpr size_t kFoldersPerTask = Tuning::HeadFoldersPerTask;
}

// One counter more than the block size, so that a file's size is its own index, up to and
// including a full block.
HeadPass::HeadPass(const std::atomic_bool* pStop, int iThreads, bool bBatched)
    : m_pStop(pStop)
    , m_bBatched(bBatched)
    , m_sizeCounts(ContentBlock::Size + 1)
    , m_pool(iThreads)
{
}

// The pool drops what is still queued and waits for its threads.
HeadPass::~HeadPass() = default;

// Must not run once start has been called: the tasks read the folders and size counts without a
// lock.
void HeadPass::add(const QByteArray& folder, quint64 iKey, const DirEntry& entry)
{
    // These bounds also keep the size a valid index into the size counts.
    if (entry.size <= 0 || entry.size > ContentBlock::Size || !entry.stamp.isValid())
        return;
    // Only the last folder is compared, so a folder that comes back after another one gets a
    // second entry.
    if (m_folders.empty() || m_folders.back().path != folder)
        m_folders.push_back({folder, {}, {}});
    Folder& last = m_folders.back();
    const auto offset = static_cast<quint32>(last.names.size());
    // The extra byte is the zero that ends the name; read later hands the name on as a plain
    // pointer.
    last.names.append(entry.nameBytes.constData(), entry.nameBytes.size() + 1);
    last.files.push_back({offset, static_cast<quint32>(entry.size), iKey, entry.stamp.device, entry.stamp.index});
    ++m_sizeCounts[static_cast<size_t>(entry.size)];
}

void HeadPass::start(FileStampTable* pStamps)
{
    m_pStamps = pStamps;
    // At most half full, so that a probe ends after a slot or two.
    qint64 toRead = 0;
    // With 100 files of shared sizes, 200 slots are wanted and the doubling from 64 stops at 256.
    for (int count : m_sizeCounts)
        toRead += count >= 2 ? count : 0;
    quint64 slotCount = 64;
    while (slotCount < quint64(2 * toRead))
        slotCount *= 2;
    // The trailing parentheses zero the slots, and zero marks a free one.
    m_seen.reset(new std::atomic<quint32>[slotCount]());
    m_iSeenMask = slotCount - 1;
    for (size_t first = 0; first < m_folders.size(); first += kFoldersPerTask) {
        const size_t last = qMin(first + kFoldersPerTask, m_folders.size());
        const auto task = [this, first, last] {
            std::string store;
            std::vector<Kept> kept;
            read(first, last, store, kept);
            if (kept.empty())
                return;
            // The store grew by doubling: what it holds, and no more, lives on.
            store.shrink_to_fit();
            std::lock_guard<std::mutex> lock(m_keptMutex);
            // The store's number is known only under the lock, as other tasks add stores too; read
            // left it at 0.
            for (Kept& file : kept)
                file.store = static_cast<quint32>(m_stores.size());
            m_stores.push_back(std::move(store));
            m_kept.insert(m_kept.end(), kept.begin(), kept.end());
        };
        // Where no thread can start, the files are left to the comparison, which reads them anyway.
        if (!m_pool.start(task))
            break;
    }
}

// Records the pair and tells whether it was there already. Of two threads bringing the same new
// pair at once, one wins the exchange and gets false, the other finds the fingerprint and gets
// true.
bool HeadPass::seenBefore(quint64 iSize, quint64 iHead)
{
    const quint64 mixed = (iHead ^ (iSize * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL;
    // The lowest bit is set so that a fingerprint is never 0, the mark of a free slot.
    const quint32 fingerprint = static_cast<quint32>(mixed >> 32) | 1;
    for (quint64 slot = mixed & m_iSeenMask;; slot = (slot + 1) & m_iSeenMask) {
        quint32 found = 0;
        // A failed exchange puts the slot's occupant into found, which the next test compares.
        if (m_seen[slot].compare_exchange_strong(found, fingerprint, std::memory_order_relaxed))
            return false;
        if (found == fingerprint)
            return true;
    }
}

void HeadPass::read(size_t iFirst, size_t iLast, std::string& store, std::vector<Kept>& kept)
{
    // A file alone with its size is never compared: it is not read.
    QVector<BlockReader::HeadFolder> wanted;
    // Runs parallel to wanted, so the callback's folder and file numbers find the key in both.
    std::vector<std::vector<quint64>> keys;
    for (size_t i = iFirst; i < iLast; ++i) {
        const Folder& folder = m_folders[i];
        BlockReader::HeadFolder heads;
        std::vector<quint64> folderKeys;
        for (const File& file : folder.files) {
            if (m_sizeCounts[file.size] < 2)
                continue;
            BlockReader::HeadRequest request;
            request.name = folder.names.constData() + file.nameOffset;
            request.size = file.size;
            request.device = file.device;
            request.index = file.index;
            heads.files.append(request);
            folderKeys.push_back(file.key);
        }
        if (heads.files.isEmpty())
            continue;
        heads.path = folder.path;
        wanted.append(std::move(heads));
        keys.push_back(std::move(folderKeys));
    }
    BlockReader::readHeads(wanted, m_pStop, m_bBatched, [&](int iFolder, int iFile, const char* pBytes) {
        const BlockReader::HeadRequest& file = wanted.at(iFolder).files.at(iFile);
        const quint64 key = keys[static_cast<size_t>(iFolder)][static_cast<size_t>(iFile)];
        if (!m_pStamps->setHead(key, file.head) || !seenBefore(static_cast<quint64>(file.size), file.head))
            return;
        kept.push_back({key, 0, static_cast<quint32>(store.size()), static_cast<quint32>(file.size)});
        store.append(pBytes, static_cast<size_t>(file.size));
    });
    // Only after readHeads, since the requests point into these names. Each task frees just its
    // own range of folders.
    for (size_t i = iFirst; i < iLast; ++i) {
        Folder& folder = m_folders[i];
        folder.names.clear();
        folder.names.squeeze();
        std::vector<File>().swap(folder.files);
    }
}

void HeadPass::finish()
{
    // The wait comes first: running tasks still use the folders and the fingerprint table freed
    // below.
    m_pool.waitForDone();
    m_folders.clear();
    m_folders.shrink_to_fit();
    m_seen.reset();
    // Tasks end in no fixed order, and held needs the keys sorted for its binary search.
    std::sort(m_kept.begin(), m_kept.end(), [](const Kept& a, const Kept& b) { return a.key < b.key; });
}

HeldBytes HeadPass::held(quint64 iKey) const
{
    const auto found = std::lower_bound(m_kept.begin(), m_kept.end(), iKey,
                                        [](const Kept& kept, quint64 key) { return kept.key < key; });
    if (found == m_kept.end() || found->key != iKey)
        return {};
    return {m_stores[found->store].data() + found->offset, found->size};
}

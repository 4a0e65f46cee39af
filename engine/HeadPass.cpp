/*
 * Collects small files folder by folder during the scan, then reads on a thread pool those whose
 * size occurs at least twice and hands their non-zero digests to the stamps. Calls must come in
 * the order add, start, finish: the tasks use the folders and size counts without a lock, so
 * neither may change while they run. Each task works on its own range of folders.
 */
#include "engine/HeadPass.h"

#include <QRunnable>
#include <QThread>

#include "engine/CFileHash.h"
#include "engine/FileStampTable.h"

namespace {
// Folders read by one task: enough to make a task worth starting.
constexpr size_t kFoldersPerTask = 16;
}

HeadPass::HeadPass(const std::atomic_bool* pStop)
    : m_pStop(pStop)
    , m_sizeCounts(CFileHash::BlockSize + 1)
{
    m_pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
}

HeadPass::~HeadPass()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void HeadPass::add(const QString& strFolder, quint64 iKey, const DirEntry& entry)
{
    if (entry.size <= 0 || entry.size > CFileHash::BlockSize || !entry.stamp.isValid())
        return;
    // Only the last folder is compared, so files of one folder must come together to share an
    // entry.
    if (m_folders.empty() || m_folders.back().path != strFolder)
        m_folders.push_back({strFolder, {}, {}});
    Folder& folder = m_folders.back();
    const auto offset = static_cast<quint32>(folder.names.size());
    // The extra byte copies the closing zero: names "a" and "bc" start at offsets 0 and 2.
    folder.names.append(entry.nameUtf8.constData(), entry.nameUtf8.size() + 1);
    folder.files.push_back({offset, static_cast<quint32>(entry.size), iKey,
                            entry.stamp.device, entry.stamp.index});
    ++m_sizeCounts[static_cast<size_t>(entry.size)];
}

void HeadPass::start(FileStampTable* pStamps)
{
    m_pStamps = pStamps;
    // 40 folders give three tasks: 0-15, 16-31 and 32-39.
    for (size_t first = 0; first < m_folders.size(); first += kFoldersPerTask) {
        const size_t last = qMin(first + kFoldersPerTask, m_folders.size());
        m_pool.start(QRunnable::create([this, first, last] {
            for (size_t i = first; i < last; ++i)
                read(m_folders[i]);
        }));
    }
}

void HeadPass::read(Folder& folder)
{
    // A file alone with its size is never compared: it is not read.
    QVector<HeadRequest> wanted;
    std::vector<quint64> keys;
    for (const File& file : folder.files) {
        if (m_sizeCounts[file.size] < 2)
            continue;
        HeadRequest request;
        // Points into folder.names, which must stay unchanged until readHeads returns.
        request.name = folder.names.constData() + file.nameOffset;
        request.size = file.size;
        request.device = file.device;
        request.index = file.index;
        wanted.append(request);
        keys.push_back(file.key);
    }
    readHeads(folder.path, wanted, m_pStop);
    for (int i = 0; i < wanted.size(); ++i) {
        if (wanted.at(i).head != 0)
            m_pStamps->setHead(keys[static_cast<size_t>(i)], wanted.at(i).head);
    }
    folder.names.clear();
    folder.names.squeeze();
    // Swapping with an empty vector frees the storage, which clear() would keep.
    std::vector<File>().swap(folder.files);
}

void HeadPass::finish()
{
    m_pool.waitForDone();
    m_folders.clear();
    m_folders.shrink_to_fit();
}

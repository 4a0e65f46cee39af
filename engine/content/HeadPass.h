#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <QVector>

#include "engine/content/ContentBlock.h"
#include "engine/scan/DirLister.h"
#include "engine/sys/WorkerPool.h"

class FileStampTable;

// Reads whole, right after the scan and in the folders' order, the files that fit
// into one comparison block and share their size with another file, and puts
// the digests of their bytes into the scan's stamps. It runs on the other
// cores while the table is sorted, and spares the comparison opening the many
// small files that no other file can match, in the order of their sizes,
// which visits the tree at random. A file whose size and digest another file
// read before it had keeps its bytes, so the comparison need not open it
// again either: only the first file of each likely class is opened twice.
class HeadPass
{
public:
    // iThreads read at once; bBatched lets each hold many files open at once.
    HeadPass(const std::atomic_bool* pStop, int iThreads, bool bBatched);
    HeadPass(const HeadPass&) = delete;
    HeadPass& operator=(const HeadPass&) = delete;
    ~HeadPass();

    // During the scan: a recorded file of the folder, with its key in the
    // stamps. Folders come one at a time, named as the system names them.
    void add(const QByteArray& folder, quint64 iKey, const DirEntry& entry);
    // After the scan, once the stamps are sealed: starts reading.
    void start(FileStampTable* pStamps);
    // Waits until every digest is in the stamps; throws what a reading thread threw.
    void finish();
    // After finish: the bytes kept of the file with the key, if any; they
    // live as long as the pass.
    HeldBytes held(quint64 iKey) const;

private:
    // 32 bytes and its name, kept until the pass has read it: about 80 bytes
    // a file with the room the lists grow into (tst_tuning measures it).
    struct File
    {
        quint32 nameOffset;
        quint32 size;
        quint64 key;
        quint64 device;
        quint64 index;
    };
    struct Folder
    {
        QByteArray path;
        // The names as the system gives them, each ending with a zero byte.
        QByteArray names;
        std::vector<File> files;
    };
    // Bytes kept of one file, in one of the stores.
    struct Kept
    {
        quint64 key;
        quint32 store;
        quint32 offset;
        quint32 size;
    };

    // Reads the folders from iFirst to before iLast.
    void read(size_t iFirst, size_t iLast, std::string& store, std::vector<Kept>& kept);
    bool seenBefore(quint64 iSize, quint64 iHead);

    const std::atomic_bool* m_pStop;
    const bool m_bBatched;
    std::vector<Folder> m_folders;
    // How many recorded files have each size up to one block.
    std::vector<int> m_sizeCounts;
    FileStampTable* m_pStamps = nullptr;
    // A trace of each size and digest read so far, for all reading threads:
    // an open-addressed set of 32-bit fingerprints. Two pairs that share a
    // fingerprint only keep some bytes for nothing.
    std::unique_ptr<std::atomic<quint32>[]> m_seen;
    quint64 m_iSeenMask = 0;
    // The kept bytes, a store for each task, and where each file's are, by key once finished.
    std::mutex m_keptMutex;
    std::deque<std::string> m_stores;
    std::vector<Kept> m_kept;
    // Last, so that it is destroyed first: no task outlives what it uses.
    WorkerPool m_pool;
};

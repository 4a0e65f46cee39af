#pragma once

#include <atomic>
#include <vector>

#include <QString>
#include <QThreadPool>
#include <QVector>

#include "engine/DirLister.h"

class FileStampTable;

// Reads whole, right after the scan and folder by folder, the files that fit
// into one comparison block and share their size with another file, and puts
// the digests of their bytes into the scan's stamps. It runs on the other
// cores while the table is sorted, and spares the comparison opening the many
// small files that no other file can match, in the order of their sizes,
// which visits the tree at random.
class HeadPass
{
public:
    explicit HeadPass(const std::atomic_bool* pStop);
    HeadPass(const HeadPass&) = delete;
    HeadPass& operator=(const HeadPass&) = delete;
    ~HeadPass();

    // During the scan: a recorded file of the folder, with its key in the
    // stamps. Folders come one at a time.
    void add(const QString& strFolder, quint64 iKey, const DirEntry& entry);
    // After the scan, once the stamps are sealed: starts reading.
    void start(FileStampTable* pStamps);
    // Waits until every digest is in the stamps.
    void finish();

private:
    // About 48 bytes a file with its name, kept until the pass has read it.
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
        QString path;
        // The names in UTF-8, each ending with a zero byte.
        QByteArray names;
        std::vector<File> files;
    };

    void read(Folder& folder);

    const std::atomic_bool* m_pStop;
    std::vector<Folder> m_folders;
    // How many recorded files have each size up to one block.
    std::vector<int> m_sizeCounts;
    FileStampTable* m_pStamps = nullptr;
    // Last, so that it is destroyed first: no task outlives what it uses.
    QThreadPool m_pool;
};

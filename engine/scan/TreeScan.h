#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QPair>
#include <QSet>
#include <QString>

#include "engine/scan/DirLister.h"
#include "engine/scan/FileIdentity.h"
#include "shell/SearchFilter.h"

class FileStampTable;
class FolderQueue;
class HeadPass;
class WorkingDb;
struct FindCounters;

// The walk of the listed folders: each folder once, depth-first in name
// order, with the folders ahead listed on the other cores. Every file it
// records goes, in walk order, as a row into the working database, as a
// stamp into the stamp table and, when a head pass is given, to that pass.
// Names are taken as the system gives them: a file whose path is not UTF-8
// is stored under its shown text, with the bytes of its path beside its stamp.
class TreeScan
{
public:
    TreeScan(WorkingDb& db, FileStampTable& stamps, const std::atomic_bool* pStop, FindCounters* pCounters);
    TreeScan(const TreeScan&) = delete;
    TreeScan& operator=(const TreeScan&) = delete;
    ~TreeScan();

    // What the walk leaves out besides hidden entries, from the next folder on.
    void setFilter(const SearchFilter& filter);
    // The files that fit into one comparison block also go there from now on.
    void setHeads(HeadPass* pHeads) { m_pHeads = pHeads; }
    // How many threads list folders ahead of the walk; set before the first folder.
    void setThreads(int iThreads) { m_iThreads = iThreads; }
    // Records every file under the folder not recorded yet.
    void scanPath(const QString& strPath);
    // After the last folder: records the links held back, then lets go of
    // what only the walk needed.
    void finish();
    int fileCount() const { return m_iFileCount; }

private:
    using FolderId = QPair<quint64, quint64>;
    // A folder on the walk: its path as the system names it, and as the
    // working table stores it, which differ only where a name on the path is
    // not UTF-8; and the identity of the folder the walk listed.
    struct Folder
    {
        QByteArray bytes;
        QByteArray utf8;
        bool notUtf8 = false;
        FileStamp identity;
    };

    void scanFolder(Folder folder);
    void recordFile(const Folder& folder, const DirEntry& entry);
    void recordOrHoldLink(const Folder& folder, const DirEntry& entry);
    // After the walk: the links it held back whose final entry it never recorded, in walk order.
    void recordHeldLinks();
    bool stopRequested() const { return m_pStop->load(std::memory_order_relaxed); }
    // A file left out by the filter is never recorded: judged by its own name
    // and type and the size it would record (a link's target's size).
    bool filteredOut(const DirEntry& entry) const;
    bool filteredOut(const QString& strName, qint64 iSize) const;

    WorkingDb& m_db;
    FileStampTable& m_stamps;
    HeadPass* m_pHeads = nullptr;
    const std::atomic_bool* m_pStop;
    FindCounters* m_pCounters;
    int m_iFileCount = 0;
    int m_iThreads = 1;
    SearchFilter m_filter;
    // Lists folders ahead of the walk during a scan.
    std::unique_ptr<FolderQueue> m_pFolders;
    // Each folder, known by its device and inode whatever path, link or bind
    // mount led to it, is walked once; so each directory entry is recorded
    // once and no file is grouped with itself.
    QSet<FolderId> m_setWalkedDirs;
    // Links to files whose final entry lies in a folder the walk had not
    // reached when it met them.
    struct HeldLink
    {
        EntryId target;
        Folder folder;
        DirEntry entry;
    };
    std::vector<HeldLink> m_lstHeldLinks;
};

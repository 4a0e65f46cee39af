#include "engine/scan/TreeScan.h"

#include <QDir>
#include <QFileInfo>

#include "engine/content/ContentBlock.h"
#include "engine/scan/FileStampTable.h"
#include "engine/FindProgress.h"
#include "engine/scan/FolderQueue.h"
#include "engine/content/HeadPass.h"
#include "engine/db/WorkingDb.h"

namespace {
QByteArray joinPath(const QByteArray& folder, const QByteArray& name)
{
    return FolderQueue::joinPath(folder, name);
}

// The connection serves one thread at a time: a walk that throws waits for
// the rows it handed over before its caller rolls the transaction back.
struct RowsGuard
{
    WorkingDb& db;
    ~RowsGuard() { db.abandonFindFiles(); }
};

// Cleaning ".." out of the text would be wrong after a folder link: the kernel
// goes up from the link's target, not from the folder holding the link.
bool hasParentStep(const QString& strPath)
{
    return QDir::fromNativeSeparators(strPath).split(QLatin1Char('/')).contains(QLatin1String(".."));
}
}

TreeScan::TreeScan(WorkingDb& db, FileStampTable& stamps, const std::atomic_bool* pStop, FindCounters* pCounters)
    : m_db(db)
    , m_stamps(stamps)
    , m_pStop(pStop)
    , m_pCounters(pCounters)
{
}

TreeScan::~TreeScan() = default;

void TreeScan::setFilter(const SearchFilter& filter)
{
    m_filter = filter;
    m_filter.prepare();
}

bool TreeScan::filteredOut(const QString& strName, qint64 iSize) const
{
    if (!m_filter.isActive())
        return false;
    // The type as the working table records it: the name after its last dot.
    const int dot = strName.lastIndexOf(QLatin1Char('.'));
    return m_filter.excludesFile(strName, dot < 0 ? QString() : strName.mid(dot + 1), iSize);
}

bool TreeScan::filteredOut(const DirEntry& entry) const
{
    return filteredOut(entry.name, entry.size);
}

void TreeScan::scanPath(const QString& strPath)
{
    if (strPath.isEmpty())
        return;
    if (!m_pFolders)
        m_pFolders = std::make_unique<FolderQueue>(m_pStop, m_filter.isActive() ? &m_filter : nullptr, m_iThreads);
    const QFileInfo root(strPath);
    const QString canonical = root.canonicalFilePath();
    if (canonical.isEmpty())
        return;
    FileStamp folder;
    if (!FileIdentity::statFolder(canonical, &folder) || m_setWalkedDirs.contains({folder.device, folder.index}))
        return;
    m_setWalkedDirs.insert({folder.device, folder.index});
    // A folder's path has no trailing or doubled separators, however it was typed.
    const QString text = hasParentStep(strPath) ? canonical : QDir::cleanPath(root.absoluteFilePath());
    Folder top;
    top.bytes = systemPath(text);
    top.utf8 = text.toUtf8();
    top.notUtf8 = top.bytes != top.utf8;
    const RowsGuard guard {m_db};
    scanFolder(std::move(top));
    m_db.finishFindFiles();
}

void TreeScan::finish()
{
    const RowsGuard guard {m_db};
    recordHeldLinks();
    m_db.finishFindFiles();
    m_pFolders.reset();
    m_setWalkedDirs.clear();
}

void TreeScan::scanFolder(Folder folder)
{
    const QVector<DirEntry> entries = m_pFolders->take(folder.bytes, &folder.identity);
    for (const DirEntry& entry : entries) {
        if (stopRequested())
            return;
        if (entry.isDir) {
            const FolderId id(entry.stamp.device, entry.stamp.index);
            if (m_setWalkedDirs.contains(id) || m_filter.excludesFolder(entry.name))
                continue;
            m_setWalkedDirs.insert(id);
            Folder sub;
            sub.bytes = joinPath(folder.bytes, entry.nameBytes);
            sub.notUtf8 = folder.notUtf8 || entry.nameNotUtf8;
            sub.utf8 = sub.notUtf8 ? joinPath(folder.utf8, entry.nameUtf8) : sub.bytes;
            scanFolder(std::move(sub));
        } else if (filteredOut(entry)) {
            continue;
        } else if (!entry.isLink) {
            recordFile(folder, entry);
        } else {
            recordOrHoldLink(folder, entry);
        }
    }
}

// A link to a file the walk records anyway would be that file twice. The
// walk records every visible file of each folder it walks, so the link's
// final entry is recorded exactly when its folder is walked and its name is
// visible. Folders are told apart by identity, so the answer holds whatever
// links or mounts led the walk there; until the folder is walked, the link waits.
void TreeScan::recordOrHoldLink(const Folder& folder, const DirEntry& entry)
{
    HeldLink held {FileIdentity::targetEntryOf(joinPath(folder.bytes, entry.nameBytes)), folder, entry};
    // The walk records no hidden entry and nothing the filter leaves out.
    if (!held.target.isValid() || held.target.name.startsWith('.')
        || filteredOut(nameText(held.target.name), entry.size)) {
        recordFile(folder, entry);
        return;
    }
    if (!m_setWalkedDirs.contains({held.target.folderDevice, held.target.folderIndex}))
        m_lstHeldLinks.push_back(std::move(held));
}

void TreeScan::recordHeldLinks()
{
    for (const HeldLink& held : m_lstHeldLinks) {
        if (stopRequested())
            break;
        if (!m_setWalkedDirs.contains({held.target.folderDevice, held.target.folderIndex}))
            recordFile(held.folder, held.entry);
    }
    m_lstHeldLinks.clear();
}

void TreeScan::recordFile(const Folder& folder, const DirEntry& entry)
{
    const qint64 rowid = m_db.addFindFile(folder.utf8, entry);
    FileStamp stamp = entry.stamp;
    stamp.folderDevice = folder.identity.device;
    stamp.folderIndex = folder.identity.index;
    const quint64 key = m_stamps.insertRow(rowid, stamp);
    // Its texts show a decoded form: every access goes through its bytes.
    if (folder.notUtf8 || entry.nameNotUtf8)
        m_stamps.setPathBytes(key, joinPath(folder.bytes, entry.nameBytes));
    if (m_pHeads) {
        m_pHeads->add(folder.bytes, key, entry);
        // The content is compared: files above one block keep their change
        // times for the content pass; smaller ones it has read whole by then.
        if (entry.size > ContentBlock::Size && entry.changeTimes.known)
            m_stamps.setChangeTimes(key, entry.changeTimes);
    }
    ++m_iFileCount;
    m_pCounters->filesFound.store(m_iFileCount, std::memory_order_relaxed);
}

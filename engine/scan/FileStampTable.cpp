#include "engine/scan/FileStampTable.h"

#include <algorithm>
#include <cstring>

namespace {
// The last step of MurmurHash3: every input bit reaches every output bit.
quint64 finalMix(quint64 value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}
}

quint64 FileStampTable::keyOfRow(qint64 iRowid)
{
    // finalMix is a bijection: no two rows share a key.
    return finalMix(static_cast<quint64>(iRowid));
}

quint64 FileStampTable::insertRow(qint64 iRowid, const FileStamp& stamp)
{
    const quint64 key = keyOfRow(iRowid);
    m_entries.push_back(entryOf(key, stamp));
    return key;
}

void FileStampTable::seal()
{
    std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::sort(m_changeTimes.begin(), m_changeTimes.end(),
              [](const std::pair<quint64, ChangeTimes>& a, const std::pair<quint64, ChangeTimes>& b) {
                  return a.first < b.first;
              });
    for (size_t i = 1; i < m_entries.size(); ++i) {
        if (m_entries[i].key == m_entries[i - 1].key) {
            m_entries[i] = entryOf(m_entries[i].key, FileStamp());
            m_entries[i - 1] = entryOf(m_entries[i].key, FileStamp());
        }
    }
    // About four entries a bucket.
    int bits = 0;
    while (bits < 30 && (size_t(1) << (bits + 2)) < m_entries.size())
        ++bits;
    m_iBucketShift = 64 - bits;
    m_buckets.assign((size_t(1) << bits) + 1, 0);
    size_t entry = 0;
    for (size_t bucket = 0; bucket + 1 < m_buckets.size(); ++bucket) {
        m_buckets[bucket] = static_cast<quint32>(entry);
        while (entry < m_entries.size() && (bits == 0 ? 0 : m_entries[entry].key >> m_iBucketShift) == bucket)
            ++entry;
    }
    m_buckets.back() = static_cast<quint32>(m_entries.size());
}

const FileStampTable::Entry* FileStampTable::find(quint64 iKey) const
{
    if (m_buckets.empty())
        return nullptr;
    const size_t bucket = m_iBucketShift >= 64 ? 0 : static_cast<size_t>(iKey >> m_iBucketShift);
    for (quint32 i = m_buckets[bucket]; i < m_buckets[bucket + 1]; ++i) {
        if (m_entries[i].key == iKey)
            return &m_entries[i];
    }
    return nullptr;
}

FileStamp FileStampTable::value(quint64 iKey) const
{
    const Entry* entry = find(iKey);
    return entry ? stampOf(*entry) : FileStamp();
}

bool FileStampTable::setHead(quint64 iKey, quint64 iHead)
{
    // Entries do not move once sealed; each thread writes only its own files' entries.
    auto* entry = const_cast<Entry*>(find(iKey));
    // Files whose keys collide have no stamp, and get no digest of their bytes either.
    if (!entry || entry->size < 0)
        return false;
    entry->head = iHead;
    return true;
}

FileStampTable::Entry FileStampTable::entryOf(quint64 iKey, const FileStamp& stamp)
{
    // Files come folder by folder: a folder's identity is kept once for all of them.
    const std::pair<quint64, quint64> folder(stamp.folderDevice, stamp.folderIndex);
    quint32 flags = 0;
    if (folder != m_folders.front()) {
        if (m_folders.back() != folder)
            m_folders.push_back(folder);
        flags = static_cast<quint32>(m_folders.size() - 1);
    }
    if (stamp.link)
        flags |= kLinkBit;
    if (stamp.device != stamp.folderDevice) {
        flags |= kOtherDeviceBit;
        m_otherDevices.insert(iKey, stamp.device);
    }
    return {iKey, stamp.size, stamp.mtimeSec, stamp.index, stamp.head, stamp.mtimeNsec, flags};
}

FileStamp FileStampTable::stampOf(const Entry& entry) const
{
    FileStamp stamp;
    stamp.size = entry.size;
    stamp.mtimeSec = entry.mtimeSec;
    stamp.mtimeNsec = entry.mtimeNsec;
    stamp.link = (entry.folderAndFlags & kLinkBit) != 0;
    stamp.index = entry.index;
    const std::pair<quint64, quint64>& folder = m_folders[entry.folderAndFlags & kFolderBits];
    stamp.folderDevice = folder.first;
    stamp.folderIndex = folder.second;
    stamp.device = (entry.folderAndFlags & kOtherDeviceBit) ? m_otherDevices.value(entry.key) : folder.first;
    stamp.head = entry.head;
    return stamp;
}

void FileStampTable::clear()
{
    std::vector<Entry>().swap(m_entries);
    m_folders.assign(1, {0, 0});
    m_otherDevices.clear();
    std::vector<std::pair<quint64, ChangeTimes>>().swap(m_changeTimes);
    std::vector<quint32>().swap(m_buckets);
    m_iBucketShift = 64;
    m_pathBytes.clear();
}

void FileStampTable::setPathBytes(quint64 iKey, const QByteArray& path)
{
    m_pathBytes.insert(iKey, path);
}

QByteArray FileStampTable::pathBytes(quint64 iKey) const
{
    if (m_pathBytes.isEmpty())
        return QByteArray();
    return m_pathBytes.value(iKey);
}

void FileStampTable::setChangeTimes(quint64 iKey, const ChangeTimes& times)
{
    m_changeTimes.emplace_back(iKey, times);
}

ChangeTimes FileStampTable::changeTimes(quint64 iKey) const
{
    const auto found = std::lower_bound(
        m_changeTimes.begin(), m_changeTimes.end(), iKey,
        [](const std::pair<quint64, ChangeTimes>& entry, quint64 key) { return entry.first < key; });
    // A key set twice (two names with one digest) gives the first times;
    // seal leaves it no valid stamp, so no key is ever made of them.
    if (found == m_changeTimes.end() || found->first != iKey)
        return ChangeTimes();
    return found->second;
}

#include "engine/FileStampTable.h"

#include <algorithm>

// FNV-1a over the UTF-16 units: cheap, and 64 bits keep the names of one folder apart.
quint64 FileStampTable::nameDigest(const QString& strName)
{
    quint64 digest = 14695981039346656037ULL;
    for (const QChar ch : strName) {
        digest ^= ch.unicode();
        digest *= 1099511628211ULL;
    }
    return digest;
}

void FileStampTable::insert(const QString& strFolder, const QString& strName, const FileStamp& stamp)
{
    if (!m_pLastInserted || m_strLastInserted != strFolder) {
        m_pLastInserted = &m_folders[strFolder];
        m_strLastInserted = strFolder;
    }
    m_pLastInserted->push_back({nameDigest(strName), stamp});
}

void FileStampTable::seal()
{
    m_pLastInserted = nullptr;
    m_strLastInserted.clear();
    for (Folder& folder : m_folders) {
        std::sort(folder.begin(), folder.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (size_t i = 1; i < folder.size(); ++i) {
            if (folder[i].name == folder[i - 1].name) {
                folder[i].stamp = FileStamp();
                folder[i - 1].stamp = FileStamp();
            }
        }
        folder.shrink_to_fit();
    }
}

FileStamp FileStampTable::value(const QString& strFolder, const QString& strName) const
{
    const auto folder = m_folders.constFind(strFolder);
    if (folder == m_folders.constEnd())
        return FileStamp();
    const quint64 name = nameDigest(strName);
    const auto found = std::lower_bound(folder->begin(), folder->end(), name,
                                        [](const Entry& entry, quint64 digest) { return entry.name < digest; });
    return found != folder->end() && found->name == name ? found->stamp : FileStamp();
}

void FileStampTable::setHead(const QString& strFolder, quint64 iNameDigest, quint64 iHead)
{
    // A lookup that cannot detach the table: other threads look up at the same time.
    const auto entries = m_folders.constFind(strFolder);
    if (entries == m_folders.constEnd())
        return;
    Folder& folder = const_cast<Folder&>(entries.value());
    const auto found = std::lower_bound(folder.begin(), folder.end(), iNameDigest,
                                        [](const Entry& entry, quint64 digest) { return entry.name < digest; });
    // Names whose digests collide have no stamp, and get no digest of their bytes either.
    if (found != folder.end() && found->name == iNameDigest && found->stamp.isValid())
        found->stamp.head = iHead;
}

void FileStampTable::clear()
{
    m_folders.clear();
    m_pLastInserted = nullptr;
    m_strLastInserted.clear();
}

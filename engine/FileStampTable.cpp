/*
 * Finds a file's stamp by folder and name, storing a 64-bit digest in place of each name. The
 * folders are filled first, in any order; seal() then sorts each one, and only after that does the
 * binary search in find() work. Reading a stamp and setting a head both go through find(), so an
 * insert after seal() calls for another seal().
 */
#include "engine/FileStampTable.h"

#include <algorithm>

// FNV-1a over the UTF-8 bytes: cheap, and 64 bits keep the names of one folder apart.
quint64 FileStampTable::nameDigest(const char* pNameUtf8, int iLength)
{
    quint64 digest = 14695981039346656037ULL;
    for (int i = 0; i < iLength; ++i) {
        // Without the cast, a byte such as 0xC3 in a signed char would be extended with ones and
        // change the upper bits of the digest too.
        digest ^= static_cast<unsigned char>(pNameUtf8[i]);
        digest *= 1099511628211ULL;
    }
    return digest;
}

void FileStampTable::insert(const QByteArray& folderUtf8, const QByteArray& nameUtf8, const FileStamp& stamp)
{
    // Spares the hash lookup while the folder stays the same; another folder replaces the pointer
    // before it is used again.
    if (!m_pLastInserted || m_lastInserted != folderUtf8) {
        m_pLastInserted = &m_folders[folderUtf8];
        m_lastInserted = folderUtf8;
    }
    m_pLastInserted->push_back({nameDigest(nameUtf8), stamp});
}

void FileStampTable::insert(const QString& strFolder, const QString& strName, const FileStamp& stamp)
{
    insert(strFolder.toUtf8(), strName.toUtf8(), stamp);
}

void FileStampTable::seal()
{
    m_pLastInserted = nullptr;
    m_lastInserted.clear();
    for (Folder& folder : m_folders) {
        std::sort(folder.begin(), folder.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (size_t i = 1; i < folder.size(); ++i) {
            // Names with equal digests cannot be told apart, so they all lose their stamps. With
            // three in a row, i = 1 clears the first two and i = 2 the last two. A name inserted
            // twice ends the same way.
            if (folder[i].name == folder[i - 1].name) {
                folder[i].stamp = FileStamp();
                folder[i - 1].stamp = FileStamp();
            }
        }
        folder.shrink_to_fit();
    }
}

const FileStampTable::Entry* FileStampTable::find(const QByteArray& folderUtf8, quint64 iNameDigest) const
{
    const auto folder = m_folders.constFind(folderUtf8);
    if (folder == m_folders.constEnd())
        return nullptr;
    const auto found = std::lower_bound(folder->begin(), folder->end(), iNameDigest,
                                        [](const Entry& entry, quint64 digest) { return entry.name < digest; });
    return found != folder->end() && found->name == iNameDigest ? &*found : nullptr;
}

FileStamp FileStampTable::value(const QString& strFolder, const QString& strName) const
{
    const Entry* entry = find(strFolder.toUtf8(), nameDigest(strName.toUtf8()));
    return entry ? entry->stamp : FileStamp();
}

FileStamp FileStampTable::value(const char* pFolder, int iFolderLength, const char* pName, int iNameLength) const
{
    // fromRawData wraps the caller's bytes without copying them, which is enough for a key that
    // serves one lookup.
    const Entry* entry = find(QByteArray::fromRawData(pFolder, iFolderLength), nameDigest(pName, iNameLength));
    return entry ? entry->stamp : FileStamp();
}

void FileStampTable::setHead(const QByteArray& folderUtf8, quint64 iNameDigest, quint64 iHead)
{
    // A const lookup cannot detach the table while other threads look up at the same time.
    auto* entry = const_cast<Entry*>(find(folderUtf8, iNameDigest));
    // Names whose digests collide have no stamp, and get no digest of their bytes either.
    if (entry && entry->stamp.isValid())
        entry->stamp.head = iHead;
}

void FileStampTable::clear()
{
    m_folders.clear();
    m_pLastInserted = nullptr;
    m_lastInserted.clear();
}

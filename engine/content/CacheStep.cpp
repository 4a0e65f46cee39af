#include "engine/content/CacheStep.h"

#include <QHash>

#include "engine/cache/DigestCache.h"
#include "engine/content/ContentBlock.h"
#include "engine/FindProgress.h"

namespace {
QByteArray hexOf(const unsigned char* pBytes, int iLength)
{
    return QByteArray(reinterpret_cast<const char*>(pBytes), iLength).toHex();
}
}

CacheStep::CacheStep(DigestCache& cache, FindCounters* pCounters)
    : m_cache(cache)
    , m_pCounters(pCounters)
{
}

// The key is taken from the scan, or else from the file's name, so that a
// file the cache answers for is never opened. Either holds only for the file
// opened in that very state, which the comparison checks.
bool CacheStep::takeKey(File& file, const Seen& seen) const
{
    return DigestKey::ofScan(file.row.path, seen.stamp, seen.times, &file.key)
        || DigestKey::ofPath(file.row.path, &file.key);
}

std::vector<CFileHash::Row> CacheStep::leaveOutAnswered(const std::vector<CFileHash::Row>& rows,
                                                         const std::vector<Seen>& seen)
{
    m_files.clear();
    m_files.resize(rows.size());
    m_known.clear();
    QHash<QByteArray, int> classOf;
    // Whether each file is read: all but the classes' other files.
    std::vector<char> read(rows.size(), 1);
    // Files the cache knows nothing of, and those it knows the MD5 alone of.
    bool unlooked = false;
    std::vector<std::pair<int, QByteArray>> md5Only;
    QHash<QByteArray, int> md5Count;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        File& file = m_files[static_cast<size_t>(i)];
        file.row = rows[static_cast<size_t>(i)];
        // The scan read small files whole: a look-up would cost as much as that read did.
        if (file.row.size <= ContentBlock::Size || !takeKey(file, seen[static_cast<size_t>(i)])) {
            unlooked = true;
            continue;
        }
        file.row.expected = file.key;
        file.row.stateExpected = true;
        // A file whose size moved since the scan is read, and fails there.
        if (file.key.size != file.row.size) {
            unlooked = true;
            continue;
        }
        const DigestCache::Digests found = m_cache.lookup(file.key);
        if (!found.found) {
            file.keyed = true;
            unlooked = true;
            continue;
        }
        const QByteArray md5 = hexOf(found.md5, 16);
        ++md5Count[md5];
        if (!found.hasSha256) {
            file.keyed = true;
            md5Only.emplace_back(i, md5);
            continue;
        }
        file.md5Hex = md5;
        file.known = true;
        const QByteArray digests = md5 + hexOf(found.sha256, 32);
        auto existing = classOf.constFind(digests);
        if (existing == classOf.constEnd()) {
            classOf.insert(digests, static_cast<int>(m_known.size()));
            m_known.push_back({i});
        } else {
            m_known[static_cast<size_t>(*existing)].push_back(i);
            read[static_cast<size_t>(i)] = 0;
        }
    }
    // An MD5 alone tells its file apart from files whose MD5s differ, never
    // that two files are the same: it answers only for a file whose MD5 no
    // other file of the group has, when the cache knows every file's MD5.
    bool unknown = unlooked;
    for (const auto& file : md5Only) {
        if (!unlooked && md5Count.value(file.second) == 1)
            read[static_cast<size_t>(file.first)] = 0;
        else
            unknown = true;
    }
    // With no unknown file, the first files of the classes are not read either.
    if (!unknown)
        read.assign(read.size(), 0);
    for (size_t i = 0; i < m_files.size(); ++i) {
        File& file = m_files[i];
        file.row.digestsWanted = file.keyed;
        file.answered = !read[i];
        // Left out: it counts as compared, with all its bytes.
        if (file.answered && m_pCounters)
            m_pCounters->fileDone(file.row.size);
    }
    return rowsRead();
}

std::vector<CFileHash::Row> CacheStep::rowsRead()
{
    std::vector<CFileHash::Row> rows;
    for (File& file : m_files) {
        file.compared = -1;
        if (file.answered)
            continue;
        file.compared = static_cast<int>(rows.size());
        rows.push_back(file.row);
    }
    return rows;
}

// The file sent to meet the unknown ones stands for its class: it must be
// the very file its entry names, unchanged, and hold its bytes.
bool CacheStep::holds(const CFileHash& hash) const
{
    for (const KnownClass& members : m_known) {
        const File& first = m_files[static_cast<size_t>(members.front())];
        if (first.compared >= 0 && !hash.intact(first.compared))
            return false;
    }
    return true;
}

std::vector<CFileHash::Row> CacheStep::everyRow()
{
    m_known.clear();
    for (File& file : m_files)
        file.answered = false;
    return rowsRead();
}

std::vector<CacheStep::Found> CacheStep::finish(const CFileHash& hash)
{
    std::vector<int> fileOf(m_files.size(), -1);
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i].compared >= 0)
            fileOf[static_cast<size_t>(m_files[i].compared)] = static_cast<int>(i);
    }
    for (const CFileHash::Digests& digests : hash.readWhole()) {
        const File& file = m_files[static_cast<size_t>(fileOf[static_cast<size_t>(digests.row)])];
        const QByteArray md5 = QByteArray::fromHex(digests.md5Hex);
        if (!file.keyed || md5.size() != 16 || (!digests.sha256.isEmpty() && digests.sha256.size() != 32))
            continue;
        // Without a SHA-256 the entry can only tell the file apart from others.
        const auto* pSha256 = digests.sha256.isEmpty() ? nullptr
                                                       : reinterpret_cast<const unsigned char*>(digests.sha256.constData());
        m_cache.store(file.key, reinterpret_cast<const unsigned char*>(md5.constData()), pSha256);
    }

    // What each file of the group ends as; a class of the cache's joins its first file's.
    std::vector<Found> byFile(m_files.size());
    std::vector<char> survives(m_files.size(), 0);
    for (const CFileHash::Survivor& found : hash.survivors()) {
        const auto i = static_cast<size_t>(fileOf[static_cast<size_t>(found.row)]);
        byFile[i].found = found;
        byFile[i].cacheDigests = found.digestsWanted && m_files[i].keyed;
        byFile[i].key = m_files[i].key;
        survives[i] = 1;
    }
    int nextClass = hash.classCount();
    for (const KnownClass& members : m_known) {
        const auto first = static_cast<size_t>(members.front());
        if (survives[first]) {
            for (size_t k = 1; k < members.size(); ++k) {
                const auto member = static_cast<size_t>(members[k]);
                byFile[member].found = byFile[first].found;
                byFile[member].cacheAnswered = true;
                survives[member] = 1;
            }
            continue;
        }
        if (members.size() < 2)
            continue;
        // No member met a file read to its end: the class stands on the cache's word.
        const int contentClass = nextClass++;
        for (int member : members) {
            Found& survivor = byFile[static_cast<size_t>(member)];
            survivor.found = CFileHash::Survivor();
            survivor.found.contentClass = contentClass;
            survivor.found.fullMd5 = m_files[static_cast<size_t>(member)].md5Hex;
            survivor.cacheAnswered = true;
            survives[static_cast<size_t>(member)] = 1;
        }
    }
    std::vector<Found> survivors;
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (!survives[i])
            continue;
        survivors.push_back(byFile[i]);
        survivors.back().found.row = static_cast<int>(i);
    }
    return survivors;
}

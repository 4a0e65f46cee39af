#pragma once

#include <vector>

#include <QByteArray>

#include "engine/CFileHash.h"
#include "engine/cache/DigestKey.h"
#include "engine/scan/FileIdentity.h"

class DigestCache;
struct FindCounters;

// The digest cache's part in comparing one group, before and after the
// comparison. Before it, the files are looked up by the keys the scan saw
// (or their names give): those the cache knows both digests of leave the
// group in classes of equal digests, and each class sends its first file to
// meet the files the cache does not know. With no unknown file left, nothing
// is read at all. After it, each class joins the class its first file
// settled in, or stands as a class of its own on the cache's word, and the
// digests of the files read whole go into the cache.
class CacheStep
{
public:
    // What the scan saw of a file of the group.
    struct Seen
    {
        FileStamp stamp;
        ChangeTimes times;
    };
    // A file with a twin, by its position in the group: what the comparison
    // found of it, and what the cache adds.
    struct Found
    {
        CFileHash::Survivor found;
        // It joined its class on the cache's word, without being read to its end.
        bool cacheAnswered = false;
        // Its digests, waiting in the batch, go into the cache under this key.
        bool cacheDigests = false;
        DigestKey key;
    };

    CacheStep(DigestCache& cache, FindCounters* pCounters);

    // The rows of the group the comparison must read, each with the state
    // it must still be in when opened and whether its digests are wanted;
    // the files the cache answers for count as compared.
    std::vector<CFileHash::Row> leaveOutAnswered(const std::vector<CFileHash::Row>& rows,
                                                 const std::vector<Seen>& seen);
    // Whether the comparison of those rows holds: every first file of a
    // class was the very file its entry names and held its bytes.
    bool holds(const CFileHash& hash) const;
    // Where it does not: every row of the group, to be compared again, no file answered for.
    std::vector<CFileHash::Row> everyRow();
    // After the comparison: stores the digests it made and gives the survivors in group order.
    std::vector<Found> finish(const CFileHash& hash);

private:
    // What the step knows of one file of the group.
    struct File
    {
        CFileHash::Row row;
        DigestKey key;
        bool keyed = false;
        // Its digests, when the cache knows both.
        QByteArray md5Hex;
        bool known = false;
        // Its position among the rows read, or -1.
        int compared = -1;
        bool answered = false;
    };
    // Files with equal digests in the cache; the first one is read where any is.
    using KnownClass = std::vector<int>;

    bool takeKey(File& file, const Seen& seen) const;
    std::vector<CFileHash::Row> rowsRead();

    DigestCache& m_cache;
    FindCounters* m_pCounters;
    std::vector<File> m_files;
    std::vector<KnownClass> m_known;
};

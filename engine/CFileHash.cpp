#include "engine/CFileHash.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QHash>

#include "engine/content/BlockReader.h"
#include "engine/digest/DigestBatch.h"
#include "engine/cache/DigestCache.h"
#include "engine/FindProgress.h"
#include "engine/sys/FreshMemory.h"
#include "engine/digest/Md5.h"
#include "engine/sys/SearchFailure.h"
#include "engine/digest/Sha256.h"
#include "engine/sys/ThreadScratch.h"
#include "engine/Tuning.h"

namespace {
constexpr qint64 kRoundBudget = Tuning::RoundBytes;
constexpr size_t kCopyOnSplit = Tuning::CopiesOnSplit;
constexpr int kMaxSideBySide = Tuning::MaxSideBySide;

bool isSet(const std::atomic_bool* pStop)
{
    return pStop && pStop->load(std::memory_order_relaxed);
}

// Comparisons run on several threads; each keeps its own buffer.
QByteArray& threadBuffer(qint64 size)
{
    QByteArray& buffer = threadScratch<QByteArray>();
    if (buffer.size() < size)
        buffer.resize(static_cast<int>(size));
    return buffer;
}

// What a read of `want` bytes at `offset` must give for a file of `size`
// bytes: asking one byte beyond the size shows a file that goes on.
qint64 expectedLength(qint64 size, qint64 offset, qint64 block)
{
    return qBound<qint64>(0, size - offset, block);
}

qint64 readBounded(BlockReader& file, qint64 size, qint64 offset, char* buffer, qint64 block)
{
    return file.readAt(offset, buffer, qMin(block, size + 1 - offset));
}

// The MD5 of a file of `size` bytes; empty when the file does not hold
// exactly that many bytes, cannot be read, or the search stops. pSha256,
// when given, digests the same bytes.
QByteArray wholeFileMd5(BlockReader& file, qint64 size, const std::atomic_bool* pStop, Sha256* pSha256 = nullptr)
{
    QByteArray& buffer = threadBuffer(CFileHash::MaxBlockSize);
    Md5 md5;
    for (qint64 offset = 0;;) {
        if (isSet(pStop))
            return QByteArray();
        const qint64 got = readBounded(file, size, offset, buffer.data(), CFileHash::MaxBlockSize);
        if (got != expectedLength(size, offset, CFileHash::MaxBlockSize))
            return QByteArray();
        md5.addData(buffer.constData(), got);
        if (pSha256)
            pSha256->addData(buffer.constData(), got);
        // A read shorter than the block is the last one: the byte beyond the size was asked for and not there.
        if (got < CFileHash::MaxBlockSize)
            return md5.hexResult();
        offset += got;
    }
}

// Whether two files of `size` bytes each hold the same bytes.
bool sameBytes(BlockReader& left, BlockReader& right, qint64 size, const std::atomic_bool* pStop)
{
    if (!left.isOpen() || !right.isOpen())
        return false;
    constexpr qint64 block = CFileHash::MaxBlockSize;
    char* leftBytes = threadBuffer(2 * block).data();
    char* rightBytes = leftBytes + block;
    for (qint64 offset = 0;;) {
        if (isSet(pStop))
            return false;
        const qint64 expected = expectedLength(size, offset, block);
        if (readBounded(left, size, offset, leftBytes, block) != expected
            || readBounded(right, size, offset, rightBytes, block) != expected)
            return false;
        if (expected == 0)
            return true;
        if (std::memcmp(leftBytes, rightBytes, static_cast<size_t>(expected)) != 0)
            return false;
        offset += expected;
    }
}

// Adds a block to the bytes a set gathers, in the room reserved for them:
// fresh memory, mapped in with one call rather than page by page.
void gather(std::string& bytes, const char* pBlock, qint64 iLength)
{
    const qint64 room = static_cast<qint64>(bytes.capacity() - bytes.size());
    FreshMemory::mapForWriting(bytes.data() + bytes.size(), qMin(iLength, room));
    bytes.append(pBlock, static_cast<size_t>(iLength));
}

// Files whose bytes agreed up to `offset`; `md5` holds the digest of those
// bytes. A set that splits hands a copy of its running digest to each part,
// so no byte is digested twice.
struct Candidates
{
    std::vector<int> members;
    qint64 offset = 0;
    qint64 block = CFileHash::BlockSize;
    std::unique_ptr<Md5> md5;
    // Beside the MD5 where the digests go into the cache.
    std::unique_ptr<Sha256> sha256;
    // Instead of running digests: the bytes so far, for a batch to digest,
    // in a buffer with room for the largest member; none where every member's
    // bytes are kept in memory anyway.
    bool deferred = false;
    bool kept = false;
    std::string bytes;
    qint64 largest = 0;

    // A set that goes on with part of the members and the same bytes behind it.
    Candidates part(std::vector<int> partMembers, qint64 nextBlock) const
    {
        Candidates other;
        other.members = std::move(partMembers);
        other.offset = offset;
        other.block = nextBlock;
        other.md5 = md5 ? md5->fork() : nullptr;
        other.sha256 = sha256 ? sha256->fork() : nullptr;
        other.deferred = deferred;
        other.kept = kept;
        other.largest = largest;
        if (deferred && !kept) {
            other.bytes = DigestBatch::buffer(largest);
            other.bytes.assign(bytes);
        }
        return other;
    }
};

QByteArray hexOf(const unsigned char* pBytes, int iLength)
{
    return QByteArray(reinterpret_cast<const char*>(pBytes), iLength).toHex();
}

// Sorts blocks into likely-equal buckets cheaply: the ends of a block are
// enough to tell most different blocks apart, and the bytes decide anyway.
uint blockKey(const char* bytes, qint64 length)
{
    constexpr qint64 sample = 256;
    if (length <= 2 * sample)
        return qHashBits(bytes, static_cast<size_t>(length));
    return qHashBits(bytes, sample, qHashBits(bytes + length - sample, sample));
}

// One member's block of the current round.
struct Read
{
    int member;
    qint64 length;
    uint hash;
    const char* bytes;
};

using EqualSet = std::vector<const Read*>;

// Sorts the reads of one round into sets of equal blocks, keeping the
// members' order inside each set; sets of one are left out.
std::vector<EqualSet> equalBlocks(std::vector<Read>& reads)
{
    std::stable_sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) {
        return a.length != b.length ? a.length < b.length : a.hash < b.hash;
    });
    const int count = static_cast<int>(reads.size());
    std::vector<EqualSet> sets;
    for (int start = 0; start < count;) {
        int end = start + 1;
        while (end < count && reads[end].length == reads[start].length && reads[end].hash == reads[start].hash)
            ++end;
        // Equal hashes almost always mean equal bytes; the bytes decide.
        std::vector<EqualSet> run;
        for (int i = start; i < end; ++i) {
            const Read& read = reads[i];
            auto same = std::find_if(run.begin(), run.end(), [&read](const EqualSet& set) {
                return std::memcmp(set.front()->bytes, read.bytes, static_cast<size_t>(read.length)) == 0;
            });
            if (same == run.end())
                run.push_back({&read});
            else
                same->push_back(&read);
        }
        for (EqualSet& set : run) {
            if (set.size() >= 2) {
                std::sort(set.begin(), set.end(), [](const Read* a, const Read* b) { return a->member < b->member; });
                sets.push_back(std::move(set));
            }
        }
        start = end;
    }
    return sets;
}

std::vector<int> membersOf(const EqualSet& set)
{
    std::vector<int> members;
    members.reserve(set.size());
    for (const Read* read : set)
        members.push_back(read->member);
    return members;
}
}

// One side-by-side comparison of the files of a group: rounds of reading,
// sets that split when their bytes differ, and sets that settle at their end.
class CFileHash::SideBySide
{
public:
    explicit SideBySide(CFileHash& hash);
    enum class Outcome {
        Compared,
        Stopped,
        // A file could not be opened for want of descriptors: nothing was read yet.
        ShortOfDescriptors
    };
    Outcome run();
    // The files whose progress is counted.
    std::vector<char> done() const;
    // After a comparison: the files that have a twin, in group order.
    void keepSurvivors(std::vector<Survivor>& survivors) const;

private:
    using KnownClass = std::vector<int>;

    // What the comparison knows of one file of the group, by its position
    // among the rows.
    struct Member
    {
        std::unique_ptr<BlockReader> reader;
        // Bytes read and counted as compared.
        qint64 counted = 0;
        // The MD5 once it settled, or the cache's; empty while it waits in the batch.
        QByteArray digest;
        int contentClass = -1;
        // The number of its digests in the batch, or -1.
        int pending = -1;
        // Valid only while the cache lacks its digests and they may go there.
        DigestKey key;
        bool keyed = false;
        // Keyed before the file was opened (from the scan or its name): it
        // must still be that file, unchanged, once opened.
        bool keyedBeforeOpen = false;
        // Set for the files whose blocks went into a set of the round.
        bool inSet = false;
        bool done = false;
        // It did not hold its recorded bytes: a file the cache answers for stands for nothing then.
        bool failed = false;
        // It joined its class on the cache's word alone.
        bool cacheAnswered = false;
    };

    std::vector<KnownClass> askCache(std::vector<int>& members);
    bool takeKey(int member);
    bool openAsKeyed(int member);
    void openCompared(std::vector<int>& members);
    void settleKnownClasses(const std::vector<KnownClass>& known);
    void startDigests(Candidates& set) const;
    void digestSoFar(Candidates& set) const;
    bool anyKeyed(const std::vector<int>& members) const;
    void readRound(const Candidates& set, qint64 block);
    std::vector<EqualSet> splitSet(const Candidates& set, qint64 block);
    void cacheAlone(const Candidates& set, const Read& read, qint64 block, std::unique_ptr<Md5>& prefix);
    bool follow(Candidates& set, const Read& read, qint64 block);
    void settle(Candidates& set);
    void settleSet(const std::vector<int>& members, const QByteArray& digest, int iPending = -1);
    void cacheDigests(const std::vector<int>& members, const QByteArray& md5Hex, const QByteArray& sha256);
    void drop(int member);
    qint64 sizeOf(int member) const { return m_hash.files[static_cast<size_t>(member)].size; }

    CFileHash& m_hash;
    std::vector<Member> m_members;
    std::vector<Read> m_reads;
    // Whether a file could not be opened only because too many files were.
    bool m_bLackedDescriptor = false;
    int m_iNextClass = 0;
};

CFileHash::SideBySide::SideBySide(CFileHash& hash)
    : m_hash(hash)
    , m_members(hash.files.size())
{
}

std::vector<char> CFileHash::SideBySide::done() const
{
    std::vector<char> done(m_members.size());
    for (size_t i = 0; i < m_members.size(); ++i)
        done[i] = m_members[i].done;
    return done;
}

void CFileHash::SideBySide::keepSurvivors(std::vector<Survivor>& survivors) const
{
    survivors.clear();
    for (int i = 0; i < static_cast<int>(m_members.size()); ++i) {
        const Member& member = m_members[static_cast<size_t>(i)];
        if (member.digest.isEmpty() && member.pending < 0)
            continue;
        survivors.emplace_back();
        Survivor& survivor = survivors.back();
        survivor.row = i;
        survivor.contentClass = member.contentClass;
        survivor.fullMd5 = member.digest;
        survivor.cacheAnswered = member.cacheAnswered;
        if (member.pending >= 0) {
            survivor.pendingDigest = member.pending;
            survivor.cacheDigests = member.keyed;
            if (survivor.cacheDigests)
                survivor.key = member.key;
        }
    }
}

// Looks the files up in the cache. Those it knows both digests of are
// answered from it, in classes of equal digests; each class sends its first
// file to be compared with the files it does not know, the others are not
// read. With no unknown file left, nothing is read at all.
std::vector<CFileHash::SideBySide::KnownClass> CFileHash::SideBySide::askCache(std::vector<int>& members)
{
    std::vector<KnownClass> known;
    if (!m_hash.m_pCache)
        return known;
    QHash<QByteArray, int> classOf;
    // Whether each file is read: all but the classes' other files.
    std::vector<char> read(m_hash.files.size(), 1);
    // Files the cache knows nothing of, and those it knows the MD5 alone of.
    bool unlooked = false;
    std::vector<std::pair<int, QByteArray>> md5Only;
    QHash<QByteArray, int> md5Count;
    for (int member : members) {
        // The scan read small files whole: a look-up would cost as much as that read did.
        // A file whose size moved since the scan is read, and fails there.
        if (sizeOf(member) <= BlockSize || !takeKey(member) || m_members[member].key.size != sizeOf(member)) {
            unlooked = true;
            continue;
        }
        const DigestCache::Digests found = m_hash.m_pCache->lookup(m_members[member].key);
        if (!found.found) {
            m_members[member].keyed = true;
            unlooked = true;
            continue;
        }
        const QByteArray md5 = hexOf(found.md5, 16);
        ++md5Count[md5];
        if (!found.hasSha256) {
            m_members[member].keyed = true;
            md5Only.emplace_back(member, md5);
            continue;
        }
        const QByteArray digests = md5 + hexOf(found.sha256, 32);
        m_members[member].digest = digests.left(32);
        auto existing = classOf.constFind(digests);
        if (existing == classOf.constEnd()) {
            classOf.insert(digests, static_cast<int>(known.size()));
            known.push_back({member});
        } else {
            known[static_cast<size_t>(*existing)].push_back(member);
            read[member] = 0;
        }
    }
    // An MD5 alone tells its file apart from files whose MD5s differ, never
    // that two files are the same: it answers only for a file whose MD5 no
    // other file of the group has, when the cache knows every file's MD5.
    bool unknown = unlooked;
    for (const auto& file : md5Only) {
        if (!unlooked && md5Count.value(file.second) == 1)
            read[file.first] = 0;
        else
            unknown = true;
    }
    if (!unknown) {
        // With no unknown file, the first files of the classes are not read either.
        for (const KnownClass& sameDigests : known) {
            for (int member : sameDigests)
                m_members[member].cacheAnswered = true;
        }
        for (int member : members)
            drop(member);
        members.clear();
        return known;
    }
    // The file sent to meet the unknown ones stands for its class: it must be
    // the very file its entry names. One that changed since its key was taken
    // is read as an unknown file, and the next of its class goes instead.
    for (KnownClass& sameDigests : known) {
        while (!sameDigests.empty() && !openAsKeyed(sameDigests.front())) {
            const int changed = sameDigests.front();
            sameDigests.erase(sameDigests.begin());
            m_members[changed].digest.clear();
            m_members[changed].keyedBeforeOpen = false;
            m_members[changed].keyed = m_members[changed].reader->digestKey(&m_members[changed].key);
            if (!sameDigests.empty())
                read[sameDigests.front()] = 1;
        }
    }
    // The classes' other files are not read: the cache answers for them.
    for (const KnownClass& sameDigests : known) {
        for (int member : sameDigests)
            m_members[member].cacheAnswered = !read[member];
    }
    std::vector<int> compared;
    for (int member : members) {
        if (read[member])
            compared.push_back(member);
        else
            drop(member);
    }
    members = std::move(compared);
    return known;
}

// The key is taken from the scan, or else from the file's name, where it
// can be, so that a file the cache answers for is never opened; else from
// the file opened to be read.
bool CFileHash::SideBySide::takeKey(int member)
{
    const Row& file = m_hash.files[static_cast<size_t>(member)];
    if (file.scanKeyed) {
        m_members[member].key = file.scanKey;
        m_members[member].keyedBeforeOpen = true;
        return true;
    }
    if (DigestKey::ofPath(file.path, &m_members[member].key)) {
        m_members[member].keyedBeforeOpen = true;
        return true;
    }
    m_members[member].reader = m_hash.openFile(member);
    m_bLackedDescriptor = m_bLackedDescriptor || m_members[member].reader->lackedDescriptor();
    return m_members[member].reader->digestKey(&m_members[member].key);
}

// Opens the file, if not yet open; false when it cannot be, or when it is
// no longer the file, in the state, its key was taken from.
bool CFileHash::SideBySide::openAsKeyed(int member)
{
    if (!m_members[member].reader || m_members[member].reader->lackedDescriptor())
        m_members[member].reader = m_hash.openFile(member);
    m_bLackedDescriptor = m_bLackedDescriptor || m_members[member].reader->lackedDescriptor();
    return m_members[member].reader->isOpen()
        && (!m_members[member].keyedBeforeOpen || m_members[member].reader->hasState(m_members[member].key));
}

// Opens the files left to read. One that changed since its key was taken
// is read as it is now, and its digests go into the cache only under the
// key it has now: never under another file's or another state's key.
void CFileHash::SideBySide::openCompared(std::vector<int>& members)
{
    std::vector<int> opened;
    opened.reserve(members.size());
    for (int member : members) {
        if (!openAsKeyed(member)) {
            if (!m_members[member].reader->isOpen()) {
                m_members[member].failed = true;
                drop(member);
                continue;
            }
            m_members[member].keyedBeforeOpen = false;
            if (m_members[member].keyed)
                m_members[member].keyed = m_members[member].reader->digestKey(&m_members[member].key);
        }
        opened.push_back(member);
    }
    members = std::move(opened);
}

// A class the cache answered for joins the set its first file settled in,
// or else stands as a set of its own when it holds two files or more.
void CFileHash::SideBySide::settleKnownClasses(const std::vector<KnownClass>& known)
{
    for (const KnownClass& members : known) {
        if (members.empty())
            continue;
        const int first = members.front();
        if (m_members[first].contentClass >= 0) {
            for (int member : members) {
                m_members[member].contentClass = m_members[first].contentClass;
                m_members[member].digest = m_members[first].digest;
                m_members[member].pending = m_members[first].pending;
            }
            continue;
        }
        std::vector<int> standing;
        for (int member : members) {
            if (!m_members[member].failed)
                standing.push_back(member);
        }
        if (standing.size() < 2) {
            for (int member : members)
                m_members[member].digest.clear();
            continue;
        }
        // No member met a file read to its end: the class stands on the cache's word.
        const int contentClass = m_iNextClass++;
        for (int member : standing) {
            m_members[member].contentClass = contentClass;
            m_members[member].cacheAnswered = true;
        }
        if (standing.size() < members.size())
            m_members[first].digest.clear();
    }
}

void CFileHash::SideBySide::startDigests(Candidates& set) const
{
    qint64 largest = 0;
    for (int member : set.members)
        largest = qMax(largest, sizeOf(member));
    if (m_hash.m_pBatch && largest <= DigestBatch::MaxBytes) {
        set.deferred = true;
        set.largest = largest;
        set.kept = std::all_of(set.members.begin(), set.members.end(),
                               [this](int member) { return m_hash.files[static_cast<size_t>(member)].held.data; });
        if (!set.kept)
            set.bytes = DigestBatch::buffer(largest);
        return;
    }
    set.md5 = std::make_unique<Md5>();
    if (anyKeyed(set.members))
        set.sha256 = std::make_unique<Sha256>();
}

// Turns a deferred set into one with running digests of the bytes so far.
void CFileHash::SideBySide::digestSoFar(Candidates& set) const
{
    set.md5 = std::make_unique<Md5>();
    set.md5->addData(set.bytes.data(), static_cast<qint64>(set.bytes.size()));
    if (anyKeyed(set.members)) {
        set.sha256 = std::make_unique<Sha256>();
        set.sha256->addData(set.bytes.data(), static_cast<qint64>(set.bytes.size()));
    }
    set.deferred = false;
    std::string().swap(set.bytes);
}

bool CFileHash::SideBySide::anyKeyed(const std::vector<int>& members) const
{
    return std::any_of(members.begin(), members.end(), [this](int member) { return m_members[member].keyed; });
}

CFileHash::SideBySide::Outcome CFileHash::SideBySide::run()
{
    Candidates all;
    for (int i = 0; i < static_cast<int>(m_hash.files.size()); ++i)
        all.members.push_back(i);
    const std::vector<KnownClass> known = askCache(all.members);
    openCompared(all.members);
    // A file left out for want of descriptors would change the groups.
    if (m_bLackedDescriptor)
        return Outcome::ShortOfDescriptors;
    startDigests(all);

    std::vector<Candidates> pending;
    if (all.members.size() >= 2)
        pending.push_back(std::move(all));
    else
        std::for_each(all.members.begin(), all.members.end(), [this](int member) { drop(member); });

    while (!pending.empty()) {
        Candidates set = std::move(pending.back());
        pending.pop_back();
        for (;;) {
            if (m_hash.stopRequested())
                return Outcome::Stopped;
            const qint64 members = static_cast<qint64>(set.members.size());
            const qint64 block = qMax<qint64>(BlockSize, qMin(set.block, kRoundBudget / members));
            readRound(set, block);
            const std::vector<EqualSet> sets = splitSet(set, block);
            if (sets.empty())
                break;
            const qint64 next = qMin<qint64>(block * 4, MaxBlockSize);
            if (sets.size() > 1) {
                if (set.deferred && !set.kept && set.bytes.size() > kCopyOnSplit)
                    digestSoFar(set);
                // Files that went apart may still have twins among themselves.
                for (const EqualSet& equal : sets) {
                    Candidates part = set.part(membersOf(equal), next);
                    if (!follow(part, *equal.front(), block))
                        pending.push_back(std::move(part));
                }
                break;
            }
            const EqualSet& equal = sets.front();
            set.members = membersOf(equal);
            set.block = next;
            if (follow(set, *equal.front(), block))
                break;
        }
    }
    settleKnownClasses(known);
    return Outcome::Compared;
}

void CFileHash::SideBySide::readRound(const Candidates& set, qint64 block)
{
    const int members = static_cast<int>(set.members.size());
    char* buffer = threadBuffer(block * members).data();
    m_reads.clear();
    for (int m = 0; m < members; ++m) {
        const int member = set.members[m];
        char* bytes = buffer + m * block;
        const qint64 length = readBounded(*m_members[member].reader, sizeOf(member), set.offset, bytes, block);
        // A read error matches nothing, nor does a file that ends before its
        // recorded size or goes on beyond it: it changed since the scan.
        if (length != expectedLength(sizeOf(member), set.offset, block)) {
            m_members[member].failed = true;
            continue;
        }
        m_members[member].counted += length;
        if (m_hash.m_pCounters)
            m_hash.m_pCounters->bytesCompared.fetch_add(length, std::memory_order_relaxed);
        m_reads.push_back({member, length, blockKey(bytes, length), bytes});
    }
}

std::vector<EqualSet> CFileHash::SideBySide::splitSet(const Candidates& set, qint64 block)
{
    std::vector<EqualSet> sets = equalBlocks(m_reads);
    for (const EqualSet& equal : sets) {
        for (const Read* read : equal)
            m_members[read->member].inSet = true;
    }
    // The bytes the set gathered so far, digested once for all that part here.
    std::unique_ptr<Md5> prefix;
    for (const Read& read : m_reads) {
        if (!m_members[read.member].inSet)
            cacheAlone(set, read, block, prefix);
    }
    for (int member : set.members) {
        if (m_members[member].inSet)
            m_members[member].inSet = false;
        else
            drop(member);
    }
    return sets;
}

// A file that parts from the others only in its last block was read whole:
// its digests go into the cache, so that a repeat search can tell it apart
// without a read. Where the set gathered its bytes for the batch, the MD5
// alone, which is all that takes: the bytes so far are digested once for
// every file that parts here, each adding its last block.
void CFileHash::SideBySide::cacheAlone(const Candidates& set, const Read& read, qint64 block,
                                       std::unique_ptr<Md5>& prefix)
{
    const int member = read.member;
    if (!m_members[member].keyed || set.kept || read.length >= block || set.offset + read.length != sizeOf(member))
        return;
    if (!set.deferred) {
        if (!set.sha256)
            return;
        const std::unique_ptr<Md5> md5 = set.md5->fork();
        md5->addData(read.bytes, read.length);
        const std::unique_ptr<Sha256> sha256 = set.sha256->fork();
        sha256->addData(read.bytes, read.length);
        cacheDigests({member}, md5->hexResult(), sha256->result());
        return;
    }
    if (static_cast<qint64>(set.bytes.size()) != set.offset)
        return;
    if (!prefix) {
        prefix = std::make_unique<Md5>();
        prefix->addData(set.bytes.data(), set.offset);
    }
    const std::unique_ptr<Md5> md5 = prefix->fork();
    md5->addData(read.bytes, read.length);
    cacheDigests({member}, md5->hexResult(), QByteArray());
}

// Moves a set of equal files past the block they all read. A block shorter
// than asked for ends every member (each was asked for one byte beyond its
// size, and it was not there): the set is then a set of twins and settles,
// so a file that fits into one block is read once and digested from that buffer.
bool CFileHash::SideBySide::follow(Candidates& set, const Read& read, qint64 block)
{
    if (set.deferred) {
        if (!set.kept)
            gather(set.bytes, read.bytes, read.length);
    } else {
        if (set.md5)
            set.md5->addData(read.bytes, read.length);
        if (set.sha256)
            set.sha256->addData(read.bytes, read.length);
    }
    set.offset += read.length;
    if (read.length == block)
        return false;
    settle(set);
    return true;
}

void CFileHash::SideBySide::settle(Candidates& set)
{
    if (set.deferred) {
        // The SHA-256 only goes into the cache, for the files it may take.
        const bool sha256 = anyKeyed(set.members);
        // Equal files: the kept bytes of the first are the set's content.
        const HeldBytes& first = m_hash.files[static_cast<size_t>(set.members.front())].held;
        const int digest = set.kept ? m_hash.m_pBatch->addKept(first.data, first.size, sha256)
                                    : m_hash.m_pBatch->add(std::move(set.bytes), sha256);
        settleSet(set.members, QByteArray(), digest);
        return;
    }
    const QByteArray digest = set.md5->hexResult();
    settleSet(set.members, digest);
    if (set.sha256)
        cacheDigests(set.members, digest, set.sha256->result());
}

void CFileHash::SideBySide::settleSet(const std::vector<int>& members, const QByteArray& digest, int iPending)
{
    const int contentClass = m_iNextClass++;
    for (int member : members) {
        if (!digest.isEmpty() || iPending >= 0) {
            m_members[member].digest = digest;
            m_members[member].pending = iPending;
            m_members[member].contentClass = contentClass;
        }
        drop(member);
    }
}

void CFileHash::SideBySide::cacheDigests(const std::vector<int>& members, const QByteArray& md5Hex,
                                         const QByteArray& sha256)
{
    const QByteArray md5 = QByteArray::fromHex(md5Hex);
    if (md5.size() != 16 || (!sha256.isEmpty() && sha256.size() != 32))
        return;
    // Without a SHA-256 the entry can only tell the file apart from others.
    const auto* pSha256 = sha256.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(sha256.constData());
    for (int member : members) {
        if (m_members[member].keyed)
            m_hash.m_pCache->store(m_members[member].key, reinterpret_cast<const unsigned char*>(md5.constData()), pSha256);
    }
}

// The member's comparison is over: its file is closed, and the bytes it was
// not read for count as compared, a file the cache answered for included.
void CFileHash::SideBySide::drop(int member)
{
    if (m_members[member].done)
        return;
    m_members[member].done = true;
    m_members[member].reader.reset();
    m_hash.fileDone(sizeOf(member) - m_members[member].counted);
}

CFileHash::~CFileHash()
{
    clear();
}

void CFileHash::clear()
{
    files.clear();
    m_survivors.clear();
}

std::unique_ptr<BlockReader> CFileHash::openFile(int iFile) const
{
    const Row& row = files[static_cast<size_t>(iFile)];
    if (row.held.data)
        return std::make_unique<BlockReader>(row.held.data, row.held.size);
    return std::make_unique<BlockReader>(row.path);
}

bool CFileHash::stopRequested() const
{
    return isSet(m_pStop);
}

void CFileHash::fileDone(qint64 iUncountedBytes) const
{
    if (m_pCounters)
        m_pCounters->fileDone(iUncountedBytes);
}

int CFileHash::compute(std::vector<Row> rows)
{
    clear();
    files = std::move(rows);
    if (!stopRequested())
        compareFiles();
    files.clear();
    return 0;
}

void CFileHash::compareFiles()
{
    const int count = static_cast<int>(files.size());
    if (count > m_iMaxOpen || count > kMaxSideBySide)
        hashOneByOne();
    else
        compareSideBySide();
}

void CFileHash::compareSideBySide()
{
    std::vector<char> counted;
    {
        SideBySide comparison(*this);
        switch (comparison.run()) {
        case SideBySide::Outcome::Compared:
            comparison.keepSurvivors(m_survivors);
            return;
        case SideBySide::Outcome::Stopped:
            clear();
            return;
        case SideBySide::Outcome::ShortOfDescriptors:
            counted = comparison.done();
            break;
        }
    }
    // Its files closed, the group goes on one file at a time.
    hashOneByOne(&counted);
}

std::unique_ptr<BlockReader> CFileHash::openOrThrow(int iFile) const
{
    std::unique_ptr<BlockReader> file = openFile(iFile);
    if (file->lackedDescriptor())
        throw OpenFileShortage();
    return file;
}

void CFileHash::hashOneByOne(const std::vector<char>* pCounted)
{
    const int count = static_cast<int>(files.size());
    QVector<QByteArray> digests(count);
    // With the cache, each file's MD5 and SHA-256, which stand in for its bytes.
    QVector<QByteArray> pairs(m_pCache ? count : 0);
    std::vector<char> cacheAnswered(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (stopRequested()) {
            clear();
            return;
        }
        const std::unique_ptr<BlockReader> file = openOrThrow(i);
        const qint64 size = files[static_cast<size_t>(i)].size;
        if (file->isOpen() && m_pCache) {
            DigestKey key;
            const bool keyed = size > BlockSize && file->digestKey(&key);
            const DigestCache::Digests known = keyed ? m_pCache->lookup(key) : DigestCache::Digests();
            if (known.found && known.hasSha256) {
                digests[i] = hexOf(known.md5, 16);
                pairs[i] = digests[i] + hexOf(known.sha256, 32);
                cacheAnswered[static_cast<size_t>(i)] = 1;
            } else {
                Sha256 sha256;
                digests[i] = wholeFileMd5(*file, size, m_pStop, &sha256);
                const QByteArray sha = sha256.result();
                pairs[i] = digests[i].isEmpty() ? QByteArray() : digests[i] + sha.toHex();
                const QByteArray md5 = QByteArray::fromHex(digests[i]);
                if (keyed && md5.size() == 16)
                    m_pCache->store(key, reinterpret_cast<const unsigned char*>(md5.constData()),
                                    reinterpret_cast<const unsigned char*>(sha.constData()));
            }
        } else if (file->isOpen()) {
            digests[i] = wholeFileMd5(*file, size, m_pStop);
        }
        if (!pCounted || !(*pCounted)[static_cast<size_t>(i)])
            fileDone(size);
    }

    // Equal digests do not prove equal bytes: each file is confirmed against
    // the first file of a class with its digest, or starts a class of its own.
    // Equal MD5 and SHA-256 both stand in for equal bytes.
    QVector<int> classes(count, -1);
    QVector<int> classSizes;
    QHash<QByteArray, QVector<int>> firstOfClasses;
    for (int i = 0; i < count; ++i) {
        if (digests.at(i).isEmpty())
            continue;
        QVector<int>& firsts = firstOfClasses[m_pCache ? pairs.at(i) : digests.at(i)];
        for (int first : qAsConst(firsts)) {
            if (m_pCache
                || sameBytes(*openOrThrow(first), *openOrThrow(i), files[static_cast<size_t>(i)].size, m_pStop)) {
                classes[i] = classes.at(first);
                break;
            }
        }
        if (classes.at(i) < 0) {
            classes[i] = classSizes.size();
            classSizes.append(0);
            firsts.append(i);
        }
        ++classSizes[classes.at(i)];
    }
    if (stopRequested()) {
        clear();
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (classes.at(i) >= 0 && classSizes.at(classes.at(i)) < 2)
            digests[i].clear();
    }
    keepSurvivors(digests, classes, cacheAnswered);
}

void CFileHash::keepSurvivors(const QVector<QByteArray>& digests, const QVector<int>& classes,
                              const std::vector<char>& cacheAnswered)
{
    m_survivors.clear();
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
        if (digests.at(i).isEmpty())
            continue;
        m_survivors.emplace_back();
        Survivor& survivor = m_survivors.back();
        survivor.row = i;
        survivor.contentClass = classes.at(i);
        survivor.fullMd5 = digests.at(i);
        survivor.cacheAnswered = cacheAnswered[static_cast<size_t>(i)] != 0;
    }
}

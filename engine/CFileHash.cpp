#include "engine/CFileHash.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QHash>

#include "engine/content/BlockReader.h"
#include "engine/digest/DigestSink.h"
#include "engine/FindProgress.h"
#include "engine/sys/SearchFailure.h"
#include "engine/sys/ThreadScratch.h"
#include "engine/Tuning.h"

namespace {
constexpr qint64 kRoundBudget = Tuning::RoundBytes;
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

// The digests of a file of `size` bytes: false when the file does not hold
// exactly that many bytes, cannot be read, or the search stops. bSha256: the
// SHA-256 is wanted beside the MD5.
bool wholeFileDigests(BlockReader& file, qint64 size, const std::atomic_bool* pStop, bool bSha256,
                      DigestSink::Settled* pDigests)
{
    QByteArray& buffer = threadBuffer(CFileHash::MaxBlockSize);
    const std::unique_ptr<DigestSink> sink = DigestSink::start(nullptr, size, false, bSha256);
    for (qint64 offset = 0;;) {
        if (isSet(pStop))
            return false;
        const qint64 got = readBounded(file, size, offset, buffer.data(), CFileHash::MaxBlockSize);
        if (got != expectedLength(size, offset, CFileHash::MaxBlockSize))
            return false;
        sink->add(buffer.constData(), got);
        // A read shorter than the block is the last one: the byte beyond the size was asked for and not there.
        if (got < CFileHash::MaxBlockSize) {
            *pDigests = sink->settle(nullptr, 0, bSha256);
            return true;
        }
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

// Files whose bytes agreed up to `offset`; their sink holds what it needs
// of those bytes for their digests.
struct Candidates
{
    std::vector<int> members;
    qint64 offset = 0;
    qint64 block = CFileHash::BlockSize;
    std::unique_ptr<DigestSink> sink;

    // A set that goes on with part of the members and the same bytes behind it.
    Candidates part(std::vector<int> partMembers, qint64 nextBlock) const
    {
        Candidates other;
        other.members = std::move(partMembers);
        other.offset = offset;
        other.block = nextBlock;
        other.sink = sink->fork();
        return other;
    }
};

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
    int classCount() const { return m_iNextClass; }

private:
    // What the comparison knows of one file of the group, by its position
    // among the rows.
    struct Member
    {
        std::unique_ptr<BlockReader> reader;
        // Bytes read and counted as compared.
        qint64 counted = 0;
        // The MD5 once it settled; empty while it waits in the batch.
        QByteArray digest;
        int contentClass = -1;
        // The number of its digests in the batch, or -1.
        int pending = -1;
        // Its digests are wanted: it was opened as the file expected.
        bool wanted = false;
        // Set for the files whose blocks went into a set of the round.
        bool inSet = false;
        bool done = false;
    };

    void openCompared(std::vector<int>& members);
    void startDigests(Candidates& set) const;
    bool anyWanted(const std::vector<int>& members) const;
    void readRound(const Candidates& set, qint64 block);
    std::vector<EqualSet> splitSet(Candidates& set, qint64 block);
    void partsAtTheEnd(Candidates& set, const Read& read, qint64 block);
    bool follow(Candidates& set, const Read& read, qint64 block);
    void settle(Candidates& set);
    void settleSet(const std::vector<int>& members, const QByteArray& digest, int iPending = -1);
    void keepDigests(const std::vector<int>& members, const QByteArray& md5Hex, const QByteArray& sha256);
    void fail(int member);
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
        if (member.pending >= 0) {
            survivor.pendingDigest = member.pending;
            survivor.digestsWanted = member.wanted;
        }
    }
}

// Opens the files. One that is no longer in the state expected is read as
// it is now, but its digests are not wanted: they might be taken for
// those of the state expected.
void CFileHash::SideBySide::openCompared(std::vector<int>& members)
{
    std::vector<int> opened;
    opened.reserve(members.size());
    for (int member : members) {
        m_members[member].reader = m_hash.openFile(member);
        m_bLackedDescriptor = m_bLackedDescriptor || m_members[member].reader->lackedDescriptor();
        if (!m_members[member].reader->isOpen()) {
            fail(member);
            continue;
        }
        const bool asExpected = m_hash.openedAsExpected(member, *m_members[member].reader);
        if (!asExpected)
            m_hash.m_broken[static_cast<size_t>(member)] = 1;
        m_members[member].wanted = asExpected && m_hash.files[static_cast<size_t>(member)].digestsWanted;
        opened.push_back(member);
    }
    members = std::move(opened);
}

void CFileHash::SideBySide::startDigests(Candidates& set) const
{
    qint64 largest = 0;
    for (int member : set.members)
        largest = qMax(largest, sizeOf(member));
    const bool held = std::all_of(set.members.begin(), set.members.end(),
                                  [this](int member) { return m_hash.files[static_cast<size_t>(member)].held.data; });
    set.sink = DigestSink::start(m_hash.m_pBatch, largest, held, anyWanted(set.members));
}

bool CFileHash::SideBySide::anyWanted(const std::vector<int>& members) const
{
    return std::any_of(members.begin(), members.end(), [this](int member) { return m_members[member].wanted; });
}

CFileHash::SideBySide::Outcome CFileHash::SideBySide::run()
{
    Candidates all;
    for (int i = 0; i < static_cast<int>(m_hash.files.size()); ++i)
        all.members.push_back(i);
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
            m_hash.m_broken[static_cast<size_t>(member)] = 1;
            continue;
        }
        m_members[member].counted += length;
        if (m_hash.m_pCounters)
            m_hash.m_pCounters->bytesCompared.fetch_add(length, std::memory_order_relaxed);
        m_reads.push_back({member, length, blockKey(bytes, length), bytes});
    }
}

std::vector<EqualSet> CFileHash::SideBySide::splitSet(Candidates& set, qint64 block)
{
    std::vector<EqualSet> sets = equalBlocks(m_reads);
    for (const EqualSet& equal : sets) {
        for (const Read* read : equal)
            m_members[read->member].inSet = true;
    }
    for (const Read& read : m_reads) {
        if (!m_members[read.member].inSet)
            partsAtTheEnd(set, read, block);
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
// its digests are kept where they are wanted and the sink makes them cheaply.
void CFileHash::SideBySide::partsAtTheEnd(Candidates& set, const Read& read, qint64 block)
{
    const int member = read.member;
    if (!m_members[member].wanted || read.length >= block || set.offset + read.length != sizeOf(member))
        return;
    QByteArray md5Hex;
    QByteArray sha256;
    if (set.sink->digestsWith(read.bytes, read.length, &md5Hex, &sha256))
        keepDigests({member}, md5Hex, sha256);
}

// Moves a set of equal files past the block they all read. A block shorter
// than asked for ends every member (each was asked for one byte beyond its
// size, and it was not there): the set is then a set of twins and settles,
// so a file that fits into one block is read once and digested from that buffer.
bool CFileHash::SideBySide::follow(Candidates& set, const Read& read, qint64 block)
{
    set.sink->add(read.bytes, read.length);
    set.offset += read.length;
    if (read.length == block)
        return false;
    settle(set);
    return true;
}

void CFileHash::SideBySide::settle(Candidates& set)
{
    // Equal files: the held bytes of the first, where every member's are held, are the set's content.
    const HeldBytes& first = m_hash.files[static_cast<size_t>(set.members.front())].held;
    const DigestSink::Settled settled = set.sink->settle(first.data, first.size, anyWanted(set.members));
    if (settled.pending >= 0) {
        settleSet(set.members, QByteArray(), settled.pending);
        return;
    }
    settleSet(set.members, settled.md5Hex);
    if (!settled.sha256.isEmpty())
        keepDigests(set.members, settled.md5Hex, settled.sha256);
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

void CFileHash::SideBySide::keepDigests(const std::vector<int>& members, const QByteArray& md5Hex,
                                        const QByteArray& sha256)
{
    for (int member : members) {
        if (m_members[member].wanted)
            m_hash.m_readWhole.push_back({member, md5Hex, sha256});
    }
}

void CFileHash::SideBySide::fail(int member)
{
    m_hash.m_broken[static_cast<size_t>(member)] = 1;
    drop(member);
}

// The member's comparison is over: its file is closed, and the bytes it was
// not read for count as compared.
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
    m_readWhole.clear();
    m_iClasses = 0;
}

std::unique_ptr<BlockReader> CFileHash::openFile(int iFile) const
{
    const Row& row = files[static_cast<size_t>(iFile)];
    if (row.held.data)
        return std::make_unique<BlockReader>(row.held.data, row.held.size);
    return std::make_unique<BlockReader>(row.path);
}

bool CFileHash::openedAsExpected(int iFile, const BlockReader& file) const
{
    const Row& row = files[static_cast<size_t>(iFile)];
    return file.isOpen() && (!row.stateExpected || file.hasState(row.expected));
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
    m_broken.assign(files.size(), 0);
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
            m_iClasses = comparison.classCount();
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
    m_readWhole.clear();
    m_broken.assign(files.size(), 0);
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
    QVector<QByteArray> pairs(m_bPairsDecide ? count : 0);
    for (int i = 0; i < count; ++i) {
        if (stopRequested()) {
            clear();
            return;
        }
        const std::unique_ptr<BlockReader> file = openOrThrow(i);
        const qint64 size = files[static_cast<size_t>(i)].size;
        const bool asExpected = openedAsExpected(i, *file);
        const bool wanted = asExpected && files[static_cast<size_t>(i)].digestsWanted;
        DigestSink::Settled whole;
        if (file->isOpen() && wholeFileDigests(*file, size, m_pStop, wanted || m_bPairsDecide, &whole)) {
            digests[i] = whole.md5Hex;
            if (m_bPairsDecide)
                pairs[i] = whole.md5Hex + whole.sha256.toHex();
            if (wanted)
                m_readWhole.push_back({i, whole.md5Hex, whole.sha256});
        }
        if (!asExpected || digests.at(i).isEmpty())
            m_broken[static_cast<size_t>(i)] = 1;
        if (!pCounted || !(*pCounted)[static_cast<size_t>(i)])
            fileDone(size);
    }

    // Equal digests do not prove equal bytes: each file is confirmed against
    // the first file of a class with its digest, or starts a class of its own.
    // Equal MD5 and SHA-256 both stand in for equal bytes where pairs decide.
    QVector<int> classes(count, -1);
    QVector<int> classSizes;
    QHash<QByteArray, QVector<int>> firstOfClasses;
    for (int i = 0; i < count; ++i) {
        if (digests.at(i).isEmpty())
            continue;
        QVector<int>& firsts = firstOfClasses[m_bPairsDecide ? pairs.at(i) : digests.at(i)];
        for (int first : qAsConst(firsts)) {
            if (m_bPairsDecide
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
    m_iClasses = classSizes.size();
    keepSurvivors(digests, classes);
}

void CFileHash::keepSurvivors(const QVector<QByteArray>& digests, const QVector<int>& classes)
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
    }
}

#include "engine/CFileHash.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QHash>

#include "engine/BlockReader.h"
#include "engine/CFileInfo.h"
#include "engine/Md5.h"

namespace {
// Block memory one comparison may use for a round, whatever the group size.
constexpr qint64 kRoundBudget = 8 * 1024 * 1024;
// Beyond this many files the first round alone would need too much memory;
// such groups are hashed one file at a time.
constexpr int kMaxSideBySide = 16384;

QString fullPath(const CFileInfo* pInfo)
{
    return pInfo->FilePath + QLatin1Char('/') + pInfo->FileName;
}

// Comparisons run on several threads; each keeps its own buffer.
QByteArray& threadBuffer(qint64 size)
{
    thread_local QByteArray buffer;
    if (buffer.size() < size)
        buffer.resize(static_cast<int>(size));
    return buffer;
}

QByteArray wholeFileMd5(BlockReader& file)
{
    QByteArray& buffer = threadBuffer(CFileHash::MaxBlockSize);
    Md5 md5;
    qint64 offset = 0;
    for (;;) {
        const qint64 got = file.readAt(offset, buffer.data(), CFileHash::MaxBlockSize);
        if (got < 0)
            return QByteArray();
        md5.addData(buffer.constData(), got);
        // A short read of a regular file is its end.
        if (got < CFileHash::MaxBlockSize)
            return md5.hexResult();
        offset += got;
    }
}

// Files whose bytes agreed up to `offset`; `md5` holds the digest of those
// bytes. A set that splits hands a copy of its running digest to each part,
// so no byte is digested twice; where the platform cannot copy a running
// digest, the parts are digested from the start once they end.
struct Candidates
{
    std::vector<int> members;
    qint64 offset = 0;
    qint64 block = CFileHash::BlockSize;
    std::unique_ptr<Md5> md5;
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

// Splits the members of one round into sets of equal blocks, keeping the
// members' order inside each set; sets of one are left out.
std::vector<std::vector<const Read*>> equalBlocks(std::vector<Read>& reads)
{
    std::stable_sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) {
        return a.length != b.length ? a.length < b.length : a.hash < b.hash;
    });
    std::vector<std::vector<const Read*>> sets;
    for (size_t start = 0; start < reads.size();) {
        size_t end = start + 1;
        while (end < reads.size() && reads[end].length == reads[start].length && reads[end].hash == reads[start].hash)
            ++end;
        // Equal hashes almost always mean equal bytes; the bytes decide.
        std::vector<std::vector<const Read*>> run;
        for (size_t i = start; i < end; ++i) {
            const Read& read = reads[i];
            auto same = std::find_if(run.begin(), run.end(), [&read](const std::vector<const Read*>& set) {
                return std::memcmp(set.front()->bytes, read.bytes, static_cast<size_t>(read.length)) == 0;
            });
            if (same == run.end())
                run.push_back({&read});
            else
                same->push_back(&read);
        }
        for (auto& set : run) {
            if (set.size() >= 2) {
                std::sort(set.begin(), set.end(), [](const Read* a, const Read* b) { return a->member < b->member; });
                sets.push_back(std::move(set));
            }
        }
        start = end;
    }
    return sets;
}

// Moves a set of equal files past the block they all read. A block shorter
// than asked for is the end of the files: the set is then a set of twins,
// its digest is stored and true returned, so that a file that fits into one
// block is read once and digested from that one buffer.
bool follow(Candidates& cls, const Read& read, qint64 iAsked, std::vector<std::unique_ptr<BlockReader>>& readers,
            QVector<QByteArray>& digests)
{
    if (cls.md5)
        cls.md5->addData(read.bytes, read.length);
    cls.offset += read.length;
    if (read.length == iAsked)
        return false;
    const QByteArray digest = cls.md5 ? cls.md5->hexResult() : wholeFileMd5(*readers[cls.members.front()]);
    for (int index : cls.members)
        digests[index] = digest;
    return true;
}
}

CFileHash::~CFileHash()
{
    clear();
}

void CFileHash::clear()
{
    qDeleteAll(files);
    files.clear();
}

bool CFileHash::stopRequested() const
{
    return m_pStop && m_pStop->load(std::memory_order_relaxed);
}

QList<CFileInfo*> CFileHash::takeSurvivors()
{
    QList<CFileInfo*> taken;
    taken.swap(files);
    return taken;
}

int CFileHash::compute(const QList<CFileInfo*>& lstGroup)
{
    if (stopRequested())
        return 0;
    for (const CFileInfo* pInfo : lstGroup) {
        if (pInfo)
            files.append(new CFileInfo(*pInfo));
    }
    if (files.size() > m_iMaxOpen || files.size() > kMaxSideBySide)
        hashOneByOne();
    else
        compareSideBySide();
    return 0;
}

void CFileHash::compareSideBySide()
{
    const int count = files.size();
    std::vector<std::unique_ptr<BlockReader>> readers(count);
    Candidates all;
    for (int i = 0; i < count; ++i) {
        readers[i] = std::make_unique<BlockReader>(fullPath(files.at(i)));
        if (readers[i]->isOpen())
            all.members.push_back(i);
    }
    all.md5 = std::make_unique<Md5>();

    QVector<QByteArray> digests(count);
    std::vector<Candidates> pending;
    if (all.members.size() >= 2)
        pending.push_back(std::move(all));

    std::vector<Read> reads;
    while (!pending.empty()) {
        Candidates cls = std::move(pending.back());
        pending.pop_back();
        for (;;) {
            if (stopRequested()) {
                clear();
                return;
            }
            const qint64 members = static_cast<qint64>(cls.members.size());
            const qint64 block = qMax<qint64>(BlockSize, qMin(cls.block, kRoundBudget / members));
            char* buffer = threadBuffer(block * members).data();
            reads.clear();
            for (qint64 m = 0; m < members; ++m) {
                char* bytes = buffer + m * block;
                const qint64 length = readers[cls.members[m]]->readAt(cls.offset, bytes, block);
                // A read error matches nothing.
                if (length >= 0)
                    reads.push_back({cls.members[m], length, blockKey(bytes, length), bytes});
            }
            const std::vector<std::vector<const Read*>> sets = equalBlocks(reads);
            if (sets.empty())
                break;
            const qint64 next = qMin<qint64>(block * 4, MaxBlockSize);
            if (sets.size() > 1) {
                // Files that went apart may still have twins among themselves.
                for (const auto& set : sets) {
                    Candidates part;
                    for (const Read* read : set)
                        part.members.push_back(read->member);
                    part.offset = cls.offset;
                    part.block = next;
                    part.md5 = cls.md5 ? cls.md5->fork() : nullptr;
                    if (!follow(part, *set.front(), block, readers, digests))
                        pending.push_back(std::move(part));
                }
                break;
            }
            const auto& set = sets.front();
            cls.members.clear();
            for (const Read* read : set)
                cls.members.push_back(read->member);
            cls.block = next;
            if (follow(cls, *set.front(), block, readers, digests))
                break;
        }
    }

    QList<CFileInfo*> survivors;
    for (int i = 0; i < count; ++i) {
        if (digests.at(i).isEmpty()) {
            delete files.at(i);
        } else {
            files.at(i)->FullMD5 = QString::fromLatin1(digests.at(i));
            survivors.append(files.at(i));
        }
    }
    files.swap(survivors);
}

void CFileHash::hashOneByOne()
{
    QList<QByteArray> fileDigests;
    QHash<QByteArray, int> counts;
    for (int i = 0; i < files.size();) {
        if (stopRequested()) {
            clear();
            return;
        }
        BlockReader file(fullPath(files.at(i)));
        const QByteArray digest = file.isOpen() ? wholeFileMd5(file) : QByteArray();
        if (digest.isEmpty()) {
            delete files.takeAt(i);
            continue;
        }
        fileDigests.append(digest);
        ++counts[digest];
        ++i;
    }
    QList<CFileInfo*> survivors;
    for (int i = 0; i < files.size(); ++i) {
        if (counts.value(fileDigests.at(i)) >= 2) {
            files.at(i)->FullMD5 = QString::fromLatin1(fileDigests.at(i));
            survivors.append(files.at(i));
        } else {
            delete files.at(i);
        }
    }
    files.swap(survivors);
}

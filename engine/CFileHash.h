#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QVector>

#include "engine/content/ContentBlock.h"
#include "engine/sys/FileState.h"

class BlockReader;
class DigestBatch;
struct FindCounters;

// Decides which files of one candidate group share their content and gives
// each of them the MD5 of its whole content. The files are read side by side
// in growing blocks and compared byte for byte, so a file is dropped as soon
// as it matches no other; the digest is computed once per distinct content,
// since identical bytes have identical digests. A file is read up to its
// recorded size and one byte more: one that ends early or goes on has changed
// since the scan and is dropped. The bytes read go to a digest sink
// (DigestSink), which makes the digests. Each file is one record throughout
// (a Row in, a record per member while it is compared, a Survivor out), never
// lists of paths, sizes and digests kept side by side by index.
class CFileHash
{
public:
    static constexpr int BlockSize = ContentBlock::Size;
    static constexpr int MaxBlockSize = ContentBlock::MaxSize;

    CFileHash() = default;
    CFileHash(const CFileHash&) = delete;
    CFileHash& operator=(const CFileHash&) = delete;
    virtual ~CFileHash();

    // Groups larger than this are hashed one file at a time (same survivors,
    // same digests) so that no file is lost to the open-file limit.
    void setMaxOpenFiles(int iMaxOpen) { m_iMaxOpen = iMaxOpen; }
    // Checked between files and between blocks; a set flag ends the comparison with no survivor.
    void setStopFlag(const std::atomic_bool* pStop) { m_pStop = pStop; }
    // Files and bytes compared are added there as the comparison goes.
    void setCounters(FindCounters* pCounters) { m_pCounters = pCounters; }
    // Sets of files up to DigestBatch::MaxBytes hand their bytes to the
    // batch, whose digests the survivors then name, instead of digesting at once.
    void setDigestBatch(DigestBatch* pBatch) { m_pBatch = pBatch; }
    // Files hashed one at a time then get their SHA-256 too, and equal pairs
    // of MD5 and SHA-256 stand in for equal bytes, so that no file is read
    // twice to confirm its class. Off, equal MD5s are confirmed byte for byte.
    void setDigestPairsDecide(bool bOn) { m_bPairsDecide = bOn; }

    using HeldBytes = ::HeldBytes;
    // One file of a candidate group: where it is, the size the scan
    // recorded, and the bytes to compare instead of opening it again, which
    // must outlive the comparison.
    struct Row
    {
        // As the system names it.
        QByteArray path;
        qint64 size = 0;
        HeldBytes held;
        // When stateExpected: the state the file must still be in once
        // opened. One that is not is read as it is now, is not intact, and
        // gives no digests to readWhole.
        FileState expected;
        bool stateExpected = false;
        // Its SHA-256 is wanted beside its MD5 once it is read to its end.
        bool digestsWanted = false;
    };
    // A file that has a twin.
    struct Survivor
    {
        // Its position among the rows the comparison was given.
        int row = 0;
        // Survivors with the same number have the same bytes, and no two
        // classes do, whatever their digests.
        int contentClass = -1;
        // The MD5 of its whole content in lowercase hexadecimal digits;
        // empty while its digests wait in the batch.
        QByteArray fullMd5;
        // The number of its digests in the batch, or -1; the batch makes its
        // SHA-256 too where its digests were wanted.
        int pendingDigest = -1;
        bool digestsWanted = false;
    };
    // A file whose digests were wanted, read to its end as the file expected.
    struct Digests
    {
        int row = 0;
        QByteArray md5Hex;
        // Its 32 bytes; empty where the digest sink made none cheaply.
        QByteArray sha256;
    };

    // Compares the files of one candidate group.
    int compute(std::vector<Row> rows);
    // The files that have a twin, in group order.
    const std::vector<Survivor>& survivors() const { return m_survivors; }
    // The digests of files that were wanted, where known once compute returns
    // (a survivor whose digests wait in the batch is not among them).
    const std::vector<Digests>& readWhole() const { return m_readWhole; }
    // Whether the file was opened in the state expected and held its recorded
    // bytes as far as it was read.
    bool intact(int iRow) const { return !m_broken[static_cast<size_t>(iRow)]; }
    // Class numbers used: survivors' classes are below it.
    int classCount() const { return m_iClasses; }

private:
    class SideBySide;

    void compareFiles();
    void compareSideBySide();
    // pCounted, when given, marks the files whose progress is counted already.
    void hashOneByOne(const std::vector<char>* pCounted = nullptr);
    // Opens the file; a file that could not be opened for want of descriptors throws OpenFileShortage.
    std::unique_ptr<BlockReader> openOrThrow(int iFile) const;
    // Whether the opened file is one to read: open, and in the state expected.
    bool openedAsExpected(int iFile, const BlockReader& file) const;
    // The survivors of a comparison one file at a time, whose digests are all known.
    void keepSurvivors(const QVector<QByteArray>& digests, const QVector<int>& classes);
    std::unique_ptr<BlockReader> openFile(int iFile) const;
    bool stopRequested() const;
    void fileDone(qint64 iUncountedBytes) const;
    void clear();

    // The files under comparison.
    std::vector<Row> files;
    std::vector<Survivor> m_survivors;
    std::vector<Digests> m_readWhole;
    std::vector<char> m_broken;
    int m_iClasses = 0;
    int m_iMaxOpen = 1 << 30;
    const std::atomic_bool* m_pStop = nullptr;
    FindCounters* m_pCounters = nullptr;
    DigestBatch* m_pBatch = nullptr;
    bool m_bPairsDecide = false;
};

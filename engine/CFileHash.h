#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <QList>
#include <QVector>

class BlockReader;
class CFileInfo;
struct FindCounters;

// Decides which files of one candidate group share their content and gives
// each of them the MD5 of its whole content. The files are read side by side
// in growing blocks and compared byte for byte, so a file is dropped as soon
// as it matches no other; the digest is computed once per distinct content,
// since identical bytes have identical digests. A file is read up to its
// recorded size and one byte more: one that ends early or goes on has changed
// since the scan and is dropped. Works on copies of the records.
class CFileHash
{
public:
    // The first block is small so that files differing near their start cost little.
    static constexpr int BlockSize = 4096;
    static constexpr int MaxBlockSize = 256 * 1024;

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

    // Bytes of a small file read whole earlier, when it was checked to be
    // the file the scan saw; none when data is null.
    struct HeldBytes
    {
        const char* data = nullptr;
        qint64 size = 0;
    };
    // Before a compute: for each record, in order, bytes to compare instead
    // of opening its file again. They must outlive the comparison.
    void setHeldBytes(std::vector<HeldBytes> held) { m_held = std::move(held); }

    int compute(const QList<CFileInfo*>& lstGroup);
    // The same on the records themselves rather than copies: they are taken
    // out of the list and owned from then on, so a search keeps only the
    // records of files that may still be duplicates.
    int computeTakingOver(QList<CFileInfo*>& lstGroup);
    // The files that have a twin, in group order, with FullMD5 set.
    const QList<CFileInfo*>& survivors() const { return files; }
    // Hands the survivors over; the caller then owns them.
    QList<CFileInfo*> takeSurvivors();
    // For each survivor, its content class: survivors with the same number
    // have the same bytes, and no two classes do, whatever their digests.
    const QVector<int>& contentClasses() const { return m_classes; }
    // For each survivor, its position among the records the comparison was given.
    const QVector<int>& survivorPositions() const { return m_positions; }

private:
    class SideBySide;

    void addRecords(const QList<CFileInfo*>& lstGroup, bool bCopies);
    void compareFiles();
    void compareSideBySide();
    void hashOneByOne();
    void keepSurvivors(const QVector<QByteArray>& digests, const QVector<int>& classes);
    std::unique_ptr<BlockReader> openFile(int iFile) const;
    bool stopRequested() const;
    void fileDone(qint64 iUncountedBytes) const;
    void clear();

    QList<CFileInfo*> files;
    std::vector<HeldBytes> m_held;
    QVector<int> m_classes;
    QVector<int> m_positions;
    int m_iMaxOpen = 1 << 30;
    const std::atomic_bool* m_pStop = nullptr;
    FindCounters* m_pCounters = nullptr;
};

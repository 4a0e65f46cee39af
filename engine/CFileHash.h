#pragma once

#include <atomic>

#include <QList>

class CFileInfo;

// Decides which files of one candidate group share their content and gives
// each of them the MD5 of its whole content. The files are read side by side
// in growing blocks and compared byte for byte, so a file is dropped as soon
// as it matches no other; the digest is computed once per distinct content,
// since identical bytes have identical digests. Works on copies of the records.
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

    int compute(const QList<CFileInfo*>& lstGroup);
    // The files that have a twin, in group order, with FullMD5 set.
    const QList<CFileInfo*>& survivors() const { return files; }
    // Hands the survivors over; the caller then owns them.
    QList<CFileInfo*> takeSurvivors();

private:
    void compareSideBySide();
    void hashOneByOne();
    bool stopRequested() const;
    void clear();

    QList<CFileInfo*> files;
    int m_iMaxOpen = 1 << 30;
    const std::atomic_bool* m_pStop = nullptr;
};

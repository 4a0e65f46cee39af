#pragma once

#include <atomic>

#include <QByteArray>
#include <QList>

class CFileInfo;
class QCryptographicHash;
class QFile;

// Decides which files of one candidate group share their content, reading
// them side by side and dropping each file as soon as it matches no other.
// Works on copies of the records; the survivors get FullMD5 set.
class CFileHash
{
public:
    static constexpr int BlockSize = 2048;

    CFileHash();
    CFileHash(const CFileHash&) = delete;
    CFileHash& operator=(const CFileHash&) = delete;
    virtual ~CFileHash();

    // Groups larger than this are hashed one file at a time (same survivors,
    // same digests) so that no file is lost to the open-file limit.
    void setMaxOpenFiles(int iMaxOpen) { m_iMaxOpen = iMaxOpen; }
    // Checked between files and between blocks; a set flag ends the comparison with no survivor.
    void setStopFlag(const std::atomic_bool* pStop) { m_pStop = pStop; }

    int compute(const QList<CFileInfo*>& lstGroup);
    const QList<CFileInfo*>& survivors() const { return files; }

private:
    int openFiles();
    int dropUnmatched();
    void readBlocks();
    void hashOneByOne();
    void removeEntry(int i);
    void clear();
    bool stopRequested() const;

    QList<CFileInfo*> files;
    QList<QCryptographicHash*> hashes;
    QList<QFile*> handles;
    QList<QByteArray> buffers;
    QList<qint64> readLens;
    QList<QByteArray> digests;

    int m_iMaxOpen;
    const std::atomic_bool* m_pStop = nullptr;
};

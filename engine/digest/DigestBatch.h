#pragma once

#include <array>
#include <string>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

#include "engine/Tuning.h"

// Whole contents kept from a comparison, digested many at once: MD5 in the
// processor's vector lanes, which run many independent digests side by side
// where one running digest would use one lane. A comparison hands over the
// bytes of each set of equal files it settles, and learns the set's digests
// once the batch has run. The contents it holds are digested as soon as they
// pass MaxHeldBytes, so that a group of many large sets cannot fill memory.
class DigestBatch
{
public:
    // Contents up to this size are kept for a batch (Tuning::LaneContentBytes).
    static constexpr qint64 MaxBytes = Tuning::LaneContentBytes;
    // Bytes of its own a batch holds at most before it digests them (Tuning::BatchHeldBytes).
    static constexpr qint64 MaxHeldBytes = Tuning::BatchHeldBytes;

    // A buffer to gather a content of up to iCapacity bytes in; buffers of
    // earlier batches of the thread are used again, so that no new memory
    // must be mapped and cleared for each.
    static std::string buffer(qint64 iCapacity);
    // The number of the content's digests in the batch. bSha256: its
    // SHA-256 is wanted too.
    int add(std::string bytes, bool bSha256);
    // The same for bytes kept elsewhere, which must outlive run.
    int addKept(const char* pBytes, qint64 iLength, bool bSha256);
    bool isEmpty() const { return m_md5s.empty() && m_contents.empty(); }
    // Contents added since the last run.
    int waitingCount() const { return static_cast<int>(m_contents.size()); }
    // Computes every digest not computed yet and lets go of the contents.
    void run();
    // Bytes of its own the batch holds now.
    qint64 heldBytes() const { return m_iHeldBytes; }

    // After run.
    QByteArray md5Hex(int iDigest) const;
    const unsigned char* md5(int iDigest) const { return m_md5s[static_cast<size_t>(iDigest)].data(); }
    // Null where the SHA-256 was not asked for.
    const unsigned char* sha256(int iDigest) const;

private:
    struct Content
    {
        std::string bytes;
        // Bytes kept elsewhere, when not null; bytes is then empty.
        const char* kept;
        qint64 keptLength;
        bool sha256;

        const char* data() const { return kept ? kept : bytes.data(); }
        qint64 length() const { return kept ? keptLength : static_cast<qint64>(bytes.size()); }
    };

    int append(Content content);

    // The contents not digested yet; the first is number m_md5s.size().
    std::vector<Content> m_contents;
    qint64 m_iHeldBytes = 0;
    std::vector<std::array<unsigned char, 16>> m_md5s;
    std::vector<QByteArray> m_sha256s;
};

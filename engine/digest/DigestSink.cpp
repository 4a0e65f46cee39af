#include "engine/digest/DigestSink.h"

#include <string>

#include "engine/digest/DigestBatch.h"
#include "engine/digest/Md5.h"
#include "engine/digest/Sha256.h"
#include "engine/sys/FreshMemory.h"
#include "engine/Tuning.h"

namespace {
constexpr size_t kCopyOnSplit = Tuning::CopiesOnSplit;

// Digests that run as the bytes come.
class RunningDigests : public DigestSink
{
public:
    explicit RunningDigests(bool bSha256)
        : m_md5(std::make_unique<Md5>())
        , m_sha256(bSha256 ? std::make_unique<Sha256>() : nullptr)
    {
    }
    RunningDigests(std::unique_ptr<Md5> md5, std::unique_ptr<Sha256> sha256)
        : m_md5(std::move(md5))
        , m_sha256(std::move(sha256))
    {
    }

    void add(const char* pBytes, qint64 iLength) override
    {
        m_md5->addData(pBytes, iLength);
        if (m_sha256)
            m_sha256->addData(pBytes, iLength);
    }

    std::unique_ptr<DigestSink> fork() override
    {
        return std::make_unique<RunningDigests>(m_md5->fork(), m_sha256 ? m_sha256->fork() : nullptr);
    }

    // Without a SHA-256 an MD5 alone is not worth the fork.
    bool digestsWith(const char* pLast, qint64 iLength, QByteArray* pMd5Hex, QByteArray* pSha256) override
    {
        if (!m_sha256)
            return false;
        const std::unique_ptr<Md5> md5 = m_md5->fork();
        md5->addData(pLast, iLength);
        const std::unique_ptr<Sha256> sha256 = m_sha256->fork();
        sha256->addData(pLast, iLength);
        *pMd5Hex = md5->hexResult();
        *pSha256 = sha256->result();
        return true;
    }

    Settled settle(const char*, qint64, bool) override
    {
        Settled settled;
        settled.md5Hex = m_md5->hexResult();
        if (m_sha256)
            settled.sha256 = m_sha256->result();
        return settled;
    }

private:
    std::unique_ptr<Md5> m_md5;
    std::unique_ptr<Sha256> m_sha256;
};

// Bytes that wait for the batch: gathered in a buffer with room for the
// largest member, or, where every member's bytes are held anyway, none.
class BatchedDigests : public DigestSink
{
public:
    BatchedDigests(DigestBatch* pBatch, qint64 iLargest, bool bHeld, bool bSha256)
        : m_pBatch(pBatch)
        , m_iLargest(iLargest)
        , m_bHeld(bHeld)
        , m_bSha256(bSha256)
    {
        if (!m_bHeld)
            m_bytes = DigestBatch::buffer(iLargest);
    }

    void add(const char* pBytes, qint64 iLength) override
    {
        m_prefix.reset();
        if (m_running)
            m_running->add(pBytes, iLength);
        else if (!m_bHeld)
            gather(pBytes, iLength);
    }

    // A copy of the bytes for each part, only while they are few: a group
    // of thousands of files may split into as many parts. Beyond that the
    // bytes so far are digested once, and the parts go on with running digests.
    std::unique_ptr<DigestSink> fork() override
    {
        if (!m_running && !m_bHeld && m_bytes.size() > kCopyOnSplit) {
            m_running = std::make_unique<RunningDigests>(m_bSha256);
            m_running->add(m_bytes.data(), static_cast<qint64>(m_bytes.size()));
            std::string().swap(m_bytes);
        }
        if (m_running)
            return m_running->fork();
        auto part = std::make_unique<BatchedDigests>(m_pBatch, m_iLargest, m_bHeld, m_bSha256);
        if (!m_bHeld)
            part->m_bytes.assign(m_bytes);
        return part;
    }

    // The MD5 alone, which is all that takes: the bytes so far are digested
    // once for every file that parts at the same point, each adding its last block.
    bool digestsWith(const char* pLast, qint64 iLength, QByteArray* pMd5Hex, QByteArray* pSha256) override
    {
        if (m_running)
            return m_running->digestsWith(pLast, iLength, pMd5Hex, pSha256);
        if (m_bHeld)
            return false;
        if (!m_prefix) {
            m_prefix = std::make_unique<Md5>();
            m_prefix->addData(m_bytes.data(), static_cast<qint64>(m_bytes.size()));
        }
        const std::unique_ptr<Md5> md5 = m_prefix->fork();
        md5->addData(pLast, iLength);
        *pMd5Hex = md5->hexResult();
        pSha256->clear();
        return true;
    }

    Settled settle(const char* pWhole, qint64 iWholeLength, bool bSha256) override
    {
        if (m_running)
            return m_running->settle(pWhole, iWholeLength, bSha256);
        Settled settled;
        settled.pending = m_bHeld ? m_pBatch->addKept(pWhole, iWholeLength, bSha256)
                                  : m_pBatch->add(std::move(m_bytes), bSha256);
        return settled;
    }

private:
    // Into the room reserved for the bytes: fresh memory, mapped in with one
    // call rather than page by page.
    void gather(const char* pBlock, qint64 iLength)
    {
        const qint64 room = static_cast<qint64>(m_bytes.capacity() - m_bytes.size());
        FreshMemory::mapForWriting(m_bytes.data() + m_bytes.size(), qMin(iLength, room));
        m_bytes.append(pBlock, static_cast<size_t>(iLength));
    }

    DigestBatch* m_pBatch;
    qint64 m_iLargest;
    bool m_bHeld;
    bool m_bSha256;
    std::string m_bytes;
    // The MD5 of the bytes so far, while no byte was added since.
    std::unique_ptr<Md5> m_prefix;
    // Once the bytes were too many to copy on a split.
    std::unique_ptr<RunningDigests> m_running;
};
}

std::unique_ptr<DigestSink> DigestSink::start(DigestBatch* pBatch, qint64 iLargest, bool bHeld, bool bSha256)
{
    if (pBatch && iLargest <= DigestBatch::MaxBytes)
        return std::make_unique<BatchedDigests>(pBatch, iLargest, bHeld, bSha256);
    return std::make_unique<RunningDigests>(bSha256);
}

/*
 * Collects contents and digests them together: an MD5 for each through one call to Md5Lanes, and a
 * SHA-256 where asked for. Adding a content gives the number that later picks its digest, which
 * may be read only after the run covering it. A run starts by itself once the held bytes reach
 * MaxHeldBytes; the caller starts it for what is left. Large buffers then go to a per-thread
 * store, from which buffer() hands them out again.
 */
#include "engine/DigestBatch.h"

#include <QThreadStorage>

#include "engine/Md5Lanes.h"
#include "engine/Sha256.h"

namespace {
// Buffers kept for the thread's next batches: at most this many bytes.
constexpr size_t kSpareBytes = 16 * 1024 * 1024;
// Smaller buffers come from the allocator's own free lists at no cost.
constexpr qint64 kSpareFrom = 64 * 1024;

struct SpareBuffers
{
    std::vector<std::string> buffers;
    size_t bytes = 0;
};

// Qt's per-thread storage rather than thread_local: MinGW-w64 frees a
// thread_local before its destructor runs when the thread ends.
SpareBuffers& spareBuffers()
{
    static QThreadStorage<SpareBuffers> spare;
    return spare.localData();
}
}

std::string DigestBatch::buffer(qint64 iCapacity)
{
    SpareBuffers& spare = spareBuffers();
    std::string bytes;
    // The spare buffer may be smaller than asked, and reserve() below then grows it. Its capacity
    // must leave the count before that, while it is still the one run() added.
    if (iCapacity >= kSpareFrom && !spare.buffers.empty()) {
        bytes = std::move(spare.buffers.back());
        spare.buffers.pop_back();
        spare.bytes -= bytes.capacity();
    }
    bytes.reserve(static_cast<size_t>(iCapacity));
    return bytes;
}

int DigestBatch::add(std::string bytes, bool bSha256)
{
    return append({std::move(bytes), nullptr, 0, bSha256});
}

int DigestBatch::addKept(const char* pBytes, qint64 iLength, bool bSha256)
{
    // Only the pointer is stored, so the bytes must stay in place until run() has digested them.
    // They do not count as held and cannot start a run by themselves.
    return append({std::string(), pBytes, iLength, bSha256});
}

int DigestBatch::append(Content content)
{
    // Finished and waiting contents count together: with 5 digests done and 2 waiting the number
    // is 7, the index run() will fill for it.
    const int number = static_cast<int>(m_md5s.size() + m_contents.size());
    m_iHeldBytes += static_cast<qint64>(content.bytes.size());
    m_contents.push_back(std::move(content));
    if (m_iHeldBytes >= MaxHeldBytes)
        run();
    return number;
}

void DigestBatch::run()
{
    if (m_contents.empty())
        return;
    const int count = static_cast<int>(m_contents.size());
    std::vector<const char*> data;
    std::vector<qint64> lengths;
    data.reserve(m_contents.size());
    lengths.reserve(m_contents.size());
    // Pointers are taken only now that m_contents no longer grows, because moving a short
    // std::string moves its characters as well.
    for (const Content& content : m_contents) {
        data.push_back(content.data());
        lengths.push_back(content.length());
    }
    const size_t first = m_md5s.size();
    m_md5s.resize(first + m_contents.size());
    Md5Lanes::digestMessages(data.data(), lengths.data(), count,
                             reinterpret_cast<unsigned char (*)[16]>(m_md5s.data() + first));
    m_sha256s.resize(first + m_contents.size());
    for (size_t i = 0; i < m_contents.size(); ++i) {
        if (!m_contents[i].sha256)
            continue;
        Sha256 sha;
        sha.addData(data[i], lengths[i]);
        m_sha256s[first + i] = sha.result();
    }
    SpareBuffers& spare = spareBuffers();
    for (Content& content : m_contents) {
        if (content.bytes.capacity() < static_cast<size_t>(kSpareFrom))
            continue;
        if (spare.bytes + content.bytes.capacity() > kSpareBytes)
            break;
        content.bytes.clear();
        // Counted before the move below, which takes the capacity away from content.bytes.
        spare.bytes += content.bytes.capacity();
        spare.buffers.push_back(std::move(content.bytes));
    }
    std::vector<Content>().swap(m_contents);
    m_iHeldBytes = 0;
}

QByteArray DigestBatch::md5Hex(int iDigest) const
{
    const auto& digest = m_md5s[static_cast<size_t>(iDigest)];
    return QByteArray::fromRawData(reinterpret_cast<const char*>(digest.data()), 16).toHex();
}

const unsigned char* DigestBatch::sha256(int iDigest) const
{
    const QByteArray& digest = m_sha256s[static_cast<size_t>(iDigest)];
    return digest.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(digest.constData());
}

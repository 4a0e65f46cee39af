#include "engine/digest/Sha256.h"

#include <new>

#include <windows.h>
#include <bcrypt.h>

namespace {
// One provider serves every digest of the process, on every thread; it lasts
// as long as the process.
BCRYPT_ALG_HANDLE provider()
{
    static const BCRYPT_ALG_HANDLE opened = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? handle
                                                                                                          : nullptr;
    }();
    return opened;
}
}

// The system's own SHA-256 (CNG), which copies a running digest; it uses the
// processor's SHA instructions where it has them.
struct Sha256::State
{
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        if (hash)
            BCryptDestroyHash(hash);
    }

    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256()
    : m_state(std::make_unique<State>())
{
    if (!provider() || !BCRYPT_SUCCESS(BCryptCreateHash(provider(), &m_state->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

std::unique_ptr<Sha256> Sha256::fork() const
{
    auto copy = std::make_unique<Sha256>();
    BCryptDestroyHash(copy->m_state->hash);
    copy->m_state->hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptDuplicateHash(m_state->hash, &copy->m_state->hash, nullptr, 0, 0)))
        throw std::bad_alloc();
    return copy;
}

void Sha256::addData(const char* pBytes, qint64 iLength)
{
    // The system takes a 32-bit length per call.
    constexpr qint64 step = 1 << 30;
    for (qint64 done = 0; done < iLength; done += step) {
        const ULONG length = static_cast<ULONG>(qMin(step, iLength - done));
        BCryptHashData(m_state->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(pBytes + done)), length, 0);
    }
}

QByteArray Sha256::result()
{
    QByteArray digest(32, Qt::Uninitialized);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(m_state->hash, reinterpret_cast<PUCHAR>(digest.data()), 32, 0)))
        return QByteArray();
    return digest;
}

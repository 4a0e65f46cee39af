#include "engine/digest/Md5.h"

#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {
// libcrypto's own cleanup at exit would run before the comparison threads
// end and leave their per-thread state behind; the system frees it all anyway.
void initialiseOnce()
{
    static const bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    Q_UNUSED(initialised);
}
}

// libcrypto's MD5 is faster than Qt's on large blocks, and the digest is the
// largest single cost of a content comparison.
struct Md5::State
{
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { EVP_MD_CTX_free(context); }

    EVP_MD_CTX* context = EVP_MD_CTX_new();
};

Md5::Md5()
    : m_state((initialiseOnce(), std::make_unique<State>()))
{
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_md5(), nullptr) != 1)
        throw std::bad_alloc();
}

Md5::~Md5() = default;

std::unique_ptr<Md5> Md5::fork() const
{
    auto copy = std::make_unique<Md5>();
    if (EVP_MD_CTX_copy_ex(copy->m_state->context, m_state->context) != 1)
        throw std::bad_alloc();
    return copy;
}

void Md5::addData(const char* pBytes, qint64 iLength)
{
    if (iLength > 0)
        EVP_DigestUpdate(m_state->context, pBytes, static_cast<size_t>(iLength));
}

QByteArray Md5::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    return QByteArray::fromRawData(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex();
}

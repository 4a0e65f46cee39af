/*
 * Feeds bytes into a libcrypto digest context that each object owns from construction to
 * destruction; result() finalises that context, so any fork() has to come before it.
 */
#include "engine/digest/Sha256.h"

#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

// libcrypto uses the processor's SHA instructions where it has them.
struct Sha256::State
{
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { EVP_MD_CTX_free(context); }

    EVP_MD_CTX* context = EVP_MD_CTX_new();
};

// The comma expression asks for no exit handler before EVP_MD_CTX_new can initialise libcrypto
// with its defaults.
Sha256::Sha256()
    : m_state((OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr), std::make_unique<State>()))
{
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

std::unique_ptr<Sha256> Sha256::fork() const
{
    auto copy = std::make_unique<Sha256>();
    if (EVP_MD_CTX_copy_ex(copy->m_state->context, m_state->context) != 1)
        throw std::bad_alloc();
    return copy;
}

void Sha256::addData(const char* pBytes, qint64 iLength)
{
    // A negative length would become a huge size_t in the cast.
    if (iLength > 0)
        EVP_DigestUpdate(m_state->context, pBytes, static_cast<size_t>(iLength));
}

QByteArray Sha256::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    // Copies the bytes, since the buffer dies with this call.
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length));
}

#include "engine/Md5.h"

#include <new>

#include <openssl/evp.h>

namespace {
// Looked up once: an implicit lookup on every digest costs as much as a small file's bytes.
const EVP_MD* md5Method()
{
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return method ? method : EVP_md5();
}
}

// libcrypto's MD5 is about 15 % faster than Qt's on large blocks, and the
// digest is the largest single cost of a content comparison.
struct Md5::State
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
};

Md5::Md5()
    : m_state(std::make_unique<State>())
{
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, md5Method(), nullptr) != 1)
        throw std::bad_alloc();
}

Md5::~Md5()
{
    EVP_MD_CTX_free(m_state->context);
}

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

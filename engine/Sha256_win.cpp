/*
 * Keeps a running SHA-256 in Qt's QCryptographicHash and gives the digest as raw bytes; fork()
 * gives null, so callers must check for it.
 */
#include "engine/Sha256.h"

#include <QCryptographicHash>

struct Sha256::State
{
    QCryptographicHash hash {QCryptographicHash::Sha256};
};

Sha256::Sha256()
    : m_state(std::make_unique<State>())
{
}

Sha256::~Sha256() = default;

std::unique_ptr<Sha256> Sha256::fork() const
{
    // Qt cannot copy a running digest.
    return nullptr;
}

void Sha256::addData(const char* pBytes, qint64 iLength)
{
    if (iLength > 0)
        m_state->hash.addData(pBytes, static_cast<int>(iLength));
}

QByteArray Sha256::result()
{
    return m_state->hash.result();
}

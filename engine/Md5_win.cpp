/*
 * Keeps a running MD5 in Qt's QCryptographicHash and gives it out as hex text.
 */
#include "engine/Md5.h"

#include <QCryptographicHash>

struct Md5::State
{
    QCryptographicHash hash {QCryptographicHash::Md5};
};

Md5::Md5()
    : m_state(std::make_unique<State>())
{
}

Md5::~Md5() = default;

std::unique_ptr<Md5> Md5::fork() const
{
    // A running QCryptographicHash cannot be copied, so callers must check for null before using
    // the fork.
    return nullptr;
}

void Md5::addData(const char* pBytes, qint64 iLength)
{
    if (iLength > 0)
        m_state->hash.addData(pBytes, static_cast<int>(iLength));
}

QByteArray Md5::hexResult()
{
    return m_state->hash.result().toHex();
}

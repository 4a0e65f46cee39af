#include "engine/digest/Md5.h"

#include "engine/digest/Md5Lanes.h"

// The lanes' own digest of one message: a plain value, so that a running
// digest is copied as Windows' own providers and Qt's cannot copy one.
struct Md5::State
{
    Md5Lanes::State lane;
};

Md5::Md5()
    : m_state(std::make_unique<State>())
{
}

Md5::~Md5() = default;

std::unique_ptr<Md5> Md5::fork() const
{
    auto copy = std::make_unique<Md5>();
    *copy->m_state = *m_state;
    return copy;
}

void Md5::addData(const char* pBytes, qint64 iLength)
{
    m_state->lane.addData(pBytes, iLength);
}

QByteArray Md5::hexResult()
{
    return m_state->lane.hexResult();
}

#pragma once

#include <memory>

#include <QByteArray>
#include <QtGlobal>

// A running SHA-256 of the bytes added so far, beside the MD5 where a file's
// digests are remembered between searches: two files with equal MD5 and
// equal SHA-256 hold the same bytes for every practical purpose.
class Sha256
{
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void addData(const char* pBytes, qint64 iLength);
    // A second running digest with the same bytes behind it.
    std::unique_ptr<Sha256> fork() const;
    // The 32 bytes of the digest of everything added; ends the digest.
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

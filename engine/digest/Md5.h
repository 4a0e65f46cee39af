#pragma once

#include <memory>

#include <QByteArray>
#include <QtGlobal>

// A running MD5 of the bytes added so far. Each platform digests with the
// fastest implementation it ships; the digest is the same everywhere.
class Md5
{
public:
    Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    ~Md5();

    void addData(const char* pBytes, qint64 iLength);
    // A second running digest with the same bytes behind it, so that files
    // that agreed so far and now go apart need not be digested from the
    // start again.
    std::unique_ptr<Md5> fork() const;
    // The digest of everything added, as 32 lowercase hexadecimal digits; ends the digest.
    QByteArray hexResult();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

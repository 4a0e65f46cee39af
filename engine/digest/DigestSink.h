#pragma once

#include <memory>

#include <QByteArray>
#include <QtGlobal>

class DigestBatch;

// Where a comparison hands the bytes of a set of files that are equal so
// far, so that the set's digests come out once its content is complete. A
// set that splits forks its sink for each part, so no byte goes in twice.
// The sink decides how the digests are made and where the memory for the
// bytes comes from: a running digest, or the bytes gathered for a batch that
// digests many contents side by side in vector lanes.
class DigestSink
{
public:
    // A settled content's MD5 in hexadecimal digits and its SHA-256's 32
    // bytes (empty where not wanted); or, where they wait in the batch, their
    // number there (md5Hex then empty).
    struct Settled
    {
        QByteArray md5Hex;
        QByteArray sha256;
        int pending = -1;
    };

    // A sink for a set whose largest file has iLargest bytes. With a batch
    // that takes contents of that size, the bytes wait for it; bHeld says that
    // every member's bytes are held in memory already, so none are gathered.
    // bSha256: the SHA-256 is wanted beside the MD5.
    static std::unique_ptr<DigestSink> start(DigestBatch* pBatch, qint64 iLargest, bool bHeld, bool bSha256);

    virtual ~DigestSink() = default;

    // The set's next bytes, the same for every member.
    virtual void add(const char* pBytes, qint64 iLength) = 0;
    // A sink for part of the set, which goes on from the bytes so far.
    virtual std::unique_ptr<DigestSink> fork() = 0;
    // The digests of the bytes so far followed by pLast: for a file that
    // parts from the set with its last block. The SHA-256 is left empty
    // where the sink makes none cheaply; false where it cannot tell the MD5
    // either without holding the bytes.
    virtual bool digestsWith(const char* pLast, qint64 iLength, QByteArray* pMd5Hex, QByteArray* pSha256) = 0;
    // The content is complete. pWhole holds it where every member's bytes
    // were held in memory (iWholeLength bytes, to outlive the batch's run);
    // bSha256 says whether the SHA-256 is still wanted.
    virtual Settled settle(const char* pWhole, qint64 iWholeLength, bool bSha256) = 0;
};

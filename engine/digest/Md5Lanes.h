#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Many independent running MD5 digests advanced together. Where the processor
// has wide vector registers, 32 or 16 (AVX-512) or 16 or 8 (AVX2) messages go
// through their blocks in lockstep, one message per lane; elsewhere one after
// another. One MD5 stream is bound by the latency of its steps, so lanes are
// how a core digests faster than that.
class Md5Lanes
{
public:
    // One message's running digest. A plain value: a copy is a fork that can
    // go on with other bytes.
    struct State
    {
        quint32 words[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
        quint64 length = 0;          // bytes added so far
        unsigned char tail[64] = {}; // the last length % 64 of them, not yet digested

        // Adds bytes to this digest alone, without lanes.
        void addData(const char* pBytes, qint64 iLength);
        // The digest of the bytes added so far; the state can go on afterwards.
        void result(unsigned char (&digest)[16]) const;
        // The same as 32 lowercase hexadecimal digits.
        QByteArray hexResult() const;
    };

    // Bytes to append to one state.
    struct Job
    {
        State* state;
        const char* data;
        qint64 length;
    };

    // 32, 16, 8 or 1: how many messages the kernel in use digests at once.
    // A batch of fewer jobs works, but leaves lanes idle.
    static int laneWidth();
    // "avx512x2", "avx512", "avx2x2", "avx2" or "scalar".
    static const char* kernelName();
    // The kernels this processor runs, fastest first, always ending in "scalar".
    static QList<QByteArray> supportedKernels();
    // Puts the named kernel in use, with the narrower ones after it taking
    // over as lanes fall idle, so that the tests and the benchmark can compare
    // every kernel; an unknown or empty name lets the processor choose again.
    // Not meant to change while digests run.
    static void useKernel(const QByteArray& name);

    // Appends each job's bytes to its state; lengths may differ. A state may
    // appear only once per call. The whole blocks of up to laneWidth() jobs go
    // through the kernel together; a lane whose job runs out takes the next
    // job. Bytes short of a block wait in the state.
    static void update(const Job* jobs, int count);
    // The digest of each state, padded and finished together; the states are
    // left as they were.
    static void finish(const State* const* states, int count, unsigned char (*digests)[16]);
    // The digests of whole messages.
    static void digestMessages(const char* const* data, const qint64* lengths, int count,
                               unsigned char (*digests)[16]);
};

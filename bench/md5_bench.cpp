// Throughput of the MD5 kernels: libcrypto one message after another (what
// the content comparison uses today), then Md5Lanes with each kernel this
// processor runs, over a few shapes of work. Prints MB/s (10^6 bytes per
// second of CPU on one thread, best of several rounds) and checks that every
// kernel gives libcrypto's digests.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>

#include "engine/digest/Md5.h"
#include "engine/digest/Md5Lanes.h"

namespace {
// One row of the table: the messages to digest and their total length, which measure() turns into
// a rate.
struct Work
{
    const char* name;
    std::vector<QByteArray> messages;
    qint64 bytes = 0;
};

// The generator starts from the same fixed state on every call, so each run digests the same bytes
// and its figures can be set against another's.
Work makeWork(const char* name, const std::vector<int>& lengths)
{
    Work work {name, {}, 0};
    quint64 x = 0x9e3779b97f4a7c15ull;
    for (int length : lengths) {
        QByteArray message(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i) {
            // A xorshift step: a state that is not zero never becomes zero, so the bytes keep
            // varying. Each message byte is the low byte of the state.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            message[i] = static_cast<char>(x);
        }
        work.bytes += length;
        work.messages.push_back(message);
    }
    return work;
}

std::vector<QByteArray> digestWithLibcrypto(const Work& work)
{
    std::vector<QByteArray> digests;
    for (const QByteArray& message : work.messages) {
        Md5 md5;
        md5.addData(message.constData(), message.size());
        digests.push_back(md5.hexResult());
    }
    return digests;
}

// Gives hex digests in message order, as digestWithLibcrypto does, so the two lists can be
// compared directly. The pointers gathered here point into the messages of work, which must stay
// unchanged until digestMessages returns.
std::vector<QByteArray> digestWithLanes(const Work& work)
{
    const auto count = static_cast<int>(work.messages.size());
    std::vector<const char*> data;
    std::vector<qint64> lengths;
    for (const QByteArray& message : work.messages) {
        data.push_back(message.constData());
        lengths.push_back(message.size());
    }
    std::unique_ptr<unsigned char[][16]> raw(new unsigned char[count][16]);
    Md5Lanes::digestMessages(data.data(), lengths.data(), count, raw.get());
    std::vector<QByteArray> digests;
    for (int i = 0; i < count; ++i)
        digests.push_back(QByteArray(reinterpret_cast<const char*>(raw[i]), 16).toHex());
    return digests;
}

// Best of the rounds, in MB/s; the digests of the last round go to digests.
template<typename Digest>
double measure(const Work& work, Digest digest, std::vector<QByteArray>& digests)
{
    // Negative until the first round has set a time.
    qint64 best = -1;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The timed span covers building the list of hex digests as well as the hashing, for
        // libcrypto and the kernels alike.
        digests = digest(work);
        const qint64 elapsed = timer.nsecsElapsed();
        if (best < 0 || elapsed < best)
            best = elapsed;
    }
    // Bytes per nanosecond times 1000 is MB/s: 16,777,216 bytes in 20,000,000 ns give about 839. A
    // time of 0 counts as 1 ns, so the division stays defined.
    return static_cast<double>(work.bytes) * 1000.0 / static_cast<double>(std::max<qint64>(best, 1));
}
}

int main()
{
    std::vector<Work> works;
    works.push_back(makeWork("16 x 1 MiB", std::vector<int>(16, 1 << 20)));
    works.push_back(makeWork("32 x 1 MiB", std::vector<int>(32, 1 << 20)));
    works.push_back(makeWork("16,384 x 4 KiB", std::vector<int>(16384, 4096)));
    std::vector<int> mixed;
    quint32 y = 12345;
    for (int i = 0; i < 4096; ++i) {
        y = y * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short cycles, so the lowest eight are
        // dropped. The remainder is 0 to 65535 and the added 1 makes the lengths 1 to 65536, with
        // no empty message.
        mixed.push_back(1 + static_cast<int>((y >> 8) % 65536));
    }
    works.push_back(makeWork("4,096 x 1 B to 64 KiB", mixed));

    bool same = true;
    std::printf("%-24s %10s", "work", "libcrypto");
    const QList<QByteArray> kernels = Md5Lanes::supportedKernels();
    for (const QByteArray& kernel : kernels)
        std::printf(" %10s", kernel.constData());
    std::printf("   (MB/s, one thread)\n");
    for (const Work& work : works) {
        std::vector<QByteArray> expected;
        std::printf("%-24s %10.0f", work.name, measure(work, digestWithLibcrypto, expected));
        for (const QByteArray& kernel : kernels) {
            // digestWithLanes takes no kernel argument, so the choice must be made before
            // measure() runs.
            Md5Lanes::useKernel(kernel);
            std::vector<QByteArray> digests;
            std::printf(" %10.0f", measure(work, digestWithLanes, digests));
            // Once false it stays false, so one mismatch in any row decides the exit status after
            // the whole table is printed.
            same = same && digests == expected;
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    Md5Lanes::useKernel(QByteArray());
    if (!same) {
        std::printf("digests differ from libcrypto's\n");
        return 1;
    }
    return 0;
}

// The digest cache's own figures: the bytes each entry takes in
// kelvane-digests.db once the log is folded in, with the MD5 alone and with
// both digests, and what a lookup costs, found and not found, on one thread
// and on several at once. Keys are made up in the ranges real ones take and
// stored in random order, as a content pass stores them.
//   digest_bench [ENTRIES] [THREADS]     default 100000 entries, 2 threads
#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include "engine/cache/DigestCache.h"
#include "engine/cache/DigestKey.h"

namespace {
std::vector<DigestKey> makeKeys(int count, quint64 seed)
{
    std::mt19937_64 random(seed);
    std::vector<DigestKey> keys;
    keys.reserve(static_cast<size_t>(count));
    const quint64 fsid = random();
    for (int i = 0; i < count; ++i) {
        DigestKey key;
        key.fileSystem = fsid;
        key.device = 0x10303;
        // Inodes of a file system of some millions of files.
        key.index = 12 + static_cast<quint64>(i) * 37 + random() % 37;
        // Sizes spread over orders of magnitude, from bytes to gigabytes.
        key.size = static_cast<qint64>(1ull << (random() % 31)) + static_cast<qint64>(random() % 1000);
        key.mtimeSec = 1500000000 + static_cast<qint64>(random() % 250000000);
        key.mtimeNsec = static_cast<qint64>(random() % 1000000000);
        key.ctimeSec = key.mtimeSec + static_cast<qint64>(random() % 1000);
        key.ctimeNsec = static_cast<qint64>(random() % 1000000000);
        key.btimeSec = key.mtimeSec - static_cast<qint64>(random() % 1000);
        key.btimeNsec = static_cast<qint64>(random() % 1000000000);
        keys.push_back(key);
    }
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

void digestOf(int i, unsigned char* pOut, int size)
{
    quint32 x = 2166136261u ^ static_cast<quint32>(i);
    for (int b = 0; b < size; ++b) {
        x = x * 1664525u + 1013904223u;
        pOut[b] = static_cast<unsigned char>(x >> 24);
    }
}

double nsPer(qint64 ns, qint64 count)
{
    return static_cast<double>(ns) / static_cast<double>(count);
}

void measure(const QString& folder, int entries, int threads, bool withSha256)
{
    const QString path = folder + (withSha256 ? QStringLiteral("/both.db") : QStringLiteral("/md5.db"));
    const std::vector<DigestKey> keys = makeKeys(entries, withSha256 ? 2 : 1);
    QElapsedTimer timer;
    {
        DigestCache cache(path);
        timer.start();
        for (int i = 0; i < entries; ++i) {
            unsigned char md5[16];
            unsigned char sha256[32];
            digestOf(i, md5, 16);
            digestOf(i + 1, sha256, 32);
            cache.store(keys[static_cast<size_t>(i)], md5, withSha256 ? sha256 : nullptr);
        }
        cache.finish();
    }
    const qint64 storeNs = timer.nsecsElapsed();
    const qint64 bytes = QFileInfo(path).size();
    std::printf("%s: %d entries, %lld bytes, %.1f bytes per entry; storing %.2f us per entry with the writes\n",
                withSha256 ? "MD5 and SHA-256" : "MD5 only", entries, static_cast<long long>(bytes),
                static_cast<double>(bytes) / entries, nsPer(storeNs, entries) / 1000.0);

    DigestCache cache(path);
    std::vector<DigestKey> order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
    int found = 0;
    timer.start();
    for (const DigestKey& key : order)
        found += cache.lookup(key).found ? 1 : 0;
    const qint64 hitNs = timer.nsecsElapsed();
    std::vector<DigestKey> misses = order;
    for (DigestKey& key : misses)
        key.ctimeNsec ^= 1;
    timer.start();
    for (const DigestKey& key : misses)
        found += cache.lookup(key).found ? 1 : 0;
    const qint64 missNs = timer.nsecsElapsed();

    // Every thread looks up its share of the keys at once.
    timer.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&cache, &order, t, threads] {
            for (size_t i = static_cast<size_t>(t); i < order.size(); i += static_cast<size_t>(threads))
                cache.lookup(order[i]);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    const qint64 sharedNs = timer.nsecsElapsed();
    std::printf("  lookup: %.2f us found, %.2f us not found, %.2f us per lookup with %d threads at once "
                "(%d of %d found)\n",
                nsPer(hitNs, entries) / 1000.0, nsPer(missNs, entries) / 1000.0, nsPer(sharedNs, entries) / 1000.0,
                threads, found, entries);
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int entries = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int threads = args.size() > 2 ? args.at(2).toInt() : 2;
    QTemporaryDir dir;
    if (!dir.isValid() || entries <= 0 || threads <= 0)
        return 1;
    measure(dir.path(), entries, threads, false);
    measure(dir.path(), entries, threads, true);
    return 0;
}

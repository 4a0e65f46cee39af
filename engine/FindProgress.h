#pragma once

#include <atomic>

#include <QtGlobal>

// How far a running search has come, as the window shows it.
struct FindProgress
{
    qint64 filesFound = 0;
    bool comparing = false;
    qint64 filesCompared = 0;
    qint64 filesToCompare = 0;
    qint64 bytesCompared = 0;
    qint64 bytesToCompare = 0;
};

// The counters behind FindProgress. The search adds to them with relaxed
// atomics, so that another thread may read them at any time without a lock
// and without slowing the search down.
struct FindCounters
{
    std::atomic<qint64> filesFound {0};
    std::atomic_bool comparing {false};
    std::atomic<qint64> filesCompared {0};
    std::atomic<qint64> filesToCompare {0};
    std::atomic<qint64> bytesCompared {0};
    std::atomic<qint64> bytesToCompare {0};

    FindProgress snapshot() const
    {
        FindProgress progress;
        progress.filesFound = filesFound.load(std::memory_order_relaxed);
        progress.comparing = comparing.load(std::memory_order_relaxed);
        progress.filesCompared = filesCompared.load(std::memory_order_relaxed);
        progress.filesToCompare = filesToCompare.load(std::memory_order_relaxed);
        progress.bytesCompared = bytesCompared.load(std::memory_order_relaxed);
        progress.bytesToCompare = bytesToCompare.load(std::memory_order_relaxed);
        return progress;
    }

    // One file's comparison is over; the bytes it was not read for count as compared.
    void fileDone(qint64 iUncountedBytes)
    {
        filesCompared.fetch_add(1, std::memory_order_relaxed);
        if (iUncountedBytes > 0)
            bytesCompared.fetch_add(iUncountedBytes, std::memory_order_relaxed);
    }
};

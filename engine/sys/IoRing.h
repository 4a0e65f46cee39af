#pragma once

#include <memory>

#include <QtGlobal>

#include "engine/Tuning.h"

struct statx;

// The calls the search makes for every file, sent many at a time through
// the kernel's io_uring: one system call takes a whole batch. Plain calls
// cost one each, and on virtual machines each call costs more than the
// work it asks for. Linux only; a thread whose kernel offers no ring makes
// plain calls.
class IoRing
{
public:
    static constexpr int BatchSize = Tuning::RingBatch;

    // One small file to read whole, known by its folder's open descriptor and its name.
    struct HeadJob
    {
        int dirFd = -1;
        const char* name = nullptr;
        qint64 size = 0;
        quint64 device = 0;
        quint64 index = 0;
        // Room for size + 1 bytes: one more shows a file that grew.
        char* bytes = nullptr;
        // After readHeads: the bytes read, or -1 when the file is gone, is no
        // longer the one scanned or cannot be read.
        qint64 got = -1;
        // After readHeads: the ring could not tell (an answer it does not
        // know); the file is to be read the plain way.
        bool retry = false;
    };

    // The calling thread's ring, made on first use; null where the kernel
    // offers none (too old, turned off, or refused by a sandbox).
    static IoRing* ofThread();

    IoRing(const IoRing&) = delete;
    IoRing& operator=(const IoRing&) = delete;
    ~IoRing();

    // Reads up to BatchSize files: a batch of opens, one of status checks
    // and one of reads each followed by its close. A file is read only if it
    // is still a regular file with the device and inode the scan saw. Every
    // descriptor it opens is closed.
    void readHeads(HeadJob* pJobs, int iCount);

    // statx() of each name in the folder, links followed, with STATX_BASIC_STATS
    // and STATX_BTIME: pResults[i] is 0 or the call's -errno. Through the
    // calling thread's ring where there is one; names it cannot do, and all
    // where there is none, with plain calls.
    static void statusOf(int iDirFd, const char* const* pNames, int iCount, struct statx* pStatus, int* pResults);

private:
    struct Ring;
    IoRing();

    std::unique_ptr<Ring> m_ring;
};

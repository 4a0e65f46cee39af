#include "engine/sys/IoRing.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// A read and a close for every file of a batch.
constexpr unsigned kQueueDepth = 2 * IoRing::BatchSize;
constexpr unsigned kStatusFlags = AT_STATX_SYNC_AS_STAT;
constexpr unsigned kStatusMask = STATX_BASIC_STATS | STATX_BTIME;
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

enum Step : unsigned { OpenStep, StatusStep, ReadStep, CloseStep, ListedStep };

// Answers about the ring rather than the file: the plain calls may still succeed.
bool ringCannot(int iResult)
{
    switch (-iResult) {
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
    case EAGAIN:
    case EINTR:
    case ECANCELED:
    case EBUSY:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}
}

struct IoRing::Ring
{
    io_uring ring {};
    // Set once the kernel refused a submission: the ring is never entered
    // again, so nothing left in it can run later and close a descriptor
    // that has been closed here instead.
    bool broken = false;
    struct statx status[IoRing::BatchSize] {};

    // One round: the entries prepared, in order, and the answer to each
    // entry the kernel took. Entries it did not take are left to onLeft.
    template<typename Prepare, typename Answer, typename Left>
    void round(const std::vector<int>& jobs, Prepare prepare, Answer onAnswer, Left onLeft)
    {
        std::vector<std::pair<int, Step>> prepared;
        for (int job : jobs)
            prepare(job, prepared);
        unsigned taken = 0;
        int refusals = 0;
        while (taken < prepared.size() && !broken) {
            const int done = io_uring_submit(&ring);
            if (done > 0)
                taken += static_cast<unsigned>(done);
            else if ((done == -EINTR || done == -EAGAIN) && ++refusals < 3)
                continue;
            else
                broken = true;
        }
        for (unsigned seen = 0; seen < taken;) {
            io_uring_cqe* answer = nullptr;
            const int waited = io_uring_wait_cqe(&ring, &answer);
            if (waited == -EINTR || waited == -EAGAIN)
                continue;
            if (waited < 0) {
                // Nothing known of what is still running: its descriptors are
                // left open rather than risk closing another file's.
                broken = true;
                return;
            }
            const quint64 data = io_uring_cqe_get_data64(answer);
            onAnswer(static_cast<int>(data >> 8), static_cast<Step>(data & 0xff), answer->res);
            io_uring_cqe_seen(&ring, answer);
            ++seen;
        }
        for (size_t i = taken; i < prepared.size(); ++i)
            onLeft(prepared[i].first, prepared[i].second);
    }

    io_uring_sqe* entry(int job, Step step, std::vector<std::pair<int, Step>>& prepared)
    {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        if (sqe) {
            io_uring_sqe_set_data64(sqe, quint64(job) << 8 | step);
            prepared.emplace_back(job, step);
        }
        return sqe;
    }
};

IoRing* IoRing::ofThread()
{
    thread_local std::unique_ptr<IoRing> ring;
    thread_local bool tried = false;
    if (!tried) {
        tried = true;
        std::unique_ptr<IoRing> made(new IoRing);
        if (io_uring_queue_init(kQueueDepth, &made->m_ring->ring, 0) == 0)
            ring = std::move(made);
        else
            made->m_ring.reset();
    }
    return ring && !ring->m_ring->broken ? ring.get() : nullptr;
}

IoRing::IoRing()
    : m_ring(std::make_unique<Ring>())
{
}

IoRing::~IoRing()
{
    if (m_ring)
        io_uring_queue_exit(&m_ring->ring);
}

void IoRing::readHeads(HeadJob* pJobs, int iCount)
{
    Ring& r = *m_ring;
    std::vector<int> fds(static_cast<size_t>(iCount), -1);
    std::vector<int> jobs;
    for (int k = 0; k < iCount; ++k) {
        pJobs[k].got = -1;
        pJobs[k].retry = r.broken;
        if (!r.broken)
            jobs.push_back(k);
    }
    const auto leaveToPlainCalls = [pJobs](int k, Step) { pJobs[k].retry = true; };

    // Opens; the access time is left alone where that is allowed.
    std::vector<int> refusedNoAtime;
    const auto openWith = [&r, pJobs](int flags) {
        return [&r, pJobs, flags](int k, std::vector<std::pair<int, Step>>& prepared) {
            if (io_uring_sqe* sqe = r.entry(k, OpenStep, prepared))
                io_uring_prep_openat(sqe, pJobs[k].dirFd, pJobs[k].name, flags, 0);
        };
    };
    const auto opened = [&](int k, Step, int result) {
        if (result >= 0)
            fds[k] = result;
        else if (result == -EPERM)
            refusedNoAtime.push_back(k);
        else
            pJobs[k].retry = ringCannot(result);
    };
    r.round(jobs, openWith(kOpenFlags | O_NOATIME), opened, leaveToPlainCalls);
    const std::vector<int> refused = std::move(refusedNoAtime);
    r.round(refused, openWith(kOpenFlags), opened, leaveToPlainCalls);

    // The opened file must be the one scanned: a regular file with the same
    // device and inode. Nothing is read before that is known, so a fifo or a
    // device put in a file's place is never read.
    jobs.clear();
    for (int k = 0; k < iCount; ++k) {
        if (fds[k] >= 0)
            jobs.push_back(k);
    }
    std::vector<char> isScanned(static_cast<size_t>(iCount), 0);
    r.round(
        jobs,
        [&r, &fds](int k, std::vector<std::pair<int, Step>>& prepared) {
            if (io_uring_sqe* sqe = r.entry(k, StatusStep, prepared))
                io_uring_prep_statx(sqe, fds[k], "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &r.status[k]);
        },
        [&](int k, Step, int result) {
            const struct statx& status = r.status[k];
            if (result == 0)
                isScanned[k] = S_ISREG(status.stx_mode) && status.stx_ino == pJobs[k].index
                    && makedev(status.stx_dev_major, status.stx_dev_minor) == pJobs[k].device;
            else
                pJobs[k].retry = ringCannot(result);
        },
        leaveToPlainCalls);

    // Each read is followed by its file's close, whatever the read gave.
    // Closes the kernel was not given are done here: once it refuses a
    // submission the ring is given up, so they can never run later.
    std::vector<char> closeHere(static_cast<size_t>(iCount), 0);
    r.round(
        jobs,
        [&](int k, std::vector<std::pair<int, Step>>& prepared) {
            io_uring_sqe* read = isScanned[k] ? r.entry(k, ReadStep, prepared) : nullptr;
            if (read) {
                io_uring_prep_read(read, fds[k], pJobs[k].bytes, static_cast<unsigned>(pJobs[k].size + 1), 0);
                read->flags |= IOSQE_IO_HARDLINK;
            } else if (isScanned[k]) {
                pJobs[k].retry = true;
            }
            if (io_uring_sqe* close = r.entry(k, CloseStep, prepared))
                io_uring_prep_close(close, fds[k]);
            else
                closeHere[k] = 1;
        },
        [&](int k, Step step, int result) {
            if (step != ReadStep)
                return;
            // A read that had to wait for the disk may come back with part
            // of the file: a call of its own tells a file that shrank.
            if (result >= pJobs[k].size)
                pJobs[k].got = result;
            else
                pJobs[k].retry = result >= 0 || ringCannot(result);
        },
        [&](int k, Step step) {
            if (step == ReadStep)
                pJobs[k].retry = true;
            else
                closeHere[k] = 1;
        });
    for (int k : jobs) {
        if (closeHere[k])
            ::close(fds[k]);
    }
}

void IoRing::statusOf(int iDirFd, const char* const* pNames, int iCount, struct statx* pStatus, int* pResults)
{
    std::vector<char> plain(static_cast<size_t>(iCount), 1);
    IoRing* ring = ofThread();
    Ring* pRing = ring ? ring->m_ring.get() : nullptr;
    std::vector<int> jobs;
    for (int first = 0; pRing && first < iCount && !pRing->broken; first += static_cast<int>(kQueueDepth)) {
        Ring& r = *pRing;
        jobs.clear();
        for (int k = first; k < qMin(iCount, first + static_cast<int>(kQueueDepth)); ++k)
            jobs.push_back(k);
        r.round(
            jobs,
            [&](int k, std::vector<std::pair<int, Step>>& prepared) {
                if (io_uring_sqe* sqe = r.entry(k, ListedStep, prepared))
                    io_uring_prep_statx(sqe, iDirFd, pNames[k], kStatusFlags, kStatusMask, &pStatus[k]);
            },
            [&](int k, Step, int result) {
                pResults[k] = result;
                plain[k] = ringCannot(result);
            },
            [](int, Step) {});
    }
    for (int k = 0; k < iCount; ++k) {
        if (plain[k])
            pResults[k] = ::statx(iDirFd, pNames[k], kStatusFlags, kStatusMask, &pStatus[k]) == 0 ? 0 : -errno;
    }
}

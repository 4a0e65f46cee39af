/*
 * Decides whether a file's change lies far enough back, by comparing change time plus window with
 * a given time. The window is one process-wide atomic, filled by readForSearch or, if still
 * unread, by the first call that needs it. The test functions replace the window and the clock
 * through flags that readForSearch and now() check.
 */
#include "engine/sys/SettleWindow.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace {
constexpr qint64 kNanoseconds = 1000000000;
// Kept apart from -1, which is a window already read that says no change settles.
constexpr qint64 kUnread = std::numeric_limits<qint64>::min();

// The window in nanoseconds; -1: no change settles.
std::atomic<qint64> g_window {kUnread};
std::atomic<bool> g_windowSetByTest {false};
// While set, the time the clock stands at, in nanoseconds.
std::atomic<bool> g_clockStopped {false};
std::atomic<qint64> g_stoppedAt {0};

qint64 window()
{
    qint64 found = g_window.load(std::memory_order_relaxed);
    if (found == kUnread) {
        SettleWindow::readForSearch();
        found = g_window.load(std::memory_order_relaxed);
    }
    return found;
}
}

void SettleWindow::readForSearch()
{
    if (!g_windowSetByTest.load())
        g_window.store(systemWindow());
}

bool SettleWindow::timesSettle()
{
    return window() >= 0;
}

void SettleWindow::now(qint64* pSec, qint64* pNsec)
{
    qint64 nanoseconds = g_stoppedAt.load(std::memory_order_relaxed);
    if (!g_clockStopped.load(std::memory_order_relaxed)) {
        nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    }
    *pSec = nanoseconds / kNanoseconds;
    *pNsec = nanoseconds % kNanoseconds;
}

bool SettleWindow::settled(qint64 iChangeSec, qint64 iChangeNsec, qint64 iNowSec, qint64 iNowNsec)
{
    const qint64 span = window();
    if (span < 0)
        return false;
    // Seconds and nanoseconds apart, so that no sum overflows for any time a file system stores.
    const qint64 settledSec = iChangeSec + span / kNanoseconds + (iChangeNsec + span % kNanoseconds) / kNanoseconds;
    // The carry goes into the seconds: a change at 100 s and 700000000 ns with a window of 36.5 s
    // sums to 1200000000 ns, so it settles at 137 s and 200000000 ns, that moment included.
    const qint64 settledNsec = (iChangeNsec + span % kNanoseconds) % kNanoseconds;
    return settledSec < iNowSec || (settledSec == iNowSec && settledNsec <= iNowNsec);
}

void SettleWindow::setWindowForTests(qint64 iSeconds)
{
    g_windowSetByTest.store(true);
    g_window.store(iSeconds < 0 ? -1 : iSeconds * kNanoseconds);
}

void SettleWindow::stopClockForTests(qint64 iSec, qint64 iNsec)
{
    g_stoppedAt.store(iSec * kNanoseconds + iNsec);
    g_clockStopped.store(true);
}

void SettleWindow::resetForTests()
{
    g_windowSetByTest.store(false);
    // Marked unread rather than read here, so the next use fetches the system's window again.
    g_window.store(kUnread);
    g_clockStopped.store(false);
}

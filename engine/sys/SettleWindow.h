#pragma once

#include <QtGlobal>

// How long a file's last change must lie back before its times can be
// trusted to move with every later change of its bytes, and the clock that
// tells. A write through a shared memory map stamps no time while its page
// stays dirty: only once the kernel has written the page back does the next
// such write stamp the file again. A change older than the kernel's
// writeback window has reached the disk, so the times then move with every
// later change. The digest cache keys files by their times only past it.
//
// One window serves the whole process: it is read at the start of a search
// and then only read, from every thread. Tests set the window and stop the
// clock instead of sleeping.
namespace SettleWindow {

// Reads the window for the search about to start: on Linux the kernel's
// dirty_expire_centisecs plus dirty_writeback_centisecs, plus a second; none
// at all where written pages may stay dirty for good (writeback turned off,
// laptop mode) or the settings cannot be read. On Windows a fixed 60 s.
// Leaves a window set by a test as it is.
void readForSearch();

// Whether a change settles at all: not where written pages may stay dirty for good.
bool timesSettle();

// The clock the window is measured by: seconds and nanoseconds since 1970 (UTC).
void now(qint64* pSec, qint64* pNsec);

// Whether a change at the first time lies at least the window before the
// second; never while no change settles.
bool settled(qint64 iChangeSec, qint64 iChangeNsec, qint64 iNowSec, qint64 iNowNsec);

// For tests: a window of iSeconds instead of the system's (negative: nothing
// settles), and a clock that stands at the time given.
void setWindowForTests(qint64 iSeconds);
void stopClockForTests(qint64 iSec, qint64 iNsec);
// Back to the system's window and the running clock.
void resetForTests();

// The system's window in nanoseconds, or -1 where no change settles. One per platform.
qint64 systemWindow();

}

/*
 * Moves the count to the 1970 epoch, then divides it rounding down.
 */
#include "engine/sys/WindowsTime.h"

void WindowsTime::split(qint64 iTicks, qint64* pSec, qint64* pNsec)
{
    const qint64 sinceEpoch = iTicks - 116444736000000000LL;
    qint64 seconds = sinceEpoch / 10000000;
    qint64 rest = sinceEpoch % 10000000;
    // One tick before 1970 gives -1 s and 999999900 ns.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    *pSec = seconds;
    *pNsec = rest * 100;
}

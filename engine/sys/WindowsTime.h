#pragma once

#include <QtGlobal>

// Windows counts file times in 100 ns steps from 1601-01-01 (FILETIME).
namespace WindowsTime {

// The count as seconds and nanoseconds from 1970-01-01; the seconds are
// rounded down, so that times before 1970 keep a positive remainder.
void split(qint64 iTicks, qint64* pSec, qint64* pNsec);

}

#include "engine/sys/OpenFileLimit.h"

// The search opens Win32 handles, which have no small per-process limit like
// the C runtime's descriptor table; only a sane bound is kept.
namespace OpenFileLimit {

void raiseToHardLimit()
{
}

int available()
{
    return Tuning::WindowsHandles;
}

}

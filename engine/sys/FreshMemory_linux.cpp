#include "engine/sys/FreshMemory.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

void FreshMemory::mapForWriting(char* pStart, qint64 iLength)
{
    static const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (iLength <= 0)
        return;
    // Whole pages that hold a byte of the range, and so lie in the buffer's
    // mapping; mapping a page in leaves what it holds as it is.
    const auto start = reinterpret_cast<std::uintptr_t>(pStart) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(pStart) + static_cast<std::uintptr_t>(iLength) + pageSize - 1)
        & ~(pageSize - 1);
    // A page or two fault as cheaply as the call costs.
    if (end - start <= 2 * pageSize)
        return;
    // Older kernels refuse the advice; the pages then fault as they are written.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

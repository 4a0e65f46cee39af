#include "engine/FreedMemory.h"

#include <cstddef>

#include <malloc.h>

// jemalloc's control call, present only when the program is linked with it.
extern "C" int mallctl(const char* name, void* oldValue, size_t* oldLength, void* newValue, size_t newLength)
    __attribute__((weak));

void FreedMemory::giveBack()
{
    if (mallctl) {
        // Every arena, as jemalloc numbers "all" (MALLCTL_ARENAS_ALL).
        mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
        return;
    }
    malloc_trim(0);
}

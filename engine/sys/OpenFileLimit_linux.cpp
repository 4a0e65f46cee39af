/*
 * Works out how many more descriptors the process may open: the soft limit, less those already
 * open and a fixed reserve.
 */
#include "engine/sys/OpenFileLimit.h"

#include <algorithm>
#include <climits>

#include <dirent.h>
#include <sys/resource.h>

namespace {
constexpr int kReserve = Tuning::ReservedDescriptors;

int openDescriptorCount()
{
    // The count runs a little high, as it includes the entries "." and ".." and the descriptor
    // opendir itself holds.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return kReserve;
    int count = 0;
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}
}

namespace OpenFileLimit {

void raiseToHardLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

int available()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 256;
    // Capped before the cast, since an rlim_t may not fit into an int.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT_MAX / 2))
        return INT_MAX / 2;
    const int soft = static_cast<int>(limit.rlim_cur);
    return std::max(0, soft - openDescriptorCount() - kReserve);
}

}

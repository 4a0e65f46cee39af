/*
 * Reads two files in step, a block at a time, and ends at the first read error, the first
 * difference or their common end.
 */
#include "actions/SameBytes.h"

#include <cstring>
#include <vector>

FileOutcome SameBytes::compare(const Reader& readFile, const Reader& readKept, bool* pOtherKeptCopy)
{
    // Large enough that the reads, not the calls, take the time.
    constexpr qint64 block = 1024 * 1024;
    std::vector<char> buffer(2 * block);
    char* fileBytes = buffer.data();
    char* keptBytes = fileBytes + block;
    for (;;) {
        const qint64 got = readFile(fileBytes, block);
        if (got < 0) {
            *pOtherKeptCopy = false;
            return FileOutcome::Failed;
        }
        const qint64 kept = readKept(keptBytes, block);
        if (kept < 0)
            return FileOutcome::Failed;
        // A short read means that file has ended, so unequal counts are a difference; testing them
        // first keeps memcmp within bytes both reads filled.
        if (got != kept || std::memcmp(fileBytes, keptBytes, static_cast<size_t>(got)) != 0)
            return FileOutcome::ContentDiffers;
        if (got == 0)
            return FileOutcome::Done;
    }
}

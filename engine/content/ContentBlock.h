#pragma once

#include <QtGlobal>

// The sizes in which contents are read and compared, shared by the walk, the
// head pass, the block readers and the comparison.
namespace ContentBlock {
// The first block is small so that files differing near their start cost
// little; files up to this size are read whole by the head pass.
constexpr int Size = 4096;
// Later blocks grow up to this size.
constexpr int MaxSize = 256 * 1024;
}

// Bytes of a small file read whole earlier, when it was checked to be the file
// the scan saw; none when data is null. Whoever holds them keeps them alive
// until the comparison that reads them is done.
struct HeldBytes
{
    const char* data = nullptr;
    qint64 size = 0;
};

#pragma once

#include <QtGlobal>

#include "engine/Tuning.h"

// The sizes in which contents are read and compared, shared by the walk, the
// head pass, the block readers and the comparison.
namespace ContentBlock {
constexpr int Size = Tuning::FirstBlockBytes;
constexpr int MaxSize = Tuning::MaxBlockBytes;
}

// Bytes of a small file read whole earlier, when it was checked to be the file
// the scan saw; none when data is null. Whoever holds them keeps them alive
// until the comparison that reads them is done.
struct HeldBytes
{
    const char* data = nullptr;
    qint64 size = 0;
};

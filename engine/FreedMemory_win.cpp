#include "engine/FreedMemory.h"

void FreedMemory::giveBack()
{
    // The Windows heap returns large blocks by itself.
}

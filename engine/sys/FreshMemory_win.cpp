#include "engine/sys/FreshMemory.h"

void FreshMemory::mapForWriting(char* pStart, qint64 iLength)
{
    // The Windows heap commits its pages itself; they fault as they are written.
    Q_UNUSED(pStart);
    Q_UNUSED(iLength);
}

#pragma once

#include <QtGlobal>

// Memory about to be written for the first time.
namespace FreshMemory {

// Maps in the pages of a range that is about to be written, with one call,
// so that the writes do not stop at each page for the system to map it. On
// a virtual machine each such stop is costly, and the contents gathered for
// the MD5 lanes would take one for every 4 KB. Best effort: where the system
// cannot, the pages are mapped as they are written.
void mapForWriting(char* pStart, qint64 iLength);

}

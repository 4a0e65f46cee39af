#pragma once

#include <functional>

#include <QtGlobal>

#include "actions/FileOperation.h"

// Two files read side by side to their ends, for a removal that must show
// that its file holds the bytes of the copy the user kept.
namespace SameBytes {

// Fills the buffer from where the last read of its file ended, unless the
// file ends first; the bytes read, or -1 on a read error.
using Reader = std::function<qint64(char* pBuffer, qint64 iSize)>;

// Done when the bytes are the same, ContentDiffers when they are not, and
// Failed when either file cannot be read to its end; *pOtherKeptCopy is
// cleared when it was the removed file, which no other kept copy helps.
FileOutcome compare(const Reader& readFile, const Reader& readKept, bool* pOtherKeptCopy);

}

#pragma once

#include <QByteArray>

#include "engine/scan/FileIdentity.h"

// What the content pass found of a file that has a twin, besides its row and
// its digest, which go into ResultFile: the class of files with its bytes,
// the stamp the scan saw (with whether the digest cache vouched for its bytes)
// and the bytes of its path where its texts show a decoded form. It travels
// from the comparison to the file's record.
struct SurvivorFacts
{
    // Files with the same number in one comparison have the same bytes.
    int contentClass = -1;
    FileStamp stamp;
    QByteArray pathBytes;
};

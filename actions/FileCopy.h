#pragma once

#include <QByteArray>

#include "actions/FileOperation.h"

// Copies the regular file open for reading as iSourceFd, from its start
// whatever the descriptor's offset, into a new file at the path target, as mv
// does across file systems. An existing name is never replaced (NameTaken); a
// file the target's file system has no room for is refused before anything is
// written (NoRoom). The copy keeps the access and modification times to the
// nanosecond and the permissions, and the owner, group and extended
// attributes (ACLs included) where the process may set them and the target
// keeps them; losing those is not a failure. Done means the copy is whole and
// on disk; any other outcome (NoRoom, Failed) leaves no file at target.
FileOutcome copyOpenFile(int iSourceFd, const QByteArray& target);

#pragma once

#include <QString>

#include "actions/FileOperation.h"

// By path, for Windows; on Linux the actions move and copy through the handle
// of the folder the search recorded (FileOperation_linux.cpp, FileCopy.h).

// Moves a file without ever replacing another and without ever losing it:
// within one file system it is renamed; across file systems it is copied with
// its times, permissions and, where they can be kept, owner and attributes,
// the copy is put on disk, and only then is the source removed. A move that
// fails leaves the source as it was. A symbolic link is moved as a link that
// still leads to the same file, whatever folder it lands in.
// Done, NameTaken, NoRoom (turned away before anything was written, or the
// target filled up) or Failed; every outcome but Done leaves nothing at the
// target.
FileOutcome moveFile(const QString& strSource, const QString& strTarget);

// Copies a file, a link followed, under a new name that it never takes from
// another file, keeping its modification time and, where the system keeps
// them, what a move across file systems keeps. The same outcomes as moveFile;
// the source is never touched.
FileOutcome copyFile(const QString& strSource, const QString& strTarget);

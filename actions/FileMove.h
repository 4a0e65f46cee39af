#pragma once

#include <QString>

// Moves a file without ever replacing another and without ever losing it:
// within one file system it is renamed; across file systems it is copied,
// the copy is checked, and only then is the source removed. A move that
// fails leaves the source as it was. A symbolic link is moved as a link that
// still leads to the same file, whatever folder it lands in.
bool moveFile(const QString& strSource, const QString& strTarget);

#pragma once

#include <QByteArray>

// Paths longer than the system takes in one call (PATH_MAX, 4096 bytes on
// Linux) are reached a part at a time, each part opened relative to the folder
// before it, so that no folder below a listed one is out of reach.
namespace LongPath {

// Opens the folder the path names, links followed as open() follows them, with
// O_RDONLY | O_DIRECTORY | O_CLOEXEC; -1 with errno set when it cannot.
int openFolder(const QByteArray& path);

// Opens the entry the path names with the given flags, its folder reached as
// openFolder reaches it; -1 with errno set when it cannot.
int openEntry(const QByteArray& path, int iFlags);

}

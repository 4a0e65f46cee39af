#pragma once

#include <stdexcept>

// A search that cannot go on because no more files may be open at once:
// even one file at a time could not be opened. It ends the search with a
// failure, since a file left out for it would change the groups.
class OpenFileShortage : public std::runtime_error
{
public:
    OpenFileShortage()
        : std::runtime_error("too many open files")
    {
    }
};

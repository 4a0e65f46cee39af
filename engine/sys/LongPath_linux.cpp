/*
 * Opens folders and entries whose paths may exceed what one system call takes. A short path goes
 * straight to open(); a longer one is walked by openFolder in runs of whole names, each opened
 * relative to the descriptor before it. openEntry lets openFolder reach the parent, then opens the
 * last name in it.
 */
#include "engine/sys/LongPath.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Each part stays well inside PATH_MAX; a name is never longer than NAME_MAX.
constexpr int kMaxPart = PATH_MAX - 256;
}

int LongPath::openFolder(const QByteArray& path)
{
    if (path.size() < PATH_MAX)
        return ::open(path.constData(), kFolderFlags);
    int folder = AT_FDCWD;
    int start = 0;
    while (start < path.size()) {
        // The longest run of whole names that fits into one call.
        int end = path.size();
        // With a limit of 3840 bytes, a 5000-byte path whose last usable slash is at 3800 gives
        // bytes 0 to 3799 first, then the rest from 3801.
        if (end - start > kMaxPart) {
            end = path.lastIndexOf('/', start + kMaxPart);
            if (end <= start) {
                if (folder != AT_FDCWD)
                    ::close(folder);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        // The root's separator belongs to the first part.
        const QByteArray part = path.mid(start, qMax(end - start, 1));
        const int next = ::openat(folder, part.constData(), kFolderFlags);
        const int saved = errno;
        if (folder != AT_FDCWD)
            ::close(folder);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        folder = next;
        start = end + 1;
        // A part that began with a slash would be absolute, and openat would ignore the folder
        // reached so far.
        while (start < path.size() && path.at(start) == '/')
            ++start;
    }
    return folder;
}

int LongPath::openEntry(const QByteArray& path, int iFlags)
{
    if (path.size() < PATH_MAX)
        return ::open(path.constData(), iFlags);
    const int slash = path.lastIndexOf('/');
    const int folder = openFolder(path.left(qMax(slash, 1)));
    if (folder < 0)
        return -1;
    const int fd = ::openat(folder, path.constData() + slash + 1, iFlags);
    const int saved = errno;
    ::close(folder);
    errno = saved;
    return fd;
}

#include "actions/Trash.h"

#include "engine/CFileInfo.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <gio/gio.h>

bool Trash::moveToTrash(const CFileInfo& info)
{
    // GIO's trash is the freedesktop one the desktop itself uses: it makes the
    // home trash when missing, writes the original path %-encoded, refuses a
    // shared trash folder another user owns, and fails at once on a name too
    // long for the trash's info file or a path longer than the system takes.
    GFile* file = g_file_new_for_path(info.pathBytes().constData());
    GError* error = nullptr;
    const bool trashed = g_file_trash(file, nullptr, &error) != FALSE;
    if (error)
        g_error_free(error);
    g_object_unref(file);
    return trashed;
}

#pragma once

#include <QString>

// The form in which Windows takes a path of any length: "\\?\" before a
// drive path, "\\?\UNC\" before a share's. That prefix also turns off the
// system's own clean-up of the path, so the clean-up is done here: "/" becomes
// "\", a relative path is taken from the folder given, "." and ".." are
// resolved as text, and doubled or trailing separators go. A path that
// already carries "\\?\" or "\\.\" is left as it is. Plain text work, so that
// it reads the same on every system; only Win32 calls ever see its result,
// never a record, a shown path nor anything handed to another program.
namespace WinPath {

// strFolder is absolute, as QDir::currentPath gives it; an empty path gives an empty one.
QString extended(const QString& strPath, const QString& strFolder);
// The same from the working folder, for a Win32 call.
QString forSystem(const QString& strPath);

}

/*
 * Makes hard links and sets modification times through the Windows API, giving it native UTF-16
 * paths and returning false on failure.
 */
#include "TestSupport.h"

#include <windows.h>

namespace {
// Borrows the string's own buffer, so callers keep the string in a named local until the system
// call returns.
const wchar_t* nativeName(const QString& strNative)
{
    return reinterpret_cast<const wchar_t*>(strNative.utf16());
}
}

bool TestSupport::makeHardLink(const QString& existing, const QString& newName)
{
    const QString from = QDir::toNativeSeparators(existing);
    const QString to = QDir::toNativeSeparators(newName);
    // The system call takes the new name first, then the existing file.
    return CreateHardLinkW(nativeName(to), nativeName(from), nullptr) != 0;
}

bool TestSupport::setWriteTime(const QString& path, qint64 iSec, qint32 iNsec)
{
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE file = CreateFileW(nativeName(native), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // FILETIME counts 100 ns steps from 1601-01-01.
    const quint64 ticks =
        static_cast<quint64>(iSec + Q_INT64_C(11644473600)) * 10000000u + static_cast<quint64>(iNsec / 100);
    // Low half first; iSec 0 with iNsec 199 gives 116444736000000001 ticks, the odd 99 ns dropped.
    const FILETIME time {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool set = SetFileTime(file, nullptr, nullptr, &time) != 0;
    CloseHandle(file);
    return set;
}

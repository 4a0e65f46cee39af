/*
 * Win32 side of the cache file's checks, done on handles to the directory entry itself, so that a
 * link is seen as a link. The claim creates or inspects the file and hands out its volume serial
 * number and file index. The later ownership check opens the name afresh and compares against
 * those numbers, so it needs an identity that a successful claim filled in.
 */
#include "engine/DigestFile.h"

#include <vector>

#include <windows.h>

#include <QDir>
#include <QFileInfo>

namespace {
const wchar_t* wide(const QString& strText)
{
    // Borrowed from the string: the pointer holds only while strText lives unchanged. A temporary
    // argument lasts until the end of the full call expression.
    return reinterpret_cast<const wchar_t*>(strText.utf16());
}

// Whether the volume that holds the path is a network share, where SQLite's
// write-ahead log is unsafe.
bool onNetworkShare(const QString& strNative)
{
    // Room for a trailing backslash and the terminating null: a path of 20 characters gets 22.
    std::vector<wchar_t> volume(static_cast<size_t>(strNative.size()) + 2);
    if (!GetVolumePathNameW(wide(strNative), volume.data(), static_cast<DWORD>(volume.size())))
        return strNative.startsWith(QLatin1String("\\\\"));
    return GetDriveTypeW(volume.data()) == DRIVE_REMOTE;
}
}

DigestFile::Claim DigestFile::claim(const QString& strFile, Identity* pIdentity, bool* pOnNetworkShare)
{
    const QString native = QDir::toNativeSeparators(QFileInfo(strFile).absoluteFilePath());
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Claim outcome = Claim::Created;
    // The entry itself, never what a reparse point leads to.
    HANDLE handle = CreateFileW(wide(native), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        outcome = Claim::Existing;
        // Asking for attributes alone avoids sharing conflicts with a program that has the file
        // open. Without backup semantics a folder could not be opened here and would not reach the
        // attribute check below.
        handle = CreateFileW(wide(native), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED && QFileInfo(strFile).isDir() ? Claim::NotOwnFile
                                                                                    : Claim::Failed;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool read = GetFileInformationByHandle(handle, &info) != 0;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (!read)
        return Claim::Failed;
    // A second hard link makes the count 2, and the file is refused.
    if (type != FILE_TYPE_DISK || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        || info.nNumberOfLinks != 1)
        return Claim::NotOwnFile;
    pIdentity->device = info.dwVolumeSerialNumber;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
    // give 0x100000002.
    pIdentity->index = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    *pOnNetworkShare = onNetworkShare(native);
    return outcome;
}

bool DigestFile::stillOwn(const QString& strFile, const Identity& identity)
{
    const QString native = QDir::toNativeSeparators(QFileInfo(strFile).absoluteFilePath());
    HANDLE handle = CreateFileW(wide(native), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool read = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    // The index must be put together exactly as in claim, or an unchanged file would no longer
    // match.
    return read && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        && info.nNumberOfLinks == 1 && info.dwVolumeSerialNumber == identity.device
        && ((static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == identity.index;
}

bool DigestFile::replace(const QString& strFrom, const QString& strTo)
{
    // With no flag to allow copying, a move to another volume fails and returns false.
    return MoveFileExW(wide(QDir::toNativeSeparators(strFrom)), wide(QDir::toNativeSeparators(strTo)),
                       MOVEFILE_REPLACE_EXISTING)
        != 0;
}

QByteArray DigestFile::sqliteName(const QString& strFile)
{
    // SQLite takes UTF-8 on Windows and converts to the wide form itself.
    return strFile.toUtf8();
}

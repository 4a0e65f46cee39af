/*
 * Asks Win32 about an entry by path or by open handle. The path functions turn the path into its
 * system form first; informationOf and isLink open a handle through openForAttributes and close it
 * before they return. stateOf works on a handle its caller keeps and fills a FileState from
 * several queries.
 */
#include "engine/sys/WinFile.h"

#include <cstring>

#include "engine/sys/WinPath.h"
#include "engine/sys/WindowsTime.h"

HANDLE WinFile::openForAttributes(const QString& strPath, Links links, DWORD iAccess)
{
    // CreateFileW opens a folder only with this flag.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::Open)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // The converted path is a temporary that lives until the whole call is done, so the pointer
    // from wide stays valid for it.
    return CreateFileW(wide(WinPath::forSystem(strPath)), FILE_READ_ATTRIBUTES | iAccess,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool WinFile::informationOf(const QString& strPath, Links links, BY_HANDLE_FILE_INFORMATION* pInfo)
{
    const HANDLE handle = openForAttributes(strPath, links);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(handle, pInfo) != 0;
    CloseHandle(handle);
    return ok;
}

DWORD WinFile::attributesOf(const QString& strPath)
{
    return GetFileAttributesW(wide(WinPath::forSystem(strPath)));
}

bool WinFile::isLink(const QString& strPath)
{
    const DWORD attributes = attributesOf(strPath);
    // Most entries carry no reparse point and are answered here without being opened; only the tag
    // tells a link from other reparse points.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    const HANDLE handle = openForAttributes(strPath, Links::Open);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag {};
    const bool ok = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) != 0;
    CloseHandle(handle);
    return ok && isLinkTag(tag.FileAttributes, tag.ReparseTag);
}

quint64 WinFile::joined(DWORD iHigh, DWORD iLow)
{
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 2
    // give 4294967298.
    return (static_cast<quint64>(iHigh) << 32) | iLow;
}

// Everything is gathered in a local state, so pState is left untouched on failure.
bool WinFile::stateOf(HANDLE handle, FileState* pState)
{
    FILE_BASIC_INFO basic {};
    FILE_STANDARD_INFO standard {};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
        || !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)
        || standard.Directory || GetFileType(handle) != FILE_TYPE_DISK)
        return false;

    FileState state;
    FILE_ID_INFO id {};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        static_assert(sizeof(id.FileId.Identifier) == 2 * sizeof(quint64), "a file id is 128 bits");
        state.fileSystem = id.VolumeSerialNumber;
        std::memcpy(&state.index, id.FileId.Identifier, sizeof state.index);
        std::memcpy(&state.indexHigh, id.FileId.Identifier + sizeof state.index, sizeof state.indexHigh);
    } else {
        // Before Windows 8: the 32-bit serial number and the 64-bit file index.
        BY_HANDLE_FILE_INFORMATION info {};
        if (!GetFileInformationByHandle(handle, &info))
            return false;
        state.fileSystem = info.dwVolumeSerialNumber;
        // indexHigh stays 0 here, so a state taken this way matches only others whose upper half
        // is 0.
        state.index = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    state.size = standard.EndOfFile.QuadPart;
    WindowsTime::split(basic.LastWriteTime.QuadPart, &state.mtimeSec, &state.mtimeNsec);
    WindowsTime::split(basic.ChangeTime.QuadPart, &state.ctimeSec, &state.ctimeNsec);
    WindowsTime::split(basic.CreationTime.QuadPart, &state.btimeSec, &state.btimeNsec);
    *pState = state;
    return true;
}

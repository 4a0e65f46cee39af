#include "engine/sys/WinFile.h"

#include "engine/sys/WinPath.h"

HANDLE WinFile::openForAttributes(const QString& strPath, Links links, DWORD iAccess)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::Open)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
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
    return (static_cast<quint64>(iHigh) << 32) | iLow;
}

#pragma once

#include <windows.h>

#include <QString>

#include "engine/sys/FileState.h"

// What Win32 tells of one entry, reached by its extended path (WinPath), so
// that no path is too long for it. Windows code only.
namespace WinFile {

// The text as Win32 calls take it; valid while the text lives.
inline const wchar_t* wide(const QString& strText)
{
    return reinterpret_cast<const wchar_t*>(strText.utf16());
}

enum class Links { Follow, Open };

// Opens the file or folder for its attributes only (and iAccess besides),
// neither reading nor locking it; Open gives the entry itself even where it
// is a link.
HANDLE openForAttributes(const QString& strPath, Links links, DWORD iAccess = 0);

// The entry's information, links followed or not; false when it cannot be opened.
bool informationOf(const QString& strPath, Links links, BY_HANDLE_FILE_INFORMATION* pInfo);

// Whether attributes and reparse tag show a link of the file system: a
// symbolic link or a junction, which stand for another entry. Other reparse
// points (deduplicated or cloud files) are the files themselves, and a shell
// shortcut (.lnk) is an ordinary file.
inline bool isLinkTag(DWORD iAttributes, DWORD iTag)
{
    return (iAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(iTag);
}

// The entry's own attributes, links not followed; INVALID_FILE_ATTRIBUTES when it does not exist.
DWORD attributesOf(const QString& strPath);

// Whether the entry the path names is a link of the file system (isLinkTag).
bool isLink(const QString& strPath);

quint64 joined(DWORD iHigh, DWORD iLow);

// Which file is open on the handle and its state; false when the handle is
// not a regular file on a disk or its information cannot be read.
bool stateOf(HANDLE handle, FileState* pState);

}

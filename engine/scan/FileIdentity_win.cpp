/*
 * Answers the identity questions on Windows from handle information: volume serial number and file
 * index take the place of device and inode. Entry names pass through nameKey in both entryOf and
 * recordedEntry, so the two stay comparable. targetEntryOf lets the system resolve the links and
 * then hands the final path to entryOf, which looks up its folder.
 */
#include "engine/scan/FileIdentity.h"

#include <vector>

#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include "engine/sys/WinFile.h"
#include "engine/sys/WindowsTime.h"

using WinFile::joined;

bool FileIdentity::statRegular(const QString& strPath, FileStamp* pStamp)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!WinFile::informationOf(strPath, WinFile::Links::Follow, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // FILETIME counts 100 ns steps from 1601-01-01.
    const qint64 ticks = static_cast<qint64>(joined(info.ftLastWriteTime.dwHighDateTime,
                                                    info.ftLastWriteTime.dwLowDateTime));
    pStamp->size = static_cast<qint64>(joined(info.nFileSizeHigh, info.nFileSizeLow));
    // split writes a 64-bit count but the stamp's field has 32 bits, hence the detour. listFolder
    // splits its times the same way, so sameState can compare both stamps.
    qint64 nsec = 0;
    WindowsTime::split(ticks, &pStamp->mtimeSec, &nsec);
    pStamp->mtimeNsec = static_cast<qint32>(nsec);
    pStamp->device = info.dwVolumeSerialNumber;
    pStamp->index = joined(info.nFileIndexHigh, info.nFileIndexLow);
    return true;
}

bool FileIdentity::statFolder(const QString& strPath, FileStamp* pStamp)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!WinFile::informationOf(strPath, WinFile::Links::Follow, &info)
        || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    pStamp->device = info.dwVolumeSerialNumber;
    pStamp->index = joined(info.nFileIndexHigh, info.nFileIndexLow);
    return true;
}

namespace {
// Names in one folder differ by more than letter case on Windows.
QByteArray nameKey(const QString& strName)
{
    // "Readme.TXT" and "readme.txt" both become "readme.txt", so paths typed in different case
    // give equal entries.
    return strName.toLower().toUtf8();
}
}

EntryId FileIdentity::entryOf(const QString& strPath)
{
    const QFileInfo file(strPath);
    BY_HANDLE_FILE_INFORMATION folder {};
    // The folder is opened with links followed, while the last component is only taken as text and
    // never opened.
    if (file.fileName().isEmpty() || !WinFile::informationOf(file.path(), WinFile::Links::Follow, &folder)
        || !(folder.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return EntryId();
    EntryId id;
    id.folderDevice = folder.dwVolumeSerialNumber;
    id.folderIndex = joined(folder.nFileIndexHigh, folder.nFileIndexLow);
    id.name = nameKey(file.fileName());
    return id;
}

EntryId FileIdentity::recordedEntry(const FileStamp& stamp, const QString& strName)
{
    EntryId id;
    id.folderDevice = stamp.folderDevice;
    id.folderIndex = stamp.folderIndex;
    id.name = nameKey(strName);
    return id;
}

bool FileIdentity::hasOtherNames(const QString& strPath)
{
    // The entry itself, not what a reparse point leads to.
    BY_HANDLE_FILE_INFORMATION info {};
    // A path that cannot be opened also gives false, the same answer as a file with a single name.
    return WinFile::informationOf(strPath, WinFile::Links::Open, &info)
        && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        && info.nNumberOfLinks > 1;
}

bool FileIdentity::isLink(const QString& strPath)
{
    return WinFile::isLink(strPath);
}

// The system names the final entry itself: Qt would take a shell shortcut
// for a link and name its target instead.
EntryId FileIdentity::targetEntryOf(const QString& strPath)
{
    const HANDLE handle = WinFile::openForAttributes(strPath, WinFile::Links::Follow);
    if (handle == INVALID_HANDLE_VALUE)
        return EntryId();
    std::vector<wchar_t> name(1024);
    DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    // On success the length excludes the terminating null; when the buffer is too small it is the
    // size needed, null included. A path of 1500 characters returns 1501, the buffer grows to
    // 1502, and the second call returns 1500.
    if (length >= name.size()) {
        name.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(handle);
    // Zero is a failed call. A length that still does not fit means the path grew between the two
    // calls, and the buffer holds no usable name.
    if (length == 0 || length >= name.size())
        return EntryId();
    // "\\?\C:\..." or "\\?\UNC\server\share\...": the folder is reached the same way.
    return entryOf(QDir::fromNativeSeparators(QString::fromWCharArray(name.data(), static_cast<int>(length))));
}

EntryId FileIdentity::targetEntryOf(const QByteArray& path)
{
    // The walk carries Windows paths as UTF-8, so decoding them gives the text the other overload
    // expects.
    return targetEntryOf(QString::fromUtf8(path));
}

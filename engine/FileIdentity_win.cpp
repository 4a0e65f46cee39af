/*
 * Answers the identity questions on Windows by opening each path for its attributes and reading
 * its BY_HANDLE_FILE_INFORMATION. The volume serial number serves as the device and the 64-bit
 * file index as the inode. The stat functions and entryOf go through informationOf, which follows
 * links; hasOtherNames opens the path itself, because it must see the link and not its target.
 */
#include "engine/FileIdentity.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include "engine/WindowsTime.h"

namespace {
// Opens a file or folder for its attributes only; links are followed.
HANDLE openForAttributes(const QString& strPath)
{
    const QString native = QDir::toNativeSeparators(strPath);
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; without it statFolder and
    // entryOf would fail for every folder.
    return CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool informationOf(const QString& strPath, BY_HANDLE_FILE_INFORMATION* pInfo)
{
    HANDLE handle = openForAttributes(strPath);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(handle, pInfo) != 0;
    CloseHandle(handle);
    return ok;
}

quint64 joined(DWORD high, DWORD low)
{
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967296 + 5 = 4294967301.
    return (static_cast<quint64>(high) << 32) | low;
}
}

bool FileIdentity::statRegular(const QString& strPath, FileStamp* pStamp)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!informationOf(strPath, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // FILETIME counts 100 ns steps from 1601-01-01.
    const qint64 ticks = static_cast<qint64>(joined(info.ftLastWriteTime.dwHighDateTime,
                                                    info.ftLastWriteTime.dwLowDateTime));
    pStamp->size = static_cast<qint64>(joined(info.nFileSizeHigh, info.nFileSizeLow));
    qint64 nsec = 0;
    // split writes a 64-bit count but the stamp holds 32 bits, hence the detour through nsec;
    // nanoseconds within one second stay below 1000000000 and fit.
    WindowsTime::split(ticks, &pStamp->mtimeSec, &nsec);
    pStamp->mtimeNsec = static_cast<qint32>(nsec);
    pStamp->device = info.dwVolumeSerialNumber;
    pStamp->index = joined(info.nFileIndexHigh, info.nFileIndexLow);
    return true;
}

bool FileIdentity::statFolder(const QString& strPath, FileStamp* pStamp)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!informationOf(strPath, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    pStamp->device = info.dwVolumeSerialNumber;
    pStamp->index = joined(info.nFileIndexHigh, info.nFileIndexLow);
    return true;
}

namespace {
// Names in one folder differ by more than letter case on Windows.
QByteArray nameKey(const QString& strName)
{
    // Report.TXT and report.txt give the same key. entryOf and recordedEntry must both use it, or
    // an entry would not match its own record.
    return strName.toLower().toUtf8();
}
}

EntryId FileIdentity::entryOf(const QString& strPath)
{
    const QFileInfo file(strPath);
    BY_HANDLE_FILE_INFORMATION folder {};
    // A drive root such as C:/ has no file name and gives an invalid entry. The folder is opened
    // with links followed, so an entry reached through a linked folder keeps one identity.
    if (file.fileName().isEmpty() || !informationOf(file.path(), &folder)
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
    const QString native = QDir::toNativeSeparators(strPath);
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    // A link shows its own reparse attribute here and is refused, whatever its target. A file with
    // two hard links counts 2 and gives true; one that cannot be opened or read gives false.
    return ok && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        && info.nNumberOfLinks > 1;
}

EntryId FileIdentity::targetEntryOf(const QByteArray& path)
{
    return targetEntryOf(QString::fromUtf8(path));
}

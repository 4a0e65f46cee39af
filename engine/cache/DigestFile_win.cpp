#include "engine/cache/DigestFile.h"

#include <vector>

#include <windows.h>
#include <aclapi.h>

#include <QFileInfo>

#include "engine/sys/WinFile.h"
#include "engine/sys/WinPath.h"

using WinFile::wide;

namespace {

// Whether the volume that holds the path is a network share, where SQLite's
// write-ahead log is unsafe. The path is in its extended form.
bool onNetworkShare(const QString& strExtended)
{
    std::vector<wchar_t> volume(static_cast<size_t>(strExtended.size()) + 2);
    if (!GetVolumePathNameW(wide(strExtended), volume.data(), static_cast<DWORD>(volume.size())))
        return strExtended.startsWith(QLatin1String("\\\\?\\UNC\\"));
    // GetDriveType takes no extended form.
    QString root = QString::fromWCharArray(volume.data());
    if (root.startsWith(QLatin1String("\\\\?\\UNC\\")))
        root = QLatin1String("\\\\") + root.mid(8);
    else if (root.startsWith(QLatin1String("\\\\?\\")))
        root = root.mid(4);
    return GetDriveTypeW(wide(root)) == DRIVE_REMOTE;
}

// Whether the token's user (TokenUser) or default owner of new objects (TokenOwner) is the SID.
bool tokenSidIs(HANDLE token, TOKEN_INFORMATION_CLASS kind, PSID sid)
{
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0)
        return false;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, kind, buffer.data(), size, &size))
        return false;
    const PSID tokenSid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                            : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    return EqualSid(tokenSid, sid) != 0;
}

// Whether the user this process runs as owns the file: another user's file
// could say which files are equal. A file this process creates is owned by
// the token's default owner, for an elevated administrator the
// Administrators group rather than the user, so that counts as ours too.
bool ownedByUs(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor)
        != ERROR_SUCCESS)
        return false;
    bool ours = false;
    HANDLE token = nullptr;
    if (owner && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        ours = tokenSidIs(token, TokenUser, owner) || tokenSidIs(token, TokenOwner, owner);
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return ours;
}

// A regular file of ours with no other name; the handle needs READ_CONTROL.
bool ours(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info)
{
    return GetFileType(handle) == FILE_TYPE_DISK
        && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        && info.nNumberOfLinks == 1 && ownedByUs(handle);
}

// The entry itself, never what a reparse point leads to, for a look at it.
HANDLE openToLookAt(const QString& strNative)
{
    return CreateFileW(wide(strNative), FILE_READ_ATTRIBUTES | READ_CONTROL,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

enum class Journals { Ours, NotOurs, Unreadable };

// Whether each journal file SQLite would open beside the cache is missing or
// ours; a reparse point there disqualifies, whatever it leads to.
Journals journalFiles(const QString& strNative)
{
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        HANDLE handle = openToLookAt(strNative + QLatin1String(suffix));
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND)
                continue;
            return Journals::Unreadable;
        }
        BY_HANDLE_FILE_INFORMATION info {};
        const bool fine = GetFileInformationByHandle(handle, &info) != 0 && ours(handle, info);
        CloseHandle(handle);
        if (!fine)
            return Journals::NotOurs;
    }
    return Journals::Ours;
}
}

DigestFile::Claim DigestFile::claim(const QString& strFile, Identity* pIdentity, bool* pOnNetworkShare,
                                    QByteArray* pHeader)
{
    const QString native = WinPath::forSystem(strFile);
    // Before the file is created: a journal file planted ahead of it would be replayed into it.
    switch (journalFiles(native)) {
    case Journals::Ours:
        break;
    case Journals::NotOurs:
        return Claim::NotOwnFile;
    case Journals::Unreadable:
        return Claim::Failed;
    }
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Claim outcome = Claim::Created;
    // The entry itself, never what a reparse point leads to.
    HANDLE handle = CreateFileW(wide(native), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        outcome = Claim::Existing;
        handle = CreateFileW(wide(native), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED && QFileInfo(strFile).isDir() ? Claim::NotOwnFile
                                                                                    : Claim::Failed;
    BY_HANDLE_FILE_INFORMATION info {};
    bool read = GetFileInformationByHandle(handle, &info) != 0;
    const bool fine = read && ours(handle, info);
    pHeader->clear();
    if (fine && (info.nFileSizeHigh != 0 || info.nFileSizeLow != 0)) {
        char bytes[HeaderBytes];
        DWORD got = 0;
        read = ReadFile(handle, bytes, sizeof bytes, &got, nullptr) != 0;
        if (read)
            *pHeader = QByteArray(bytes, static_cast<int>(got));
    }
    CloseHandle(handle);
    if (!read)
        return Claim::Failed;
    if (!fine)
        return Claim::NotOwnFile;
    pIdentity->device = info.dwVolumeSerialNumber;
    pIdentity->index = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    *pOnNetworkShare = onNetworkShare(native);
    return outcome;
}

bool DigestFile::stillOwn(const QString& strFile, const Identity& identity)
{
    const QString native = WinPath::forSystem(strFile);
    HANDLE handle = openToLookAt(native);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool fine = GetFileInformationByHandle(handle, &info) != 0 && ours(handle, info);
    CloseHandle(handle);
    return fine && info.dwVolumeSerialNumber == identity.device
        && ((static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == identity.index
        && journalFiles(native) == Journals::Ours;
}

bool DigestFile::freeSpace(const QString& strFile, Space* pSpace)
{
    // A share's name is taken only with its trailing backslash.
    QString folder = WinPath::forSystem(QFileInfo(strFile).absolutePath());
    if (!folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('\\');
    ULARGE_INTEGER available {};
    ULARGE_INTEGER total {};
    if (!GetDiskFreeSpaceExW(wide(folder), &available, &total, nullptr))
        return false;
    pSpace->available = available.QuadPart;
    pSpace->total = total.QuadPart;
    return true;
}

bool DigestFile::replace(const QString& strFrom, const QString& strTo)
{
    return MoveFileExW(wide(WinPath::forSystem(strFrom)), wide(WinPath::forSystem(strTo)),
                       MOVEFILE_REPLACE_EXISTING)
        != 0;
}

QByteArray DigestFile::sqliteName(const QString& strFile)
{
    // SQLite takes UTF-8 on Windows and converts to the wide form itself; it
    // hands a path in the extended form to the system as it is.
    return WinPath::forSystem(strFile).toUtf8();
}

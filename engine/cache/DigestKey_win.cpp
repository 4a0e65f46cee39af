#include "engine/cache/DigestKey.h"

#include <cstring>

#include <windows.h>

#include "engine/sys/WinFile.h"
#include "engine/sys/WinPath.h"
#include "engine/sys/WindowsTime.h"

namespace {
bool readFields(HANDLE handle, DigestKey* pKey)
{
    FILE_BASIC_INFO basic {};
    FILE_STANDARD_INFO standard {};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
        || !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)
        || standard.Directory || GetFileType(handle) != FILE_TYPE_DISK)
        return false;

    DigestKey key;
    FILE_ID_INFO id {};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        static_assert(sizeof(id.FileId.Identifier) == 2 * sizeof(quint64), "a file id is 128 bits");
        key.fileSystem = id.VolumeSerialNumber;
        std::memcpy(&key.index, id.FileId.Identifier, sizeof key.index);
        std::memcpy(&key.indexHigh, id.FileId.Identifier + sizeof key.index, sizeof key.indexHigh);
    } else {
        // Before Windows 8: the 32-bit serial number and the 64-bit file index.
        BY_HANDLE_FILE_INFORMATION info {};
        if (!GetFileInformationByHandle(handle, &info))
            return false;
        key.fileSystem = info.dwVolumeSerialNumber;
        key.index = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    key.size = standard.EndOfFile.QuadPart;
    WindowsTime::split(basic.LastWriteTime.QuadPart, &key.mtimeSec, &key.mtimeNsec);
    WindowsTime::split(basic.ChangeTime.QuadPart, &key.ctimeSec, &key.ctimeNsec);
    WindowsTime::split(basic.CreationTime.QuadPart, &key.btimeSec, &key.btimeNsec);
    *pKey = key;
    return true;
}
}

bool DigestKey::readOpenFile(Handle handle, DigestKey* pKey)
{
    return readFields(reinterpret_cast<HANDLE>(handle), pKey);
}

bool DigestKey::ofOpenFile(Handle handle, DigestKey* pKey)
{
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    DigestKey key;
    if (!readFields(file, &key) || key.size == 0)
        return false;
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)
        || !stableFileSystem(QString::fromWCharArray(name)))
        return false;
    qint64 nowSec = 0;
    qint64 nowNsec = 0;
    SettleWindow::now(&nowSec, &nowNsec);
    if (!key.settledBy(nowSec, nowNsec))
        return false;
    *pKey = key;
    return true;
}

bool DigestKey::ofPath(const QByteArray& path, DigestKey* pKey)
{
    // Opened for its attributes alone, which neither reads nor locks it.
    const QString name = WinPath::forSystem(QString::fromUtf8(path));
    const HANDLE file = CreateFileW(WinFile::wide(name), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool found = ofOpenFile(reinterpret_cast<Handle>(file), pKey);
    CloseHandle(file);
    return found;
}

bool DigestKey::ofScan(const QByteArray&, const FileStamp&, const ChangeTimes&, DigestKey*)
{
    // The listing gives neither the volume serial number nor the file id: the name tells.
    return false;
}

bool DigestKey::stableFileSystem(const QString& strName)
{
    // NTFS keeps file ids and change times; FAT and exFAT have neither, and
    // network and virtual volumes report what something else says.
    return strName.compare(QLatin1String("NTFS"), Qt::CaseInsensitive) == 0;
}

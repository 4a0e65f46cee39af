#include "engine/cache/DigestKey.h"

#include <cstring>

#include <windows.h>

#include "engine/sys/WinFile.h"
#include "engine/sys/WinPath.h"

namespace {
bool readFields(HANDLE handle, DigestKey* pKey)
{
    return WinFile::stateOf(handle, pKey);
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

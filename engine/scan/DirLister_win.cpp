#include "engine/scan/DirLister.h"

#include <algorithm>
#include <vector>

#include <windows.h>

#include "engine/CFileInfo.h"
#include "engine/sys/WinFile.h"
#include "engine/sys/WindowsTime.h"
#include "engine/Tuning.h"

namespace {
// FILETIME counts 100 ns steps from 1601-01-01; 0 stands for a time the volume does not keep.
QString timeText(qint64 iTicks)
{
    if (iTicks == 0)
        return QString();
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    WindowsTime::split(iTicks, &seconds, &nanoseconds);
    return CFileInfo::timeText(seconds * 1000 + nanoseconds / 1000000);
}

struct Listed
{
    DirEntry entry;
    QString sortKey;
};

void setFileValues(DirEntry& entry, qint64 iSize, qint64 iCreation, qint64 iAccess, qint64 iWrite)
{
    entry.size = iSize;
    entry.creationTime = timeText(iCreation);
    entry.lastAccessTime = timeText(iAccess);
    entry.lastWriteTime = timeText(iWrite);
    entry.stamp.size = iSize;
    qint64 nanoseconds = 0;
    WindowsTime::split(iWrite, &entry.stamp.mtimeSec, &nanoseconds);
    entry.stamp.mtimeNsec = static_cast<qint32>(nanoseconds);
    entry.encodeTexts();
}

qint64 ticksOf(const FILETIME& time)
{
    return static_cast<qint64>(WinFile::joined(time.dwHighDateTime, time.dwLowDateTime));
}

// A link is listed as what it leads to, as QDir lists it: its target's kind,
// identity, size and times. False for a link that leads nowhere.
bool followLink(const QString& strPath, DirEntry& entry)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!WinFile::informationOf(strPath, WinFile::Links::Follow, &info))
        return false;
    entry.isLink = true;
    entry.isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.stamp.link = true;
    entry.stamp.device = info.dwVolumeSerialNumber;
    entry.stamp.index = WinFile::joined(info.nFileIndexHigh, info.nFileIndexLow);
    if (!entry.isDir)
        setFileValues(entry, static_cast<qint64>(WinFile::joined(info.nFileSizeHigh, info.nFileSizeLow)),
                      ticksOf(info.ftCreationTime), ticksOf(info.ftLastAccessTime), ticksOf(info.ftLastWriteTime));
    return true;
}

// Whether a reparse point is a link of the file system, as its tag tells.
bool isLinkEntry(const QString& strPath, DWORD iAttributes)
{
    return (iAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && WinFile::isLink(strPath);
}
}

QString nameText(const QByteArray& name)
{
    // Windows names are UTF-16, which the walk carries as UTF-8.
    return QString::fromUtf8(name);
}

QByteArray systemPath(const QString& strPath)
{
    return strPath.toUtf8();
}

// The folder is listed through one handle of its own, which also tells its
// identity and the identity of every entry in it, so that no file but a link
// is opened while listing: each open costs more on Windows than the listing.
QVector<DirEntry> listFolder(const QByteArray& absolutePath, const std::atomic_bool* pStop, FileStamp* pFolder)
{
    QVector<DirEntry> result;
    const QString folderPath = QString::fromUtf8(absolutePath);
    const HANDLE folder = WinFile::openForAttributes(folderPath, WinFile::Links::Follow, FILE_LIST_DIRECTORY);
    if (folder == INVALID_HANDLE_VALUE)
        return result;
    BY_HANDLE_FILE_INFORMATION own {};
    if (!GetFileInformationByHandle(folder, &own) || !(own.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(folder);
        return result;
    }
    if (pFolder) {
        pFolder->device = own.dwVolumeSerialNumber;
        pFolder->index = WinFile::joined(own.nFileIndexHigh, own.nFileIndexLow);
    }
    const QString prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
    std::vector<Listed> listed;
    // Aligned for the records the system writes into it.
    std::vector<quint64> buffer(Tuning::WindowsListingBytes / sizeof(quint64));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(quint64)))) {
        kind = FileIdBothDirectoryInfo;
        const char* record = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto* item = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
            const QString name = QString::fromWCharArray(item->FileName, static_cast<int>(item->FileNameLength / sizeof(WCHAR)));
            const DWORD attributes = item->FileAttributes;
            // Hidden entries are left out, as QDir leaves them out; a name
            // starting with a dot is no sign of one on Windows.
            if (name != QLatin1String(".") && name != QLatin1String("..") && !(attributes & FILE_ATTRIBUTE_HIDDEN)
                && !(attributes & FILE_ATTRIBUTE_DEVICE)) {
                Listed one;
                one.entry.name = name;
                one.entry.nameBytes = name.toUtf8();
                one.entry.nameUtf8 = one.entry.nameBytes;
                bool keep = true;
                if (isLinkEntry(prefix + name, attributes)) {
                    keep = followLink(prefix + name, one.entry);
                } else {
                    one.entry.isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                    one.entry.stamp.device = own.dwVolumeSerialNumber;
                    one.entry.stamp.index = static_cast<quint64>(item->FileId.QuadPart);
                    if (!one.entry.isDir)
                        setFileValues(one.entry, item->EndOfFile.QuadPart, item->CreationTime.QuadPart,
                                      item->LastAccessTime.QuadPart, item->LastWriteTime.QuadPart);
                }
                if (keep) {
                    one.sortKey = name.toLower();
                    listed.push_back(std::move(one));
                }
            }
            if (item->NextEntryOffset == 0)
                break;
            record += item->NextEntryOffset;
        }
        if (pStop && pStop->load(std::memory_order_relaxed))
            break;
    }
    CloseHandle(folder);
    if (pStop && pStop->load(std::memory_order_relaxed))
        return result;

    // QDir's order: names without regard to letter case, ties as the system listed them.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.sortKey.compare(b.sortKey) < 0; });
    result.reserve(static_cast<int>(listed.size()));
    for (Listed& one : listed)
        result.append(std::move(one.entry));
    return result;
}

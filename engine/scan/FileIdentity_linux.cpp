/*
 * Turns paths into file stamps and directory entries on Linux. An entry pairs the parent folder's
 * device and inode with the encoded name; entryOf and recordedEntry encode that name alike, so a
 * recorded entry can equal one computed later from a path. A failed lookup gives false or an
 * EntryId with an empty name, which isValid rejects.
 */
#include "engine/scan/FileIdentity.h"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

bool FileIdentity::statRegular(const QString& strPath, FileStamp* pStamp)
{
    struct stat status {};
    if (stat(QFile::encodeName(strPath).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    pStamp->size = static_cast<qint64>(status.st_size);
    pStamp->mtimeSec = static_cast<qint64>(status.st_mtim.tv_sec);
    pStamp->mtimeNsec = static_cast<qint32>(status.st_mtim.tv_nsec);
    pStamp->device = static_cast<quint64>(status.st_dev);
    pStamp->index = static_cast<quint64>(status.st_ino);
    return true;
}

bool FileIdentity::statFolder(const QString& strPath, FileStamp* pStamp)
{
    struct stat status {};
    if (stat(QFile::encodeName(strPath).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    // Size is left alone, so a default stamp stays at -1 and isValid remains false for a folder.
    pStamp->device = static_cast<quint64>(status.st_dev);
    pStamp->index = static_cast<quint64>(status.st_ino);
    return true;
}

EntryId FileIdentity::entryOf(const QString& strPath)
{
    const QFileInfo info(strPath);
    struct stat folder {};
    const QString name = info.fileName();
    // Only the parent folder is looked up, so the entry itself need not exist. A path ending in a
    // slash has an empty file name and gives an invalid entry.
    if (name.isEmpty() || stat(QFile::encodeName(info.path()).constData(), &folder) != 0
        || !S_ISDIR(folder.st_mode))
        return EntryId();
    EntryId id;
    id.folderDevice = static_cast<quint64>(folder.st_dev);
    id.folderIndex = static_cast<quint64>(folder.st_ino);
    id.name = QFile::encodeName(name);
    return id;
}

EntryId FileIdentity::recordedEntry(const FileStamp& stamp, const QString& strName)
{
    EntryId id;
    id.folderDevice = stamp.folderDevice;
    id.folderIndex = stamp.folderIndex;
    id.name = QFile::encodeName(strName);
    return id;
}

bool FileIdentity::hasOtherNames(const QString& strPath)
{
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link fails S_ISREG instead of reporting its
    // target's link count.
    return lstat(QFile::encodeName(strPath).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_nlink > 1;
}

EntryId FileIdentity::targetEntryOf(const QByteArray& path)
{
    // Every link followed, the bytes of each name kept as they are.
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved))
        return EntryId();
    const QByteArray target(resolved);
    // In "/home/a.txt" the slash is at 5, giving folder "/home" and name "a.txt". In "/a.txt" it
    // is at 0, where left(0) would be empty, so "/" is used. The root itself leaves no name and is
    // rejected.
    const int slash = target.lastIndexOf('/');
    struct stat folder {};
    if (slash < 0 || slash + 1 == target.size()
        || stat(slash == 0 ? "/" : target.left(slash).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return EntryId();
    EntryId id;
    id.folderDevice = static_cast<quint64>(folder.st_dev);
    id.folderIndex = static_cast<quint64>(folder.st_ino);
    id.name = target.mid(slash + 1);
    return id;
}

EntryId FileIdentity::targetEntryOf(const QString& strPath)
{
    const QString canonical = QFileInfo(strPath).canonicalFilePath();
    // The canonical path is empty when nothing exists there; otherwise no links remain, so entryOf
    // names the final target.
    return canonical.isEmpty() ? EntryId() : entryOf(canonical);
}

bool FileIdentity::isLink(const QString& strPath)
{
    return QFileInfo(strPath).isSymLink();
}

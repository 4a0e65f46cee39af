/*
 * Lists a folder through QDir and takes the stamps from FileIdentity. listFolder stamps the folder
 * itself first, then turns each entry into a DirEntry: a file gets size, times, stamp and UTF-8
 * texts, a folder only its device and index.
 */
#include "engine/DirLister.h"

#include <QDir>
#include <QFileInfo>

#include "engine/CFileInfo.h"

QString nameText(const QByteArray& name)
{
    // Windows names are UTF-16, which the walk carries as UTF-8.
    return QString::fromUtf8(name);
}

QVector<DirEntry> listFolder(const QByteArray& absolutePath, const std::atomic_bool* pStop, FileStamp* pFolder)
{
    const QString strAbsolutePath = QString::fromUtf8(absolutePath);
    if (pFolder && !FileIdentity::statFolder(strAbsolutePath, pFolder))
        return QVector<DirEntry>();
    QDir dir;
    dir.setPath(strAbsolutePath);
    // Without QDir::Hidden the hidden entries stay out. No sorting is set, because QDir's default
    // is already by name without regard to letter case.
    dir.setFilter(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    QVector<DirEntry> result;
    for (const QFileInfo& info : dir.entryInfoList()) {
        if (pStop && pStop->load(std::memory_order_relaxed))
            return QVector<DirEntry>();
        DirEntry entry;
        entry.name = info.fileName();
        entry.nameBytes = entry.name.toUtf8();
        entry.isLink = info.isSymLink();
        if (info.isFile()) {
            entry.size = info.size();
            entry.creationTime = CFileInfo::timeText(info.birthTime());
            entry.lastAccessTime = CFileInfo::timeText(info.lastRead());
            entry.lastWriteTime = CFileInfo::timeText(info.lastModified());
            // A file that vanished or cannot be opened since the listing is dropped, so no file is
            // returned with an invalid stamp.
            if (!FileIdentity::statRegular(info.absoluteFilePath(), &entry.stamp))
                continue;
            entry.stamp.link = entry.isLink;
            entry.encodeTexts();
        } else if (info.isDir()) {
            entry.isDir = true;
            if (!FileIdentity::statFolder(info.absoluteFilePath(), &entry.stamp))
                continue;
        } else {
            continue;
        }
        result.append(std::move(entry));
    }
    return result;
}

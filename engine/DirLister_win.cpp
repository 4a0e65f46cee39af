#include "engine/DirLister.h"

#include <QDir>
#include <QFileInfo>

#include "engine/CFileInfo.h"

QVector<DirEntry> listFolder(const QString& strAbsolutePath)
{
    QDir dir;
    dir.setPath(strAbsolutePath);
    dir.setFilter(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    QVector<DirEntry> result;
    for (const QFileInfo& info : dir.entryInfoList()) {
        DirEntry entry;
        entry.name = info.fileName();
        entry.isLink = info.isSymLink();
        if (info.isFile()) {
            entry.size = info.size();
            entry.creationTime = CFileInfo::timeText(info.birthTime());
            entry.lastAccessTime = CFileInfo::timeText(info.lastRead());
            entry.lastWriteTime = CFileInfo::timeText(info.lastModified());
        } else if (info.isDir()) {
            entry.isDir = true;
        } else {
            continue;
        }
        result.append(std::move(entry));
    }
    return result;
}

#include "actions/FileOperation.h"

#include <QCoreApplication>
#include <QFile>

#include "actions/Desktop.h"
#include "actions/FileMove.h"
#include "actions/Trash.h"
#include "engine/CFileInfo.h"
#include "engine/FileIdentity.h"

QString filePathOf(const CFileInfo& info)
{
    return info.FilePath + QLatin1Char('/') + info.FileName;
}

bool unchangedSinceSearch(const CFileInfo& info)
{
    // Anything but a regular file (a folder, a pipe that would block a read)
    // fails here, before any action opens it.
    FileStamp current;
    return info.Stamp.isValid() && FileIdentity::statRegular(filePathOf(info), &current)
        && current.sameState(info.Stamp);
}

QString outcomeReason(FileOutcome outcome)
{
    switch (outcome) {
    case FileOutcome::Done:
        break;
    case FileOutcome::ChangedSinceSearch:
        return QCoreApplication::translate("MainWindow", "文件在查找后已改变");
    case FileOutcome::ReadOnly:
        return QCoreApplication::translate("MainWindow", "文件只读");
    case FileOutcome::NameTaken:
        return QCoreApplication::translate("MainWindow", "目标位置已有同名文件");
    case FileOutcome::NoRoom:
        return QCoreApplication::translate("MainWindow", "目标位置空间不足");
    case FileOutcome::NoKeptCopy:
        return QCoreApplication::translate("MainWindow", "组内没有保留的副本");
    case FileOutcome::TrashFailed:
        return QCoreApplication::translate("MainWindow", "无法移到回收站");
    case FileOutcome::Failed:
        return QCoreApplication::translate("MainWindow", "操作失败");
    }
    return QString();
}

FileOutcome applyFileAction(FileAction action, const CFileInfo& info, const QString& strTargetFolder)
{
    // A file that changed since the search is no longer known to be a duplicate.
    if (!unchangedSinceSearch(info))
        return FileOutcome::ChangedSinceSearch;
    const QString source = filePathOf(info);
    const QString target = strTargetFolder + QLatin1Char('/') + info.FileName;
    switch (action) {
    case FileAction::Move:
        return moveFile(source, target);
    case FileAction::Copy:
        return copyFile(source, target);
    case FileAction::Trash:
        return Trash::moveToTrash(source) ? FileOutcome::Done : FileOutcome::TrashFailed;
    case FileAction::Delete:
        if (Desktop::isReadOnly(source))
            return FileOutcome::ReadOnly;
        return QFile::remove(source) ? FileOutcome::Done : FileOutcome::Failed;
    }
    return FileOutcome::Failed;
}

/*
 * Gives the platform-independent helpers of the file actions: the text path of a search record and
 * the translated reason for an outcome.
 */
#include "actions/FileOperation.h"

#include <QCoreApplication>

#include "engine/CFileInfo.h"

QString filePathOf(const CFileInfo& info)
{
    // The Windows actions open and delete by this text, while the Linux ones go by the recorded
    // name bytes. Folder "D:/a" and name "b.txt" give "D:/a/b.txt".
    return info.FilePath + QLatin1Char('/') + info.FileName;
}

QString outcomeReason(FileOutcome outcome)
{
    switch (outcome) {
    case FileOutcome::Done:
        break;
    case FileOutcome::ChangedSinceSearch:
        return QCoreApplication::translate("MainWindow", "文件在查找后已改变");
    case FileOutcome::Missing:
        return QCoreApplication::translate("MainWindow", "文件已不存在");
    case FileOutcome::ReadOnly:
        return QCoreApplication::translate("MainWindow", "文件只读");
    case FileOutcome::NameTaken:
        return QCoreApplication::translate("MainWindow", "目标位置已有同名文件");
    case FileOutcome::NoRoom:
        return QCoreApplication::translate("MainWindow", "目标位置空间不足");
    case FileOutcome::NoKeptCopy:
        return QCoreApplication::translate("MainWindow", "组内没有保留的副本");
    case FileOutcome::ContentDiffers:
        return QCoreApplication::translate("MainWindow", "内容与保留的副本不同");
    case FileOutcome::TrashFailed:
        return QCoreApplication::translate("MainWindow", "无法移到回收站");
    case FileOutcome::Failed:
        return QCoreApplication::translate("MainWindow", "操作失败");
    }
    // Reached by Done, which breaks out of the switch: a null string means there is no reason to
    // show.
    return QString();
}

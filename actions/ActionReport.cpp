/*
 * Tallies an action file by file and words the result as rich text. A handled file adds to the
 * count and the bytes, another becomes a failure entry; actionText takes plain numbers, so it
 * works without a report.
 */
#include "actions/ActionReport.h"

#include <QCoreApplication>

#include "engine/CFileInfo.h"
#include "results/SelectionSummary.h"

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}
}

bool ActionReport::add(const CFileInfo& info, FileOutcome outcome)
{
    if (outcome != FileOutcome::Done) {
        // The entry keeps the record's address, so the record must outlive the report's use of it.
        failures.append({&info, filePathOf(info), outcome});
        return false;
    }
    ++iDone;
    iDoneBytes += info.FileSize;
    return true;
}

QString actionText(FileAction action, int iDone, qint64 iDoneBytes, int iFailed)
{
    QString text;
    switch (action) {
    case FileAction::Delete:
        text = tr("已删除 %1 个文件，释放 %2。").arg(iDone).arg(SelectionSummary::formatSize(iDoneBytes));
        break;
    case FileAction::Trash:
        text = tr("已移到回收站 %1 个文件（%2）。").arg(iDone).arg(SelectionSummary::formatSize(iDoneBytes));
        break;
    case FileAction::Move:
        text = tr("已移动 %1 个文件。").arg(iDone);
        break;
    case FileAction::Copy:
        text = tr("已复制 %1 个文件。").arg(iDone);
        break;
    }
    // With iFailed 2 the line gains "2 个失败，" and the link; with 0 neither is added.
    if (iFailed > 0)
        text += tr("%1 个失败，").arg(iFailed) + QStringLiteral("<a href=\"%1\">%2</a>").arg(failuresLink(), tr("查看"));
    return text;
}

QString failuresLink()
{
    return QStringLiteral("#failed");
}

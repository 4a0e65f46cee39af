#include "actions/Desktop.h"

#include <QProcess>
#include <QStringList>

#include "actions/FileOperation.h"
#include "engine/CFileInfo.h"

namespace {
// The file manager expects backslashes throughout.
QString nativePath(const QString& strPath)
{
    QString path = strPath;
    return path.replace(QStringLiteral("/"), QStringLiteral("\\"));
}
}

namespace Desktop {

void openFile(const CFileInfo& info)
{
    QProcess::execute(QStringLiteral("explorer.exe"), {nativePath(filePathOf(info))});
}

void showInFolder(const CFileInfo& info)
{
    QProcess::execute(QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), nativePath(filePathOf(info))});
}

bool isReadOnly(const QString&)
{
    // The system itself refuses to delete a read-only file.
    return false;
}

}

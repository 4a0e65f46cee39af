#include "actions/Desktop.h"

#include <windows.h>

#include <QProcess>
#include <QStringList>

#include "actions/FileOperation.h"
#include "engine/CFileInfo.h"
#include "engine/sys/WinFile.h"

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

// The system refuses to delete a file so marked; the user is told why.
bool isReadOnly(const QString& strPath)
{
    const DWORD attributes = WinFile::attributesOf(strPath);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

}

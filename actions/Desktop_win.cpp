#include "actions/Desktop.h"

#include <QProcess>
#include <QStringList>

namespace {
// The file manager expects backslashes throughout.
QString nativePath(const QString& strPath)
{
    QString path = strPath;
    return path.replace(QStringLiteral("/"), QStringLiteral("\\"));
}
}

namespace Desktop {

void openFile(const QString& strPath)
{
    QProcess::execute(QStringLiteral("explorer.exe"), {nativePath(strPath)});
}

void showInFolder(const QString& strPath)
{
    QProcess::execute(QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), nativePath(strPath)});
}

bool isReadOnly(const QString&)
{
    // The system itself refuses to delete a read-only file.
    return false;
}

}

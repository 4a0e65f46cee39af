#include "actions/Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace {
// The freedesktop file-manager interface selects the file in its folder.
bool showItemsOverDBus(const QString& strPath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList {QUrl::fromLocalFile(strPath).toString(QUrl::FullyEncoded)} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void runOpener(const QString& strTarget)
{
    QProcess::execute(QStringLiteral("xdg-open"), {strTarget});
}
}

namespace Desktop {

void openFile(const QString& strPath)
{
    runOpener(strPath);
}

void showInFolder(const QString& strPath)
{
    if (!showItemsOverDBus(strPath))
        runOpener(QFileInfo(strPath).absolutePath());
}

bool isReadOnly(const QString& strPath)
{
    const QFileInfo info(strPath);
    return info.exists() && !(info.permissions() & QFileDevice::WriteOwner);
}

}

#include "actions/Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace {
// xdg-open may wait for the viewer it starts, on some desktops until the
// viewer closes: it runs on its own, and the window never waits for it.
void runOpener(const QString& strTarget)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {strTarget});
}

// The freedesktop file-manager interface selects the file in its folder.
// The call is not waited for; when it fails, the folder is opened instead.
void showItemsOverDBus(const QString& strPath)
{
    const QString folder = QFileInfo(strPath).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        runOpener(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList {QUrl::fromLocalFile(strPath).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* finished) {
        if (finished->isError())
            runOpener(folder);
        finished->deleteLater();
    });
}
}

namespace Desktop {

void openFile(const QString& strPath)
{
    runOpener(strPath);
}

void showInFolder(const QString& strPath)
{
    showItemsOverDBus(strPath);
}

bool isReadOnly(const QString& strPath)
{
    const QFileInfo info(strPath);
    return info.exists() && !(info.permissions() & QFileDevice::WriteOwner);
}

}

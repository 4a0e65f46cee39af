#include "actions/Desktop.h"

#include <QAbstractEventDispatcher>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include "engine/CFileInfo.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <gio/gio.h>

namespace {
// The URI of a path given as bytes. GLib escapes each byte that needs it and
// nothing else, so the URI names those very bytes, where escaping by hand
// would not: GLib refuses an escaped slash, and xdg-open's own handling
// changes backslashes. Empty for a path GLib does not take (not absolute).
QByteArray uriOf(const QByteArray& path)
{
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.constData(), nullptr, &error);
    if (!uri) {
        g_error_free(error);
        return QByteArray();
    }
    const QByteArray text(uri);
    g_free(uri);
    return text;
}

// xdg-open may wait for the viewer it starts, on some desktops until the
// viewer closes: it runs on its own, and the window never waits for it. A URI
// is plain ASCII, so it reaches xdg-open unchanged.
void runOpener(const QByteArray& uri)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromLatin1(uri)});
}

void launchFinished(GObject*, GAsyncResult* result, gpointer data)
{
    gchar* uri = static_cast<gchar*>(data);
    GError* error = nullptr;
    // No program for the file's type, or one that would not start.
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        g_error_free(error);
        runOpener(uri);
    }
    g_free(uri);
}

// GIO picks the program the desktop associates with the file and starts it
// without a wait; xdg-open stands in when GIO cannot. GIO answers on GLib's
// main loop, which Qt's event loop runs on Linux; where it does not, xdg-open
// is asked at once, as an answer would never come.
void openUri(const QByteArray& uri)
{
    if (uri.isEmpty())
        return;
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
        runOpener(uri);
        return;
    }
    g_app_info_launch_default_for_uri_async(uri.constData(), nullptr, nullptr, launchFinished,
                                            g_strdup(uri.constData()));
}

// The freedesktop file-manager interface selects the file in its folder.
// The call is not waited for; when it fails, the folder is opened instead.
void showItemsOverDBus(const CFileInfo& info)
{
    const QByteArray folder = uriOf(info.folderBytes());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openUri(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList {QString::fromLatin1(uriOf(info.pathBytes()))} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* finished) {
        if (finished->isError())
            openUri(folder);
        finished->deleteLater();
    });
}
}

namespace Desktop {

void openFile(const CFileInfo& info)
{
    openUri(uriOf(info.pathBytes()));
}

void showInFolder(const CFileInfo& info)
{
    showItemsOverDBus(info);
}

bool isReadOnly(const QString& strPath)
{
    const QFileInfo info(strPath);
    return info.exists() && !(info.permissions() & QFileDevice::WriteOwner);
}

}

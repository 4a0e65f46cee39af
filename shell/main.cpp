#include <cstdio>

#include <QApplication>

#include "shell/MainWindow.h"

namespace {
QtMessageHandler g_defaultHandler = nullptr;

// The menu actions' slots are connected by hand but named like automatic
// connections, so the form's automatic connection warns about each of them
// at every start; only those lines are dropped.
void dropMenuSlotWarnings(QtMsgType type, const QMessageLogContext& context, const QString& strMessage)
{
    if (strMessage.startsWith(QLatin1String("QMetaObject::connectSlotsByName: No matching signal for on_mu")))
        return;
    if (g_defaultHandler) {
        g_defaultHandler(type, context, strMessage);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, strMessage)));
}
}

int main(int argc, char* argv[])
{
    g_defaultHandler = qInstallMessageHandler(dropMenuSlotWarnings);
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}

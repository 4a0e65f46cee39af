/*
 * Sits in Qt's message stream and drops one family of warnings; the rest goes to the stored
 * handler, or formatted to stderr when none is stored.
 */
#include "shell/MessageFilter.h"

#include <cstdio>

#include <QString>
#include <QtGlobal>

namespace {
QtMessageHandler g_previousHandler = nullptr;

void dropMenuSlotWarnings(QtMsgType type, const QMessageLogContext& context, const QString& strMessage)
{
    if (strMessage.startsWith(QLatin1String("QMetaObject::connectSlotsByName: No matching signal for on_mu")))
        return;
    if (g_previousHandler) {
        g_previousHandler(type, context, strMessage);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, strMessage)));
}
}

void MessageFilter::install()
{
    const QtMessageHandler previous = qInstallMessageHandler(dropMenuSlotWarnings);
    // A second install gets this handler back; storing it would make it call itself without end.
    if (previous != dropMenuSlotWarnings)
        g_previousHandler = previous;
}

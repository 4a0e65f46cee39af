#include "engine/sys/SettleWindow.h"

#include <QFile>

namespace {
// A whole number from one of the kernel's settings; -1 when it cannot be read.
qint64 setting(const char* pName)
{
    QFile file(QLatin1String("/proc/sys/vm/") + QLatin1String(pName));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 value = file.readLine(32).trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}
}

qint64 SettleWindow::systemWindow()
{
    const qint64 expire = setting("dirty_expire_centisecs");
    const qint64 writeback = setting("dirty_writeback_centisecs");
    const qint64 laptopMode = setting("laptop_mode");
    // Without periodic writeback, or with laptop mode holding pages back
    // until the disk spins anyway, no time tells when a page reached the disk.
    if (expire < 0 || writeback <= 0 || laptopMode != 0)
        return -1;
    constexpr qint64 centisecond = 10000000;
    constexpr qint64 second = 1000000000;
    return (expire + writeback) * centisecond + second;
}

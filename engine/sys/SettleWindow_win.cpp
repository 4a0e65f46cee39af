#include "engine/sys/SettleWindow.h"

qint64 SettleWindow::systemWindow()
{
    // Windows has no setting to read: a fixed minute stands for its writeback.
    constexpr qint64 second = 1000000000;
    return 60 * second;
}

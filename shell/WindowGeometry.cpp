/*
 * Computes window placement from sizes and margins alone, without touching a window.
 */
#include "shell/WindowGeometry.h"

#include <QtGlobal>

QRect WindowGeometry::fitted(const QSize& wanted, const QRect& available, const QMargins& frame)
{
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    // The floor of 0 keeps the size from going negative when the frame alone exceeds the area.
    const QSize size = wanted.boundedTo(QSize(qMax(0, available.width() - frameWidth),
                                              qMax(0, available.height() - frameHeight)));
    // Centres the frame, not the contents: 800 wanted in 1000 with margins of 8 puts the frame at
    // 92 and the geometry at 100.
    const int left = available.x() + (available.width() - size.width() - frameWidth) / 2;
    const int top = available.y() + (available.height() - size.height() - frameHeight) / 2;
    return QRect(QPoint(left + frame.left(), top + frame.top()), size);
}

QMargins WindowGeometry::frameMargins(const QRect& frameGeometry, const QRect& geometry)
{
    // QRect::right() and bottom() lie one short of the true edge, which cancels out in these
    // differences.
    return QMargins(geometry.left() - frameGeometry.left(), geometry.top() - frameGeometry.top(),
                    frameGeometry.right() - geometry.right(), frameGeometry.bottom() - geometry.bottom());
}

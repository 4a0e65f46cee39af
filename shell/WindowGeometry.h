#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

// Where the main window opens. Every start places it the same way; nothing of
// its place is kept between runs.
namespace WindowGeometry {

// The geometry (without the frame, as QWidget::setGeometry takes it) of a
// window of the wanted size whose frame, with the given margins, fits the
// available area and lies wholly on it, centred; the window shrinks where the
// area is too small.
QRect fitted(const QSize& wanted, const QRect& available, const QMargins& frame = QMargins());
// The margins of a frame around a window's geometry.
QMargins frameMargins(const QRect& frameGeometry, const QRect& geometry);

}

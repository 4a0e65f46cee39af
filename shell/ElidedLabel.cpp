/*
 * Paints the text whole when it fits and cut with an ellipsis otherwise, while text() keeps the
 * full string.
 */
#include "shell/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize full = QLabel::minimumSizeHint();
    // A text narrower than the sample keeps its own smaller width.
    return QSize(qMin(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMMM…"))), full.height());
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    const QRect area = contentsRect();
    if (fontMetrics().horizontalAdvance(text()) <= area.width()) {
        QLabel::paintEvent(event);
        return;
    }
    // QLabel's own painting is skipped on this path, so the frame is drawn here as well.
    QPainter painter(this);
    drawFrame(&painter);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

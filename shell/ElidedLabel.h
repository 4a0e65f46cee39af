#pragma once

#include <QLabel>

// A label of one line that shows as much of its text as fits, ending in an
// ellipsis, and asks for no more than a few characters of width: a long
// status text must not widen the window beyond the screen.
class ElidedLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY(ElidedLabel)

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

// The main window's place and size between runs, kept in the settings file
// under [Window] as the base64 of QWidget::saveGeometry.
namespace WindowGeometry {

// What was saved, or nothing; an empty file name means the settings file.
QByteArray load(const QString& strFile = QString());
// Nothing is written into a settings file that is not a regular file.
bool save(const QByteArray& geometry, const QString& strFile = QString());

// A window of the wanted size that fits the available area and lies wholly on it, centred.
QRect fitted(const QSize& wanted, const QRect& available);
// Whether the rectangle lies wholly within one of the areas.
bool liesOnOne(const QRect& rect, const QList<QRect>& areas);

}

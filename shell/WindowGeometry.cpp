/*
 * Keeps the window's geometry as text in the settings file and does the rectangle arithmetic for
 * placing a window on a screen.
 */
#include "shell/WindowGeometry.h"

#include <QSettings>

#include "shell/CCfg.h"

namespace {
const QString kGeometryKey = QStringLiteral("Window/Geometry");
}

QByteArray WindowGeometry::load(const QString& strFile)
{
    if (!CCfg::isUsable(strFile))
        return QByteArray();
    const QSettings settings(CCfg::fileName(strFile), QSettings::IniFormat);
    return QByteArray::fromBase64(settings.value(kGeometryKey).toString().toLatin1());
}

bool WindowGeometry::save(const QByteArray& geometry, const QString& strFile)
{
    if (!CCfg::isUsable(strFile))
        return false;
    QSettings settings(CCfg::fileName(strFile), QSettings::IniFormat);
    settings.setValue(kGeometryKey, QString::fromLatin1(geometry.toBase64()));
    settings.sync();
    return settings.status() != QSettings::AccessError;
}

QRect WindowGeometry::fitted(const QSize& wanted, const QRect& available)
{
    // The smaller value counts for each side: 969x700 wanted in an area of 800x900 gives 800x700.
    QRect rect(QPoint(), wanted.boundedTo(available.size()));
    rect.moveCenter(available.center());
    return rect;
}

bool WindowGeometry::liesOnOne(const QRect& rect, const QList<QRect>& areas)
{
    // A rectangle spread across two areas lies on neither, and an empty list gives false.
    for (const QRect& area : areas) {
        if (area.contains(rect))
            return true;
    }
    return false;
}

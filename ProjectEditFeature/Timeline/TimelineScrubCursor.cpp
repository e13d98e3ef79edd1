/*
 * Paints a speaker cursor in code and sets it on each item at construction. The image is drawn on
 * the first call of cursor(), and later items reuse the same QCursor.
 */
#include "ProjectEditFeature/Timeline/TimelineScrubCursor.h"

#include "CoreUI/AppStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

int g_imageBuilds = 0;

// A speaker with two sound waves, 18 points drawn into a 24-point square.
QPixmap speakerImage()
{
    ++g_imageBuilds;
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the 18-point drawing: (24 - 18) / 2 = 3 on each side.
    painter.translate(3, 3);
    const QColor color = AppStyle::color().bright;

    QPainterPath speaker;
    speaker.moveTo(1, 6.5);
    speaker.lineTo(4.5, 6.5);
    speaker.lineTo(9, 2.5);
    speaker.lineTo(9, 15.5);
    speaker.lineTo(4.5, 11.5);
    speaker.lineTo(1, 11.5);
    speaker.closeSubpath();
    painter.fillPath(speaker, color);

    QPen wave(color, 1.6, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(wave);
    painter.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree from three o'clock, so this arc runs from -50 to +50
    // degrees and bulges to the right.
    painter.drawArc(QRectF(7, 5, 7, 8), -50 * 16, 100 * 16);
    painter.drawArc(QRectF(6, 2, 11, 14), -55 * 16, 110 * 16);
    return pixmap;
}

} // namespace

TimelineScrubCursor::TimelineScrubCursor(QQuickItem *parent)
    : QQuickItem(parent)
{
    setCursor(cursor());
}

const QCursor &TimelineScrubCursor::cursor()
{
    // A local static, because a QPixmap needs the GUI application to exist first. The hot spot 12,
    // 12 is the image's centre.
    static const QCursor shared(speakerImage(), 12, 12);
    return shared;
}

int TimelineScrubCursor::imageBuildCount()
{
    return g_imageBuilds;
}

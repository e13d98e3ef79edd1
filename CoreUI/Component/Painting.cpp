/*
 * Paints rounded pictures, rounded rectangles, a glowing arc over a ring and a blurred capsule.
 * Most setters store a changed value and emit a signal that the constructor has connected to
 * update(), so a repaint follows; RoundedImage::setSource() calls update() itself. The arc and the
 * capsule are first drawn into an image at device resolution and softened by Painting::blurred(),
 * which repeats boxPass(). RoundedImage instead keeps its rendered picture until the source or the
 * size changes.
 */
#include "CoreUI/Component/Painting.h"

#include "CoreUI/CoreUIBundle.h"
#include "FeatureSupport/Assets/AppImageResource.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <cmath>

namespace Painting {

namespace {
// One horizontal and one vertical running-sum box pass over premultiplied ARGB.
void boxPass(QImage &img, int r)
{
    if (r <= 0)
        return;
    const int w = img.width(), h = img.height();
    // tmp takes the horizontal result and the second pass writes back into img. Averaging in place
    // would feed already averaged pixels into later sums.
    QImage tmp(img.size(), img.format());
    auto pass = [&](const QImage &src, QImage &dst, bool horizontal) {
        const int len = horizontal ? w : h, lines = horizontal ? h : w;
        for (int l = 0; l < lines; ++l) {
            // l picks the line and i runs along it, so the same loops walk rows or columns.
            auto px = [&](const QImage &im, int i) -> const QRgb & {
                return horizontal ? reinterpret_cast<const QRgb *>(im.constScanLine(l))[i]
                                  : reinterpret_cast<const QRgb *>(im.constScanLine(i))[l];
            };
            int sum[4] = {0, 0, 0, 0};
            const int window = 2 * r + 1;
            // Fills the window centred on pixel 0, repeating the border pixel outside the line:
            // with r = 2 it sums pixels 0, 0, 0, 1, 2 and the divisor is 5.
            for (int i = -r; i <= r; ++i) {
                const QRgb c = px(src, qBound(0, i, len - 1));
                sum[0] += qAlpha(c);
                sum[1] += qRed(c);
                sum[2] += qGreen(c);
                sum[3] += qBlue(c);
            }
            for (int i = 0; i < len; ++i) {
                QRgb &out = horizontal ? reinterpret_cast<QRgb *>(dst.scanLine(l))[i]
                                       : reinterpret_cast<QRgb *>(dst.scanLine(i))[l];
                // A colour sum never exceeds the alpha sum and both share one divisor, so the
                // output is still valid premultiplied data.
                out = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
                // Moving the window one step adds one pixel and drops one, so the cost per pixel
                // does not grow with r. The indices are clamped as in the first loop, or the sums
                // would drift near the ends.
                const QRgb add = px(src, qMin(i + r + 1, len - 1));
                const QRgb sub = px(src, qMax(i - r, 0));
                sum[0] += qAlpha(add) - qAlpha(sub);
                sum[1] += qRed(add) - qRed(sub);
                sum[2] += qGreen(add) - qGreen(sub);
                sum[3] += qBlue(add) - qBlue(sub);
            }
        }
    };
    pass(img, tmp, true);
    pass(tmp, img, false);
}
} // namespace

QImage blurred(const QImage &source, qreal radius)
{
    // boxPass() reads 32-bit pixels, and premultiplied colour keeps transparent pixels from
    // tinting the average.
    QImage img = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (radius <= 0 || img.isNull())
        return img;
    // Three box passes of this width approximate a Gaussian of standard deviation radius/2.
    const int r = qMax(1, int(std::lround(radius / 2.0)));
    // Radius 16 gives r = 8: each pass averages 17 pixels, and the three together spread a pixel
    // by up to 24.
    for (int i = 0; i < 3; ++i)
        boxPass(img, r);
    return img;
}

} // namespace Painting

RoundedImage::RoundedImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &RoundedImage::radiusChanged, this, [this] { update(); });
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

RoundedImage::~RoundedImage() = default;

void RoundedImage::setSource(const QUrl &source)
{
    if (m_source == source)
        return;
    m_source = source;
    // paint() redraws only when the size differs, so without this a new source of the same size
    // would keep showing the old picture.
    m_drawn = QImage();
    m_renderer.reset();
    int status = 0;
    if (!source.isEmpty()) {
        // Drops the leading slash of the URL path to get the asset name.
        const QString asset = source.path().mid(1);
        if (source.scheme() == QLatin1String("image") && source.host() == QLatin1String(AppImageAssets::imageProviderId)
            && !asset.isEmpty())
            m_renderer = std::make_unique<QSvgRenderer>(CoreUIBundle::imagePath(asset));
        // Status 0 means no source, 1 a valid picture with a non-empty natural size, 3 anything
        // else. paint() relies on 1 for a renderer that exists and a size it can divide by.
        status = m_renderer && m_renderer->isValid() && !m_renderer->defaultSize().isEmpty() ? 1 : 3;
    }
    emit sourceChanged();
    if (status != m_status) {
        m_status = status;
        emit statusChanged();
    }
    update();
}

void RoundedImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    emit radiusChanged();
}

void RoundedImage::paint(QPainter *painter)
{
    const QSize size = QSizeF(width(), height()).toSize();
    if (m_status != 1 || size.isEmpty())
        return;
    if (m_drawn.size() != size) {
        // Scaled to fill and centred: the sides that overflow are cut off.
        const QSizeF natural = m_renderer->defaultSize();
        // A picture of 100 by 50 in an item of 60 by 60 scales by max(0.6, 1.2) = 1.2 to 120 by
        // 60, and is drawn from x = -30.
        const qreal scale = std::max(size.width() / natural.width(), size.height() / natural.height());
        const QSizeF drawn = natural * scale;
        m_drawn = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_drawn.fill(Qt::transparent);
        QPainter picture(&m_drawn);
        picture.setRenderHint(QPainter::Antialiasing);
        picture.setRenderHint(QPainter::SmoothPixmapTransform);
        m_renderer->render(
            &picture, QRectF(QPointF((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2), drawn));
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // As a texture brush the picture fills the path from the item's origin, which gives
    // antialiased corners.
    painter->setBrush(QBrush(m_drawn));
    painter->drawPath(RoundedCorner::path(QRectF(QPointF(0, 0), QSizeF(size)), m_radius, RoundedCorner::AllCorners));
}

RoundedCorner::RoundedCorner(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &RoundedCorner::shapeChanged, this, [this] { update(); });
}

QPainterPath RoundedCorner::path(const QRectF &rect, qreal radius, int corners)
{
    // A corner whose bit is not set gets radius 0: its arc is skipped and the straight edges meet
    // in a point.
    auto r = [&](int c) { return (corners & c) ? radius : 0.0; };
    const qreal tl = r(TopLeft), tr = r(TopRight), bl = r(BottomLeft), br = r(BottomRight);
    QPainterPath p;
    // The outline runs clockwise from the top edge. With radius 10 on the top right corner of a
    // 100 by 50 rectangle, the line stops at (90, 0) and the arc ends at (100, 10), where the
    // right edge begins.
    p.moveTo(rect.left() + tl, rect.top());
    p.lineTo(rect.right() - tr, rect.top());
    // QPainterPath angles run counter-clockwise with y up; the arcs below trace the
    // same corners as angles -90..0, 0..90, 90..180, 180..270 in a y-down frame.
    if (tr > 0)
        p.arcTo(QRectF(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr), 90, -90);
    p.lineTo(rect.right(), rect.bottom() - br);
    if (br > 0)
        p.arcTo(QRectF(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    p.lineTo(rect.left() + bl, rect.bottom());
    if (bl > 0)
        p.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    p.lineTo(rect.left(), rect.top() + tl);
    if (tl > 0)
        p.arcTo(QRectF(rect.left(), rect.top(), 2 * tl, 2 * tl), 180, -90);
    p.closeSubpath();
    return p;
}

void RoundedCorner::setRadius(qreal r)
{
    if (qFuzzyCompare(m_radius, r))
        return;
    m_radius = r;
    emit shapeChanged();
}

void RoundedCorner::setCorners(int c)
{
    if (m_corners == c)
        return;
    m_corners = c;
    emit shapeChanged();
}

void RoundedCorner::setColor(const QColor &c)
{
    if (m_color == c)
        return;
    m_color = c;
    emit shapeChanged();
}

void RoundedCorner::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path(QRectF(0, 0, width(), height()), m_radius, m_corners), m_color);
}

GradientArc::GradientArc(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &GradientArc::lookChanged, this, [this] { update(); });
}

void GradientArc::setLineWidth(qreal w)
{
    if (qFuzzyCompare(m_lineWidth, w))
        return;
    m_lineWidth = w;
    emit lookChanged();
}

void GradientArc::setRingColor(const QColor &c)
{
    if (m_ringColor == c)
        return;
    m_ringColor = c;
    emit lookChanged();
}

void GradientArc::setColors(const QList<QColor> &c)
{
    if (m_colors == c)
        return;
    m_colors = c;
    emit lookChanged();
}

void GradientArc::paint(QPainter *painter)
{
    // A stroke is centred on its path, so half its width is taken off each side to keep the ring
    // inside the item.
    const qreal inset = m_lineWidth / 2;
    const QRectF circle = QRectF(0, 0, width(), height()).adjusted(inset, inset, -inset, -inset);
    if (circle.width() <= 0 || circle.height() <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    QPen ring(m_ringColor, m_lineWidth, Qt::SolidLine, Qt::FlatCap);
    painter->setPen(ring);
    painter->drawEllipse(circle);

    // The arc, drawn into a layer so it can be blurred into its own glow. The layer is
    // larger than the item so the 16-point glow is not cut at the edges.
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Matches the reach of the wide glow: radius 16 makes three passes of 8 points each, 24 in
    // all. A wider blur needs a larger margin.
    const int margin = 24;
    QImage layer(QSize(int((width() + 2 * margin) * dpr), int((height() + 2 * margin) * dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        // Lets the arc use the item's own coordinates inside the enlarged layer.
        p.translate(margin, margin);
        // Colours spread from the arc's start (3 o'clock) clockwise over 120 degrees.
        QConicalGradient g(circle.center(), 0);
        const int n = int(m_colors.size());
        // Conical positions run counter-clockwise, so the clockwise arc counts down from 1.0.
        // Three colours land at 1.0, 0.833 and 0.667, the last being a third of the circle away.
        for (int i = 0; i < n; ++i)
            g.setColorAt(1.0 - (n > 1 ? qreal(i) / (n - 1) : 0.0) / 3.0, m_colors.at(i));
        // The round cap at the start reaches past 3 o'clock to positions just above 0.0; this stop
        // gives it the first colour too.
        if (n > 0)
            g.setColorAt(0.0, m_colors.first());
        p.setPen(QPen(QBrush(g), m_lineWidth, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, and a negative span runs clockwise.
        p.drawArc(circle, 0, -120 * 16);
    }
    const QRectF target(-margin, -margin, width() + 2 * margin, height() + 2 * margin);
    // Painted from the widest glow to the sharp arc, so the crisp line ends up on top. The radii
    // are multiplied by dpr because the blur counts the layer's device pixels.
    painter->drawImage(target, Painting::blurred(layer, 16 * dpr));
    painter->drawImage(target, Painting::blurred(layer, 4 * dpr));
    painter->drawImage(target, layer);
}

GlowCapsule::GlowCapsule(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &GlowCapsule::lookChanged, this, [this] { update(); });
}

void GlowCapsule::setColors(const QList<QColor> &c)
{
    if (m_colors == c)
        return;
    m_colors = c;
    emit lookChanged();
}

void GlowCapsule::setCapsuleHeight(qreal h)
{
    if (qFuzzyCompare(m_capsuleHeight, h))
        return;
    m_capsuleHeight = h;
    emit lookChanged();
}

void GlowCapsule::setBlurRadius(qreal r)
{
    if (qFuzzyCompare(m_blurRadius, r))
        return;
    m_blurRadius = r;
    emit lookChanged();
}

void GlowCapsule::setClipRadius(qreal r)
{
    if (qFuzzyCompare(m_clipRadius, r))
        return;
    m_clipRadius = r;
    emit lookChanged();
}

void GlowCapsule::paint(QPainter *painter)
{
    if (width() <= 0 || height() <= 0)
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage layer(QSize(int(width() * dpr), int(height() * dpr)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), 0);
        const int n = int(m_colors.size());
        for (int i = 0; i < n; ++i)
            g.setColorAt(n > 1 ? qreal(i) / (n - 1) : 0.0, m_colors.at(i));
        // The capsule sits at the bottom of the item; the height above it is room for the glow to
        // rise into.
        const QRectF capsule(0, height() - m_capsuleHeight, width(), m_capsuleHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(capsule, m_capsuleHeight / 2, m_capsuleHeight / 2);
    }
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The blur spreads colour over the whole layer, so the item's rounded outline is cut here,
    // after blurring, to stay sharp.
    clip.addRoundedRect(QRectF(0, 0, width(), height()), m_clipRadius, m_clipRadius);
    painter->setClipPath(clip);
    // boxPass() repeats border pixels, so the glow keeps its strength along the bottom edge
    // instead of fading out there.
    painter->drawImage(QRectF(0, 0, width(), height()), Painting::blurred(layer, m_blurRadius * dpr));
}

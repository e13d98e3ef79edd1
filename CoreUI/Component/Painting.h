#pragma once

// Painted items for what Qt Quick 6.4 cannot draw crisply on its own: shapes with a
// chosen set of rounded corners, the spinner's glowing gradient arc and the soft glow
// under a selected chip.

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QSvgRenderer;

namespace Painting {
// Approximates a Gaussian blur of the given radius with three box passes.
QImage blurred(const QImage &source, qreal radius);
} // namespace Painting

// A rectangle with a chosen subset of its corners rounded with one radius.
class RoundedCorner : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(int corners READ corners WRITE setCorners NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
public:
    enum Corner { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8, AllCorners = 15 };
    Q_ENUM(Corner)

    explicit RoundedCorner(QQuickItem *parent = nullptr);

    // The outline for a rectangle: lines, and an arc at each selected corner when the
    // radius is positive. The radius is not limited to half the side.
    static QPainterPath path(const QRectF &rect, qreal radius, int corners);

    qreal radius() const { return m_radius; }
    void setRadius(qreal r);
    int corners() const { return m_corners; }
    void setCorners(int c);
    QColor color() const { return m_color; }
    void setColor(const QColor &c);

    void paint(QPainter *painter) override;

signals:
    void shapeChanged();

private:
    qreal m_radius = 0;
    int m_corners = 0;
    QColor m_color = Qt::white;
};

// A picture of the kit's image catalogue (an "image://coreui/<asset>" address) scaled to
// fill the item and cut to its rounded shape, drawn afresh at every size: nothing of it
// is held between frames that a resize or a new window could lose. `status` follows
// Image's: 1 (ready) once the picture could be read, 3 (error) when it could not, 0 without one.
class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
public:
    explicit RoundedImage(QQuickItem *parent = nullptr);
    ~RoundedImage() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    int status() const { return m_status; }

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void radiusChanged();
    void statusChanged();

private:
    QUrl m_source;
    qreal m_radius = 0;
    int m_status = 0;
    std::unique_ptr<QSvgRenderer> m_renderer;
    QImage m_drawn; // the picture at the last painted size
};

// A ring with a glowing gradient arc over its first third, for the loading spinner.
class GradientArc : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lookChanged)
    Q_PROPERTY(QColor ringColor READ ringColor WRITE setRingColor NOTIFY lookChanged)
    Q_PROPERTY(QList<QColor> colors READ colors WRITE setColors NOTIFY lookChanged)
public:
    explicit GradientArc(QQuickItem *parent = nullptr);

    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal w);
    QColor ringColor() const { return m_ringColor; }
    void setRingColor(const QColor &c);
    QList<QColor> colors() const { return m_colors; }
    void setColors(const QList<QColor> &c);

    void paint(QPainter *painter) override;

signals:
    void lookChanged();

private:
    qreal m_lineWidth = 4;
    QColor m_ringColor;
    QList<QColor> m_colors;
};

// A horizontal-gradient capsule along the bottom edge, blurred, clipped to a rounded
// rectangle: the glow under a selected tag chip.
class GlowCapsule : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<QColor> colors READ colors WRITE setColors NOTIFY lookChanged)
    Q_PROPERTY(qreal capsuleHeight READ capsuleHeight WRITE setCapsuleHeight NOTIFY lookChanged)
    Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius NOTIFY lookChanged)
    Q_PROPERTY(qreal clipRadius READ clipRadius WRITE setClipRadius NOTIFY lookChanged)
public:
    explicit GlowCapsule(QQuickItem *parent = nullptr);

    QList<QColor> colors() const { return m_colors; }
    void setColors(const QList<QColor> &c);
    qreal capsuleHeight() const { return m_capsuleHeight; }
    void setCapsuleHeight(qreal h);
    qreal blurRadius() const { return m_blurRadius; }
    void setBlurRadius(qreal r);
    qreal clipRadius() const { return m_clipRadius; }
    void setClipRadius(qreal r);

    void paint(QPainter *painter) override;

signals:
    void lookChanged();

private:
    QList<QColor> m_colors;
    qreal m_capsuleHeight = 16.8;
    qreal m_blurRadius = 14.4;
    qreal m_clipRadius = 8;
};

#pragma once

// Measures of a grabbed picture, for checks on what a window or a gallery shows.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

// Distinct colours in a region, a rough measure of how much is drawn there.
inline int colours(const QImage &image, const QRect &region)
{
    QSet<QRgb> seen;
    for (int y = region.top(); y <= region.bottom(); y += 2)
        for (int x = region.left(); x <= region.right(); x += 2)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

// Pixels of `region` within a small distance of `colour` (anti-aliased text and icons).
inline int pixelsNear(const QImage &image, const QRect &region, const QColor &colour)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            if (qAbs(seen.red() - colour.red()) + qAbs(seen.green() - colour.green())
                    + qAbs(seen.blue() - colour.blue())
                < 24)
                ++count;
        }
    return count;
}

inline double relativeLuminance(QRgb rgb)
{
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// The contrast ratio between the text of `region` and its background: the
// region's commonest colour against the pixel that stands out most from it.
inline double textContrast(const QImage &image, const QRect &region)
{
    QHash<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            std::tie(background, most) = std::pair(it.key(), it.value());
    const double b = relativeLuminance(background);
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double l = relativeLuminance(it.key());
        best = std::max(best, (std::max(l, b) + 0.05) / (std::min(l, b) + 0.05));
    }
    return best;
}

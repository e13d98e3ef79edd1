/*
 * Builds the design tokens behind AppStyle. Some colours are fixed RGB values and the others are
 * looked up by name in the bundle; fonts come from one helper that applies the shared family list;
 * the gradient is read from numbered bundle entries. Each set is built on the first call of its
 * accessor and kept in a function-local static, so later calls return a reference to the same
 * object.
 */
#include "CoreUI/AppStyle.h"

#include "CoreUI/CoreUIBundle.h"

namespace {

AppStyleColor makeColors()
{
    using CoreUIBundle::color;
    AppStyleColor c;
    // The platform's named colours in their dark-appearance values.
    c.chords1 = QColor(0xFF, 0x45, 0x3A); // red
    c.chords2 = QColor(0x32, 0xD7, 0x4B); // green
    c.bass1 = QColor(0xFF, 0xD6, 0x0A);   // yellow
    c.bass2 = QColor(0xBF, 0x5A, 0xF2);   // purple
    // Bundle names are in snake case where the members are in camel case: brightHover reads
    // "bright_hover".
    c.bright = color(QStringLiteral("bright"));
    c.brightHover = color(QStringLiteral("bright_hover"));
    c.copy = color(QStringLiteral("copy"));
    c.dark = color(QStringLiteral("dark"));
    c.darkHover = color(QStringLiteral("dark_hover"));
    c.darkMid = color(QStringLiteral("dark_mid"));
    c.drum1 = QColor(0xFF, 0x9F, 0x0A); // orange
    c.drum2 = QColor(0x0A, 0x84, 0xFF); // blue
    c.error = color(QStringLiteral("error"));
    c.errorTransparent = color(QStringLiteral("error_transparent"));
    c.gray = color(QStringLiteral("gray"));
    c.grayDark = color(QStringLiteral("gray_dark"));
    c.high = color(QStringLiteral("high"));
    c.melody1 = QColor(0x64, 0xD2, 0xFF); // cyan
    c.melody2 = QColor(0xFF, 0x37, 0x5F); // pink
    c.mixerHover = color(QStringLiteral("mixer_hover"));
    c.mixerVarianceDeep = color(QStringLiteral("mixer_variance_deep"));
    c.mixerVarianceLight = color(QStringLiteral("mixer_variance_light"));
    c.primary = color(QStringLiteral("primary"));
    c.primaryHover = color(QStringLiteral("primary_hover"));
    c.secondary = color(QStringLiteral("secondary"));
    c.secondaryHover = color(QStringLiteral("secondary_hover"));
    c.secondaryStroke = color(QStringLiteral("secondary_stroke"));
    c.success = color(QStringLiteral("success"));
    c.successTransparent = color(QStringLiteral("success_transparent"));
    c.warning = color(QStringLiteral("warning"));
    c.warningTransparent = color(QStringLiteral("warning_transparent"));
    return c;
}

QFont makeFont(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setFamilies(AppStyle::fontFamilies());
    // Sized in pixels, not points, so the size does not depend on the screen's logical DPI.
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

} // namespace

const AppStyleColor &AppStyle::color()
{
    static const AppStyleColor colors = makeColors();
    return colors;
}

const AppStyleFont &AppStyle::font()
{
    static const AppStyleFont fonts = [] {
        AppStyleFont f;
        f.titleXLarge = makeFont(32, QFont::Bold);
        f.titleLarge = makeFont(24, QFont::Bold);
        f.titleMedium = makeFont(20, QFont::Bold);
        f.titleBase = makeFont(16, QFont::Bold);
        f.bodyLarge = makeFont(20, QFont::Medium);
        f.bodyMedium = makeFont(18, QFont::Medium);
        f.bodyBase = makeFont(16, QFont::Medium);
        f.bodySmall = makeFont(12, QFont::Medium);
        return f;
    }();
    return fonts;
}

const AppStyleGradient &AppStyle::gradient()
{
    static const AppStyleGradient gradient = [] {
        AppStyleGradient g;
        // The entries count from 1, so the list runs from "gradient/main1" to "gradient/main5" in
        // that order.
        for (int i = 1; i <= 5; ++i)
            g.main.append(CoreUIBundle::color(QStringLiteral("gradient/main%1").arg(i)));
        return g;
    }();
    return gradient;
}

QStringList AppStyle::fontFamilies()
{
    // Qt tries the families in order, so the second supplies the glyphs that the first lacks.
    return {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK JP")};
}

QFont AppStyle::systemFont(int pixelSize, int weight)
{
    // The cast checks nothing: the weight is expected on QFont's own scale, where 400 is Normal,
    // 500 is Medium and 700 is Bold.
    return makeFont(pixelSize, static_cast<QFont::Weight>(weight));
}

/*
 * Gives C++ and QML the same design tokens through one class. Three gadget types hold the colours,
 * the fonts and the gradient as plain fields, which are also constant properties. C++ calls the
 * static accessors and gets const references to the shared sets; QML goes through the singleton's
 * properties, whose getters copy those sets.
 */
#pragma once

// Design tokens: 31 colours, 8 fonts and the main gradient, built once and never changed.
// C++ reads AppStyle::color().primary; QML reads AppStyle.color.primary.

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The colour set. A new colour needs a Q_PROPERTY line, a field and an assignment in makeColors();
// without the assignment it stays an invalid QColor.
struct AppStyleColor {
    // A gadget has properties but no signals, so QML is never told of a change. That suits values
    // marked CONSTANT, which must not change once they have been read.
    Q_GADGET
    QML_VALUE_TYPE(appStyleColor)
    QML_UNCREATABLE("design tokens are read-only")
    Q_PROPERTY(QColor chords1 MEMBER chords1 CONSTANT)
    Q_PROPERTY(QColor chords2 MEMBER chords2 CONSTANT)
    Q_PROPERTY(QColor bass1 MEMBER bass1 CONSTANT)
    Q_PROPERTY(QColor bass2 MEMBER bass2 CONSTANT)
    Q_PROPERTY(QColor bright MEMBER bright CONSTANT)
    Q_PROPERTY(QColor brightHover MEMBER brightHover CONSTANT)
    Q_PROPERTY(QColor copy MEMBER copy CONSTANT)
    Q_PROPERTY(QColor dark MEMBER dark CONSTANT)
    Q_PROPERTY(QColor darkHover MEMBER darkHover CONSTANT)
    Q_PROPERTY(QColor darkMid MEMBER darkMid CONSTANT)
    Q_PROPERTY(QColor drum1 MEMBER drum1 CONSTANT)
    Q_PROPERTY(QColor drum2 MEMBER drum2 CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor errorTransparent MEMBER errorTransparent CONSTANT)
    Q_PROPERTY(QColor gray MEMBER gray CONSTANT)
    Q_PROPERTY(QColor grayDark MEMBER grayDark CONSTANT)
    Q_PROPERTY(QColor high MEMBER high CONSTANT)
    Q_PROPERTY(QColor melody1 MEMBER melody1 CONSTANT)
    Q_PROPERTY(QColor melody2 MEMBER melody2 CONSTANT)
    Q_PROPERTY(QColor mixerHover MEMBER mixerHover CONSTANT)
    Q_PROPERTY(QColor mixerVarianceDeep MEMBER mixerVarianceDeep CONSTANT)
    Q_PROPERTY(QColor mixerVarianceLight MEMBER mixerVarianceLight CONSTANT)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor primaryHover MEMBER primaryHover CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor secondaryHover MEMBER secondaryHover CONSTANT)
    Q_PROPERTY(QColor secondaryStroke MEMBER secondaryStroke CONSTANT)
    Q_PROPERTY(QColor success MEMBER success CONSTANT)
    Q_PROPERTY(QColor successTransparent MEMBER successTransparent CONSTANT)
    Q_PROPERTY(QColor warning MEMBER warning CONSTANT)
    Q_PROPERTY(QColor warningTransparent MEMBER warningTransparent CONSTANT)
public:
    // The fields are public because the value is filled in one by one. Shared sets stay unchanged
    // because AppStyle hands them out as const references or copies.
    QColor chords1, chords2, bass1, bass2, bright, brightHover, copy, dark, darkHover, darkMid, drum1, drum2, error,
        errorTransparent, gray, grayDark, high, melody1, melody2, mixerHover, mixerVarianceDeep, mixerVarianceLight,
        primary, primaryHover, secondary, secondaryHover, secondaryStroke, success, successTransparent, warning,
        warningTransparent;
};

// The font set. Each member is a complete QFont, so assigning one sets family, size and weight
// together.
struct AppStyleFont {
    Q_GADGET
    QML_VALUE_TYPE(appStyleFont)
    QML_UNCREATABLE("design tokens are read-only")
    Q_PROPERTY(QFont titleXLarge MEMBER titleXLarge CONSTANT)
    Q_PROPERTY(QFont titleLarge MEMBER titleLarge CONSTANT)
    Q_PROPERTY(QFont titleMedium MEMBER titleMedium CONSTANT)
    Q_PROPERTY(QFont titleBase MEMBER titleBase CONSTANT)
    Q_PROPERTY(QFont bodyLarge MEMBER bodyLarge CONSTANT)
    Q_PROPERTY(QFont bodyMedium MEMBER bodyMedium CONSTANT)
    Q_PROPERTY(QFont bodyBase MEMBER bodyBase CONSTANT)
    Q_PROPERTY(QFont bodySmall MEMBER bodySmall CONSTANT)
public:
    QFont titleXLarge, titleLarge, titleMedium, titleBase, bodyLarge, bodyMedium, bodyBase, bodySmall;
};

// The gradient set. It stores colours in order but no positions, so the code that draws it decides
// how they are spaced.
struct AppStyleGradient {
    Q_GADGET
    QML_VALUE_TYPE(appStyleGradient)
    QML_UNCREATABLE("design tokens are read-only")
    Q_PROPERTY(QList<QColor> main MEMBER main CONSTANT)
public:
    QList<QColor> main;
};

// A front without state of its own: instances read the same shared sets, so a QML singleton and
// C++ callers see equal values.
class AppStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(AppStyleColor color READ colorTokens CONSTANT)
    Q_PROPERTY(AppStyleFont font READ fontTokens CONSTANT)
    Q_PROPERTY(AppStyleGradient gradient READ gradientTokens CONSTANT)
    Q_PROPERTY(QStringList fontFamilies READ fontFamiliesList CONSTANT)
public:
    using QObject::QObject;

    static const AppStyleColor &color();
    static const AppStyleFont &font();
    // Picks a font by pointer to member: font(&AppStyleFont::bodyBase) returns a copy of the 16
    // pixel Medium font. A misspelt token fails to compile.
    static QFont font(QFont AppStyleFont::*key) { return font().*key; }
    static const AppStyleGradient &gradient();

    // The one family list every token uses: Latin first, then Japanese, so that
    // screenshots do not depend on the machine's fallback order.
    static QStringList fontFamilies();
    // A font of the same families at a size and weight outside the tokens.
    Q_INVOKABLE static QFont systemFont(int pixelSize, int weight);
    // The font is taken by value, so the caller's token keeps its spacing. The amount is absolute,
    // in pixels, and may be negative: -0.5 moves letters half a pixel closer.
    Q_INVOKABLE static QFont withLetterSpacing(QFont font, qreal spacing)
    {
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
        return font;
    }

    // The getters behind the QML properties return by value, so nothing done to the result reaches
    // the shared sets.
    AppStyleColor colorTokens() const { return color(); }
    AppStyleFont fontTokens() const { return font(); }
    AppStyleGradient gradientTokens() const { return gradient(); }
    QStringList fontFamiliesList() const { return fontFamilies(); }
};

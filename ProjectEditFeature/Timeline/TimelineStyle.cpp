/*
 * Maps a block's stem, strength and sample index to colours, mark counts and labels, and converts
 * between time and horizontal position. The functions in the namespace do the work, and the
 * TimelineStyle methods cast QML's integers to the enums and forward to them. Nothing is cached:
 * colours come from AppStyle and texts from the localization on each call, so a view has to ask
 * again after a change.
 */
#include "ProjectEditFeature/Timeline/TimelineStyle.h"

#include "Core/Environment/Localized.h"
#include "CoreUI/AppStyle.h"
#include "ProjectEditFeature/TimelineViewContext.h"

#include <cmath>

using Strength = V3CompositionEntry::Strength;

namespace Timeline {

QColor strengthBlockColor(V3Stem stem, qint64 sampleIndex)
{
    const auto &c = AppStyle::color();
    const bool second = sampleIndex == 1;
    switch (stem) {
    case V3Stem::melody: return second ? c.melody2 : c.melody1;
    case V3Stem::chords: return second ? c.chords2 : c.chords1;
    case V3Stem::bass: return second ? c.bass2 : c.bass1;
    // Drums and both fill stems share the drum pair returned after the switch.
    case V3Stem::drums:
    case V3Stem::fillStart:
    case V3Stem::fillEnd: break;
    }
    return second ? c.drum2 : c.drum1;
}

QColor blockFillColor(V3Stem stem, Strength strength, qint64 sampleIndex)
{
    switch (strength) {
    case Strength::mute: return AppStyle::color().darkMid;
    case Strength::low: {
        QColor color = strengthBlockColor(stem, sampleIndex);
        // Scales the colour's own alpha instead of replacing it, so a stem colour that is already
        // translucent stays proportionally so.
        color.setAlphaF(color.alphaF() * 0.75f);
        return color;
    }
    case Strength::high:
    case Strength::special: break;
    }
    return strengthBlockColor(stem, sampleIndex);
}

int strengthMarkCount(V3Stem stem, Strength strength)
{
    switch (strength) {
    case Strength::mute: return 0;
    case Strength::low: return 1;
    case Strength::high: return 2;
    case Strength::special: break;
    }
    // Only special reaches this line: three bars on a fill stem, two elsewhere, the same as high.
    return isFill(stem) ? 3 : 2;
}

QColor fillBlockColor(Strength strength, qint64 sampleIndex)
{
    const auto &c = AppStyle::color();
    // Differs from strengthBlockColor, where only index 1 takes the second colour: index 2 is a
    // variant here but gets the first colour there. Mute and low ignore it.
    const bool variant = sampleIndex != 0;
    switch (strength) {
    case Strength::mute: return c.darkMid;
    case Strength::low: return c.bright;
    case Strength::high: return variant ? c.mixerVarianceLight : c.mixerHover;
    case Strength::special: break;
    }
    return variant ? c.mixerVarianceDeep : c.secondary;
}

QColor outroColor(V3Stem stem)
{
    return strengthBlockColor(stem, 0);
}

QString stemLabel(V3Stem stem)
{
    using Localization::localized;
    switch (stem) {
    case V3Stem::melody: return localized(QStringLiteral("Melody"), QStringLiteral("メロディ"));
    case V3Stem::chords: return localized(QStringLiteral("Chords"), QStringLiteral("コード"));
    case V3Stem::bass: return localized(QStringLiteral("Bass"), QStringLiteral("ベース"));
    case V3Stem::drums: return localized(QStringLiteral("Drums"), QStringLiteral("ドラム"));
    case V3Stem::fillStart: return localized(QStringLiteral("Fill \u25B6"), QStringLiteral("フィル \u25B6"));
    case V3Stem::fillEnd: break;
    }
    return localized(QStringLiteral("Fill \u25C0"), QStringLiteral("フィル \u25C0"));
}

QString fillRowLabel()
{
    return Localization::localized(QStringLiteral("Fill"), QStringLiteral("フィル"));
}

QString rulerLabel(double seconds)
{
    // Must come before the conversion below, as casting NaN or infinity to an integer is
    // undefined.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // nearbyint under the default rounding mode: halves go to the even neighbour.
    const auto whole = qint64(std::nearbyint(seconds));
    // The seconds are padded to two digits, the minutes are not: 59.5 rounds to 60 and reads
    // "1:00", and 60.5 also rounds to 60.
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

double scrubSeconds(double x, qint64 bpm)
{
    // At 120 bpm a block lasts 8 seconds, so x = 76 gives (76 - 4) × 8 / 72 = 8 seconds. Clicks
    // within the left padding give 0, and so does a bpm of 0 or less, for which secondsPerBlock
    // returns 0.
    const double seconds = std::max(x - rowPadding, 0.0) * (secondsPerBlock(bpm) / blockWidth);
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

} // namespace Timeline

QColor TimelineStyle::blockFillColor(int stem, int strength, qint64 sampleIndex)
{
    return Timeline::blockFillColor(V3Stem(stem), Strength(strength), sampleIndex);
}

int TimelineStyle::strengthMarkCount(int stem, int strength)
{
    return Timeline::strengthMarkCount(V3Stem(stem), Strength(strength));
}

QColor TimelineStyle::fillBlockColor(int strength, qint64 sampleIndex)
{
    return Timeline::fillBlockColor(Strength(strength), sampleIndex);
}

QColor TimelineStyle::outroColor(int stem)
{
    return Timeline::outroColor(V3Stem(stem));
}

QString TimelineStyle::rulerLabel(qint64 bpm, int boundary)
{
    // A boundary is a number of whole blocks from the start. At 128 bpm a block is 7.5 seconds, so
    // boundary 1 reads "0:08" and boundary 3, at 22.5, reads "0:22".
    return Timeline::rulerLabel(secondsPerBlock(bpm) * boundary);
}

/*
 * Converts between slider values and pointer positions, and formats an amount as text. dragValue()
 * and thumbCentre() are inverses inside the track.
 */
#include "EffectSliderGeometry.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace EffectSliderMath {

double dragValue(double pointerX, double width, double thumbSize, double lower, double upper, double current)
{
    const double usable = width - thumbSize;
    // Written as a negated test so that a NaN width is caught as well.
    if (!(usable > 0) || !std::isfinite(usable) || !std::isfinite(pointerX))
        return current;
    const double x = std::clamp(pointerX - thumbSize / 2, 0.0, usable);
    // Width 220 and thumb 20 leave 200 usable: a pointer at 60 gives x = 50, a quarter of the way,
    // so 0.5 in a range of 0 to 2.
    return lower + (x / usable) * (upper - lower);
}

double thumbCentre(double value, double width, double thumbSize, double lower, double upper)
{
    const double usable = std::max(0.0, width - thumbSize);
    const double span = upper - lower;
    // An empty range or a value that is not finite puts the thumb at the leading end.
    double p = span != 0 && std::isfinite(value) ? (value - lower) / span : 0.0;
    if (!std::isfinite(p))
        p = 0;
    return usable * std::clamp(p, 0.0, 1.0) + thumbSize / 2;
}

QString amountText(double amount)
{
    const double scaled = amount * 100;
    // Checked after multiplying, since a huge finite amount can overflow to infinity.
    if (!std::isfinite(scaled))
        return QStringLiteral("0");
    // Within the range of a 64-bit integer the truncation is exact; beyond it, the bound.
    constexpr double limit = 9.0e18;
    return QString::number(qint64(std::trunc(std::clamp(scaled, -limit, limit))));
}

} // namespace EffectSliderMath

/*
 * Computes a bar's height from its index and a time alone: a sum of sines around 0.5 is clamped to
 * a level, then mapped linearly onto the height range.
 */
#include "PlayingBars.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace PlayingBarsMath {
namespace {
constexpr std::array mainFreqs{1.1, 1.8, 2.5};
constexpr std::array subFreqs{2.8, 3.2, 4.1};
constexpr std::array minorFreqs{7.2, 8.0, 9.5};
constexpr std::array mainPhases{0.0, 1.2, 2.4};
constexpr std::array subPhases{1.7, 0.3, 2.1};
constexpr std::array minorPhases{2.8, 0.9, 1.5};
constexpr std::array amplitudes{0.85, 0.6, 0.4};
} // namespace

double level(int index, double time)
{
    // A bad index or non-finite time gives level 0, which height() turns into minHeight.
    if (index < 0 || index >= barCount || !std::isfinite(time))
        return 0;
    const auto i = std::size_t(index);
    // For bar 0 the sum spans 0.5 ± 0.7625, so the clamp flattens peaks and troughs.
    const double raw = 0.5 + 0.45 * amplitudes[i] * std::sin(time * mainFreqs[i] + mainPhases[i])
                       + 0.26 * std::sin(time * subFreqs[i] + subPhases[i])
                       + 0.12 * std::sin(time * minorFreqs[i] + minorPhases[i]);
    return std::clamp(raw, 0.0, 1.0);
}

double height(int index, double time)
{
    return minHeight + level(index, time) * (maxHeight - minHeight);
}
} // namespace PlayingBarsMath

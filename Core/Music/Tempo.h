#pragma once

// The tempos a project plays at, in beats per minute.

#include <QtGlobal>

#include <algorithm>

namespace Tempo {

constexpr qint64 minimum = 40;
constexpr qint64 maximum = 210;

constexpr qint64 clamped(qint64 bpm)
{
    return std::clamp(bpm, minimum, maximum);
}

} // namespace Tempo

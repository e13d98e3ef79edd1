#pragma once

// Kinds of stem beside the fill stems (isFill, in V3Stem.h).

#include "Core/API/Entity/V3Stem.h"

// Melody, chords and bass: the stems whose samples have a key.
constexpr bool isTonal(V3Stem stem)
{
    return stem == V3Stem::melody || stem == V3Stem::chords || stem == V3Stem::bass;
}

#pragma once

#include "Core/Entity/RawValue.h"

#include <QString>

namespace Json {
class Value;
}

// The stem kind of a track or sample. The two-letter code is its raw value on
// the wire, in storage and inside sample file paths.
enum class V3Stem { melody, chords, bass, drums, fillStart, fillEnd };

template <> struct RawValues<V3Stem> {
    static constexpr std::array cases{
        std::pair{V3Stem::melody, "me"}, std::pair{V3Stem::chords, "bc"},    std::pair{V3Stem::bass, "bs"},
        std::pair{V3Stem::drums, "dr"},  std::pair{V3Stem::fillStart, "ff"}, std::pair{V3Stem::fillEnd, "fe"},
    };
};

// The stem's name in the app language ("Melody", "Drum", "Fill End", ...).
QString displayName(V3Stem stem);

// Fill start and fill end: the stems of the fill tracks.
constexpr bool isFill(V3Stem stem)
{
    return stem == V3Stem::fillStart || stem == V3Stem::fillEnd;
}

// Drum and fill samples exist as files at several tempos; the others at their own tempo only.
constexpr bool hasTempoVersions(V3Stem stem)
{
    return stem == V3Stem::drums || isFill(stem);
}

V3Stem stemFromJson(const Json::Value &value); // the code; throws Json::DecodingError

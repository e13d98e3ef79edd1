#pragma once

#include "Core/Entity/AudioEffectSettings.h"

// The mastering settings, stages in chain order.
struct MasterEffect {
    HighShelfFilter highShelfFilter;
    Equalizer equalizer;
    DynamicRangeCompressor dynamicRangeCompressor;
    PeakLimiter peakLimiter;
    Fader fader;

    bool operator==(const MasterEffect &) const = default;

    // What every mastering chain starts with.
    static const MasterEffect &defaultEffect();
};

/*
 * Builds the one shared set of default mastering settings, with the stage values written out in
 * chain order.
 */
#include "Core/Entity/MasterEffect.h"

const MasterEffect &MasterEffect::defaultEffect()
{
    using F = Equalizer::PresetFrequency;
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid; callers wanting other values change a copy. Band gains are linear: 1.33 at 7300
    // Hz is a lift of about 2.5 dB.
    static const MasterEffect value{
        .highShelfFilter = {.name = QStringLiteral("HighShelfFilter"), .cutOffFrequency = 10000, .gain = 4},
        .equalizer = {.name = QStringLiteral("EqualizerFilter"),
                      .configs = {{F::hz160, 1.01f},
                                  {F::hz600, 1.01f},
                                  {F::hz1200, 1.04f},
                                  {F::hz3000, 1.0f},
                                  {F::hz7300, 1.33f},
                                  {F::hz13000, 1.02f}}},
        .dynamicRangeCompressor = {.name = QStringLiteral("DynamicRangeCompressor"),
                                   .ratio = 2,
                                   .threshold = -12,
                                   .attackDuration = 0.2f,
                                   .releaseDuration = 0.6f},
        .peakLimiter = {.name = QStringLiteral("PeakLimiter"), .attackTime = 0.01f, .decayTime = 0.01f, .preGain = 6},
        .fader = {.name = QStringLiteral("Fader"), .gain = 0.9f},
    };
    return value;
}

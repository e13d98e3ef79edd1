/*
 * Turns a style, which is a kind plus an optional scale key, into its id and into a full set of
 * effect settings. The helpers at the top fill in the filter names and fixed fields, so effect()
 * only has to list the numbers of each kind. fromId() is the inverse of id() and works by
 * searching allCases(), so the two switches and that list have to cover the same kinds.
 */
#include "Core/Entity/ArtistEffectStyle.h"

namespace {

using F = Equalizer::PresetFrequency;

// Takes one value per band, from the lowest frequency to the highest.
Equalizer equalizer(float hz160, float hz600, float hz1200, float hz3000, float hz7300, float hz13000)
{
    return Equalizer{
        .name = QStringLiteral("EqualizerFilter"),
        .configs = {{F::hz160, hz160},
                    {F::hz600, hz600},
                    {F::hz1200, hz1200},
                    {F::hz3000, hz3000},
                    {F::hz7300, hz7300},
                    {F::hz13000, hz13000}},
    };
}

HighPassFilter highPass(float cutoff, float resonance)
{
    return {.name = QStringLiteral("HighPassFilter"), .cutoffFrequency = cutoff, .resonance = resonance, .balance = 1};
}

DynamicRangeCompressor compressor(float ratio, float threshold, float attack, float release)
{
    return {.name = QStringLiteral("DynamicRangeCompressor"),
            .ratio = ratio,
            .threshold = threshold,
            .attackDuration = attack,
            .releaseDuration = release};
}

// The mix comes last here although the struct lists it first: delay(0.375f, 0.35f, 5000, 0.3f)
// means time 0.375, feedback 0.35, low-pass cutoff 5000 and mix 0.3. All parameters are floats, so
// swapped arguments still compile.
Delay delay(float time, float feedback, float lowPass, float mix)
{
    return {.name = QStringLiteral("Delay"),
            .dryWetMix = mix,
            .delayTime = time,
            .feedback = feedback,
            .lowPassCutoffFrequency = lowPass};
}

StereoDelay stereoDelay(float time, float feedback, float mix, float balance)
{
    return {.name = QStringLiteral("StereoDelay"),
            .delayTime = time,
            .feedback = feedback,
            .dryWetMix = mix,
            .dryWetMixBalance = balance};
}

Reverb reverb(Reverb::Preset preset, float balance)
{
    return {.name = QStringLiteral("Reverb"), .preset = preset, .dryWetMixBalance = balance};
}

// Without a key there is nothing to tune to, so the autotune slot of the effect stays empty.
std::optional<Autotune> autotune(const std::optional<ScaleKey> &key)
{
    if (!key)
        return std::nullopt;
    return Autotune{.name = QStringLiteral("Autotune"), .key = *key};
}

} // namespace

// A kind left out of this list cannot be found by fromId(), even if id() names it.
QList<ArtistEffectStyle> ArtistEffectStyle::allCases()
{
    return {grit(), orbit(), neon(), velvet(), prism(), haze()};
}

// Takes keep this string, so changing one makes fromId() return none for ids stored earlier. The
// scale key is not part of it.
QString ArtistEffectStyle::id() const
{
    switch (m_kind) {
    case Kind::grit: return QStringLiteral("grit");
    case Kind::orbit: return QStringLiteral("orbit");
    case Kind::neon: return QStringLiteral("neon");
    case Kind::velvet: return QStringLiteral("velvet");
    case Kind::prism: return QStringLiteral("prism");
    case Kind::haze: return QStringLiteral("haze");
    }
    // Reached only if m_kind holds none of the listed values; with no default case, compilers can
    // warn about a forgotten kind.
    return {};
}

// The match is exact and case-sensitive: "neon" finds a style, "Neon" finds none. The result is
// the style as allCases() builds it, not one with the key of the style whose id was stored.
std::optional<ArtistEffectStyle> ArtistEffectStyle::fromId(const QString &id)
{
    for (const ArtistEffectStyle &style : allCases()) {
        if (style.id() == id)
            return style;
    }
    return std::nullopt;
}

// The entries are positional: high pass, equalizer, autotune, compressor, delay, stereo delay,
// reverb. A nullopt leaves its slot empty and must stay in place, or the later entries shift.
ArtistEffect ArtistEffectStyle::effect() const
{
    using P = Reverb::Preset;
    switch (m_kind) {
    // The two nullopt entries are the delay and the stereo delay, leaving the reverb as the only
    // spatial effect.
    case Kind::grit: // raw and upfront: hard compression, no echoes, a short plate
        return {highPass(100, 3),       equalizer(1.1f, 1.1f, 1.1f, 1.2f, 1.0f, 0.9f),
                autotune(m_key),        compressor(6, -24, 0.003f, 0.1f),
                std::nullopt,           std::nullopt,
                reverb(P::plate, 0.15f)};
    case Kind::orbit: // wide and spacious: long echoes on both sides, a large hall
        return {highPass(130, 0),
                equalizer(0.95f, 1.0f, 1.0f, 1.1f, 1.15f, 1.2f),
                autotune(m_key),
                compressor(3, -18, 0.01f, 0.25f),
                delay(0.375f, 0.35f, 5000, 0.3f),
                stereoDelay(0.5f, 0.45f, 0.5f, 0.45f),
                reverb(P::largeHall, 0.45f)};
    case Kind::neon: // bright and tight: lifted highs, a short slap, a plate
        return {highPass(110, 0),
                equalizer(0.95f, 1.0f, 1.05f, 1.2f, 1.3f, 1.25f),
                autotune(m_key),
                compressor(4, -20, 0.005f, 0.12f),
                delay(0.25f, 0.25f, 6000, 0.2f),
                std::nullopt,
                reverb(P::plate, 0.25f)};
    case Kind::velvet: // warm and smooth: gentle compression, a soft stereo echo, a medium hall
        return {highPass(90, 0),
                equalizer(1.05f, 0.95f, 1.0f, 1.05f, 1.1f, 1.05f),
                autotune(m_key),
                compressor(3, -18, 0.01f, 0.2f),
                std::nullopt,
                stereoDelay(0.25f, 0.2f, 0.3f, 0.2f),
                reverb(P::mediumHall, 0.3f)};
    // The third entry is nullopt rather than autotune(m_key), so this kind and haze ignore a scale
    // key even when one is set.
    case Kind::prism: // sparkling pop: airy top, quick compression, a stereo echo, a plate
        return {highPass(120, 0),       equalizer(0.95f, 0.95f, 1.05f, 1.15f, 1.25f, 1.2f),
                std::nullopt,           compressor(4, -20, 0.005f, 0.15f),
                std::nullopt,           stereoDelay(0.375f, 0.3f, 0.4f, 0.25f),
                reverb(P::plate, 0.35f)};
    case Kind::haze: // dreamy: dulled highs, dark repeats, a large hall
        return {highPass(150, 0),
                equalizer(1.0f, 1.05f, 1.0f, 0.9f, 0.8f, 0.7f),
                std::nullopt,
                compressor(2.5f, -16, 0.02f, 0.3f),
                delay(0.5f, 0.45f, 3000, 0.35f),
                stereoDelay(0.75f, 0.4f, 0.5f, 0.4f),
                reverb(P::largeHall, 0.55f)};
    }
    return {};
}

#pragma once

#include "Core/Entity/AudioEffectSettings.h"
#include "Core/Entity/ScaleKey.h"

#include <QList>
#include <QString>

#include <optional>

// The preset chain of a vocal style, stages in chain order.
struct ArtistEffect {
    HighPassFilter highPassFilter;
    Equalizer equalizer;
    std::optional<Autotune> autotune;
    DynamicRangeCompressor dynamicRangeCompressor;
    std::optional<Delay> delay;
    std::optional<StereoDelay> stereoDelay;
    Reverb reverb;

    bool operator==(const ArtistEffect &) const = default;
};

// The six artist-style vocal presets. The first four carry the key their pitch
// correction uses; prism and haze carry nothing.
class ArtistEffectStyle {
public:
    enum class Kind { grit, orbit, neon, velvet, prism, haze };

    static ArtistEffectStyle grit(ScaleKey key = ScaleKey::cMajor) { return {Kind::grit, key}; }
    static ArtistEffectStyle orbit(ScaleKey key = ScaleKey::cMajor) { return {Kind::orbit, key}; }
    static ArtistEffectStyle neon(ScaleKey key = ScaleKey::cMajor) { return {Kind::neon, key}; }
    static ArtistEffectStyle velvet(ScaleKey key = ScaleKey::cMajor) { return {Kind::velvet, key}; }
    static ArtistEffectStyle prism() { return {Kind::prism, std::nullopt}; }
    static ArtistEffectStyle haze() { return {Kind::haze, std::nullopt}; }

    // The six styles in declared order; the keyed ones in C major.
    static QList<ArtistEffectStyle> allCases();

    // The text that identifies the style ("grit", ...), kept with a vocal take.
    QString id() const;
    // The first of allCases() with that id; none for any other text.
    static std::optional<ArtistEffectStyle> fromId(const QString &id);

    Kind kind() const { return m_kind; }
    std::optional<ScaleKey> key() const { return m_key; }

    // The style's preset chain. Pure.
    ArtistEffect effect() const;

    bool operator==(const ArtistEffectStyle &) const = default;

private:
    ArtistEffectStyle(Kind kind, std::optional<ScaleKey> key)
        : m_kind(kind)
        , m_key(std::move(key))
    {
    }
    Kind m_kind;
    std::optional<ScaleKey> m_key;
};

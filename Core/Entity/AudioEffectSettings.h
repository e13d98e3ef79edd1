#pragma once

// Settings of the stages of the mastering and vocal chains. They reach the
// audio nodes unchanged, so the units here are the nodes' units: frequencies
// in Hz, gains of filters and thresholds in dB, times in seconds, equaliser
// band gains and fader gains linear (1 is unity), mixes and balances 0...1.

#include "Core/Entity/RawValue.h"
#include "Core/Entity/ScaleKey.h"

#include <QMap>
#include <QString>

struct HighShelfFilter {
    QString name;
    float cutOffFrequency = 0; // Hz
    float gain = 0;            // dB

    bool operator==(const HighShelfFilter &) const = default;
};

struct Equalizer {
    // The six bands; the raw value is the band's centre in Hz.
    enum class PresetFrequency { hz160, hz600, hz1200, hz3000, hz7300, hz13000 };

    QString name;
    QMap<PresetFrequency, float> configs; // linear gain of each named band

    bool operator==(const Equalizer &) const = default;
};

template <> struct RawValues<Equalizer::PresetFrequency> {
    static constexpr std::array cases{
        std::pair{Equalizer::PresetFrequency::hz160, 160.0f},
        std::pair{Equalizer::PresetFrequency::hz600, 600.0f},
        std::pair{Equalizer::PresetFrequency::hz1200, 1200.0f},
        std::pair{Equalizer::PresetFrequency::hz3000, 3000.0f},
        std::pair{Equalizer::PresetFrequency::hz7300, 7300.0f},
        std::pair{Equalizer::PresetFrequency::hz13000, 13000.0f},
    };
};

struct DynamicRangeCompressor {
    QString name;
    float ratio = 1;
    float threshold = 0;       // dB
    float attackDuration = 0;  // s
    float releaseDuration = 0; // s

    bool operator==(const DynamicRangeCompressor &) const = default;
};

struct PeakLimiter {
    QString name;
    float attackTime = 0; // s
    float decayTime = 0;  // s
    float preGain = 0;    // dB

    bool operator==(const PeakLimiter &) const = default;
};

struct Fader {
    QString name;
    float gain = 1; // linear

    bool operator==(const Fader &) const = default;
};

struct HighPassFilter {
    QString name;
    float cutoffFrequency = 0; // Hz
    float resonance = 0;       // dB
    float balance = 0;         // wet share of the filtered signal: 0 dry ... 1 wet

    bool operator==(const HighPassFilter &) const = default;
};

struct Delay {
    QString name;
    float dryWetMix = 0;              // 0 dry ... 1 wet
    float delayTime = 0;              // s
    float feedback = 0;               // 0...1
    float lowPassCutoffFrequency = 0; // Hz

    bool operator==(const Delay &) const = default;
};

struct StereoDelay {
    QString name;
    float delayTime = 0;        // s
    float feedback = 0;         // 0...1
    float dryWetMix = 0;        // 0 dry ... 1 wet
    float dryWetMixBalance = 0; // share of the stereo-delayed signal after the plain delay, 0...1

    bool operator==(const StereoDelay &) const = default;
};

struct Reverb {
    enum class Preset { plate, mediumHall, largeHall };

    QString name;
    Preset preset = Preset::plate;
    float dryWetMixBalance = 0; // share of the reverberated signal, 0...1

    bool operator==(const Reverb &) const = default;
};

// Pitch correction towards a key. The vocal chain has no such stage; the
// setting travels with the preset all the same.
struct Autotune {
    QString name;
    ScaleKey key;

    bool operator==(const Autotune &) const = default;
};

#pragma once

#include "AudioGraph/EffectStage.h"
#include "Core/Entity/AudioEffectSettings.h"

#include <QMap>

#include <memory>

// Six peaking bands in series, one per preset frequency, each at unity gain until set.
// Serves the player's mastering chain, the export's final mixer and the vocal chain.
class NBandEqualizer {
public:
    using Band = std::shared_ptr<AudioGraph::EffectStage>;

    explicit NBandEqualizer(AudioGraph::NodePtr input);

    // Centre and bandwidth (Hz) of a band.
    static float centreOf(Equalizer::PresetFrequency band);
    static float bandwidthOf(Equalizer::PresetFrequency band);

    const QMap<Equalizer::PresetFrequency, Band> &equalizers() const { return m_equalizers; }
    AudioGraph::NodePtr output() const { return m_output; }

    void start();
    void bypass();
    // Sets the linear gain of each listed band; the others keep theirs.
    void apply(const QMap<Equalizer::PresetFrequency, float> &gains);

private:
    QMap<Equalizer::PresetFrequency, Band> m_equalizers;
    AudioGraph::NodePtr m_output;
};

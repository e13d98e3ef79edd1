#pragma once

#include "AudioGraph/Mixer.h"
#include "Core/Audio/MasterStages.h"

// The master chain of an offline file mix: the mastering stages over a mixer, all bypassed (so
// the mix passes unchanged) until apply() sets and starts them. Used for one mix and dropped.
class FinalMixer {
public:
    explicit FinalMixer(std::shared_ptr<AudioGraph::Mixer> mixer);

    const std::shared_ptr<AudioGraph::EffectStage> &highShelfFilter() const { return m_stages.highShelfFilter; }
    const NBandEqualizer &equalizer() const { return m_stages.equalizer; }
    const std::shared_ptr<AudioGraph::EffectStage> &dynamicRangeCompressor() const
    {
        return m_stages.dynamicRangeCompressor;
    }
    const std::shared_ptr<AudioGraph::EffectStage> &peakLimiter() const { return m_stages.peakLimiter; }
    const std::shared_ptr<AudioGraph::Fader> &fader() const { return m_stages.fader; }
    AudioGraph::NodePtr output() const { return m_stages.fader; }

    void apply(const MasterEffect &effect);

private:
    MasterStages m_stages;
};

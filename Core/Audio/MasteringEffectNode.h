#pragma once

#include "Core/Audio/MasterStages.h"

// The mastering chain that can close the player's graph, set to MasterEffect::defaultEffect() at
// creation. Its stages keep the state the engine layer creates them in (processing) until the
// first start() or bypass(); isStarted() records only the last of those two calls.
// Touched only from its owner's thread.
class MasteringEffectNode {
public:
    explicit MasteringEffectNode(AudioGraph::NodePtr input);

    const std::shared_ptr<AudioGraph::EffectStage> &highShelfFilter() const { return m_stages.highShelfFilter; }
    const NBandEqualizer &equalizer() const { return m_stages.equalizer; }
    NBandEqualizer &equalizer() { return m_stages.equalizer; }
    const std::shared_ptr<AudioGraph::EffectStage> &dynamicRangeCompressor() const
    {
        return m_stages.dynamicRangeCompressor;
    }
    const std::shared_ptr<AudioGraph::EffectStage> &peakLimiter() const { return m_stages.peakLimiter; }
    const std::shared_ptr<AudioGraph::Fader> &fader() const { return m_stages.fader; }
    AudioGraph::NodePtr output() const { return m_stages.fader; }
    bool isStarted() const { return m_isStarted; }

    void start();  // starts every stage unless already started
    void bypass(); // bypasses every stage when started
    void apply(const MasterEffect &effect);

private:
    MasterStages m_stages;
    bool m_isStarted = false;
};

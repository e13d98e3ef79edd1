#pragma once

#include "AudioGraph/EffectStage.h"
#include "AudioGraph/Fader.h"
#include "Core/Audio/NBandEqualizer.h"
#include "Core/Entity/MasterEffect.h"

#include <functional>
#include <memory>

// The five stages that close a mix: high shelf, six-band equaliser, compressor, peak limiter,
// fader, each fed by the one before, with the engine layer's defaults. Shared by the player's
// mastering chain and the export's final mixer, which differ only in when stages run.
struct MasterStages {
    explicit MasterStages(AudioGraph::NodePtr input);

    std::shared_ptr<AudioGraph::EffectStage> highShelfFilter;
    NBandEqualizer equalizer;
    std::shared_ptr<AudioGraph::EffectStage> dynamicRangeCompressor;
    std::shared_ptr<AudioGraph::EffectStage> peakLimiter;
    std::shared_ptr<AudioGraph::Fader> fader;

    // Sets every stage from the effect, in chain order; names are not read.
    void set(const MasterEffect &effect);
    void start();
    void bypass();
};

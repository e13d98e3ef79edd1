#pragma once

#include "AudioGraph/DryWetMixer.h"
#include "AudioGraph/EffectStage.h"
#include "AudioGraph/FilePlayer.h"
#include "Core/Audio/NBandEqualizer.h"
#include "Core/Entity/ArtistEffectStyle.h"
#include "Core/Entity/VocalPlayerResource.h"

#include <QString>

#include <memory>

// A music track of an offline file mix and its player.
struct TrackNode {
    const QString id;
    const std::shared_ptr<AudioGraph::FilePlayer> player;
};

// The vocal chain of one recorded take: high-pass section, equaliser, compressor, delay,
// stereo-delay section and reverb section. Created with every stage bypassed, so a take that is
// given no preset passes unchanged. Used for one mix and dropped.
class VocalNode {
public:
    using Stage = std::shared_ptr<AudioGraph::EffectStage>;
    using DryWet = std::shared_ptr<AudioGraph::DryWetMixer>;

    VocalNode(VocalPlayerResource resource, std::shared_ptr<AudioGraph::FilePlayer> player);

    const VocalPlayerResource resource;
    const std::shared_ptr<AudioGraph::FilePlayer> player;
    const Stage highPassFilter;
    const DryWet highPassFilterDryWetMixer;
    const std::unique_ptr<NBandEqualizer> equalizer;
    const Stage dynamicRangeCompressor;
    const Stage delay;
    const Stage stereoDelay;
    const DryWet stereoDryWetMixer;
    const Stage reverb;
    const DryWet reverbDryWetMixer;

    AudioGraph::NodePtr output() const { return reverbDryWetMixer; }

    // Sets and starts the stages from a style's preset chain; its pitch correction is not used.
    void apply(const ArtistEffect &effect);

    // The reverb settings that stand for a preset.
    static void loadReverbPreset(AudioGraph::EffectStage &reverb, Reverb::Preset preset);
};

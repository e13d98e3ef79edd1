/*
 * Builds a fixed chain in which the high-pass, stereo-delay and reverb stages each run beside
 * their own input and meet it again in a dry/wet mixer, while equaliser, compressor and delay sit
 * in line. The constructor wires it from the player to the last mixer and leaves it bypassed.
 * apply then copies one style's settings into the stages and starts them, leaving out the delays
 * that the style does not have.
 */
#include "Core/Audio/VocalNode.h"

using AudioGraph::EffectKind;
using AudioGraph::EffectStage;

namespace {
// Made bypassed (the state the chain is created in), so no memory is taken for stages a preset
// never starts.
std::shared_ptr<EffectStage> stage(EffectKind kind, AudioGraph::NodePtr input)
{
    return std::make_shared<EffectStage>(kind, std::move(input), false);
}

std::shared_ptr<EffectStage> stereoDelayOver(AudioGraph::NodePtr input)
{
    auto s = stage(EffectKind::StereoDelay, std::move(input));
    s->setParameter("pingPong", 0);
    return s;
}

std::shared_ptr<EffectStage> reverbOver(AudioGraph::NodePtr input)
{
    // The stage's own mix stays at one half, since no preset writes it; how much reverb is heard
    // is set by the mixer behind it.
    auto s = stage(EffectKind::ZitaReverb, std::move(input));
    s->setParameter("dryWetMix", 0.5f);
    return s;
}
} // namespace

// Initialisers run in the order the members are declared, and each reads members built before it,
// so the declarations in the class must keep the order of the signal. A mixer gets the section's
// input first and its processed output second, with the balance at 0 until a style sets it.
VocalNode::VocalNode(VocalPlayerResource resource_, std::shared_ptr<AudioGraph::FilePlayer> player_)
    : resource(std::move(resource_))
    , player(std::move(player_))
    , highPassFilter(stage(EffectKind::ResonantHighPassFilter, player))
    , highPassFilterDryWetMixer(std::make_shared<AudioGraph::DryWetMixer>(player, highPassFilter, 0.0f))
    , equalizer(std::make_unique<NBandEqualizer>(highPassFilterDryWetMixer))
    , dynamicRangeCompressor(stage(EffectKind::Compressor, equalizer->output()))
    , delay(stage(EffectKind::Delay, dynamicRangeCompressor))
    , stereoDelay(stereoDelayOver(delay))
    , stereoDryWetMixer(std::make_shared<AudioGraph::DryWetMixer>(delay, stereoDelay, 0.0f))
    , reverb(reverbOver(stereoDryWetMixer))
    , reverbDryWetMixer(std::make_shared<AudioGraph::DryWetMixer>(stereoDryWetMixer, reverb, 0.0f))
{
    // The mixers and the equaliser are made without a started flag, so the whole chain is put into
    // one known state here.
    highPassFilter->bypass();
    highPassFilterDryWetMixer->bypass();
    equalizer->bypass();
    dynamicRangeCompressor->bypass();
    delay->bypass();
    stereoDelay->bypass();
    stereoDryWetMixer->bypass();
    reverb->bypass();
    reverbDryWetMixer->bypass();
}

void VocalNode::loadReverbPreset(EffectStage &reverb, Reverb::Preset preset)
{
    struct Settings {
        float predelay, crossover, lowRelease, midRelease, damping;
    };
    // A small bright plate, a medium hall and a large dark hall.
    static constexpr Settings plate{8, 400, 1.6f, 1.3f, 12000};
    static constexpr Settings mediumHall{25, 250, 2.6f, 2.0f, 7000};
    static constexpr Settings largeHall{45, 180, 4.0f, 3.0f, 5000};
    // Any preset other than the first two gets the large hall.
    const Settings &s = preset == Reverb::Preset::plate        ? plate
                        : preset == Reverb::Preset::mediumHall ? mediumHall
                                                               : largeHall;
    reverb.setParameter("predelay", s.predelay);
    reverb.setParameter("crossoverFrequency", s.crossover);
    reverb.setParameter("lowReleaseTime", s.lowRelease);
    reverb.setParameter("midReleaseTime", s.midRelease);
    reverb.setParameter("dampingFrequency", s.damping);
}

void VocalNode::apply(const ArtistEffect &effect)
{
    // Within each section the parameters are written before start, so a stage does not begin with
    // leftover settings. High-pass, equaliser, compressor and reverb are part of any style and
    // start without a condition.
    highPassFilter->setParameter("cutoffFrequency", effect.highPassFilter.cutoffFrequency);
    highPassFilter->setParameter("resonance", effect.highPassFilter.resonance);
    highPassFilterDryWetMixer->setBalance(effect.highPassFilter.balance);
    highPassFilter->start();
    highPassFilterDryWetMixer->start();

    equalizer->apply(effect.equalizer.configs);
    equalizer->start();

    dynamicRangeCompressor->setParameter("ratio", effect.dynamicRangeCompressor.ratio);
    dynamicRangeCompressor->setParameter("threshold", effect.dynamicRangeCompressor.threshold);
    dynamicRangeCompressor->setParameter("attackDuration", effect.dynamicRangeCompressor.attackDuration);
    dynamicRangeCompressor->setParameter("releaseDuration", effect.dynamicRangeCompressor.releaseDuration);
    dynamicRangeCompressor->start();

    // The two delays are optional. The bypass in the other branch matters when a node is given a
    // second style: the delay of the first would otherwise keep running.
    if (effect.delay) {
        delay->setParameter("time", effect.delay->delayTime);
        delay->setParameter("feedback", effect.delay->feedback);
        delay->setParameter("lowPassCutoff", effect.delay->lowPassCutoffFrequency);
        delay->setParameter("dryWetMix", effect.delay->dryWetMix);
        delay->start();
    } else {
        delay->bypass();
    }

    if (effect.stereoDelay) {
        stereoDelay->setParameter("time", effect.stereoDelay->delayTime);
        stereoDelay->setParameter("feedback", effect.stereoDelay->feedback);
        stereoDelay->setParameter("dryWetMix", effect.stereoDelay->dryWetMix);
        // Two mixes act here: the stage's own, set above, and this balance between the section's
        // input and the stage's output.
        stereoDryWetMixer->setBalance(effect.stereoDelay->dryWetMixBalance);
        stereoDelay->start();
        stereoDryWetMixer->start();
    } else {
        stereoDelay->bypass();
        // The mixer is switched with its stage, so the signal passes the section unchanged when
        // the style has no stereo delay.
        stereoDryWetMixer->bypass();
    }

    loadReverbPreset(*reverb, effect.reverb.preset);
    reverbDryWetMixer->setBalance(effect.reverb.dryWetMixBalance);
    reverb->start();
    reverbDryWetMixer->start();
}

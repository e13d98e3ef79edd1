/*
 * Wires the stages into one series chain and forwards settings and run state to them. The
 * constructor fixes the links; afterwards set() writes only parameters, while start() and bypass()
 * change only the run state. The owner therefore decides in which order the two happen.
 */
#include "Core/Audio/MasterStages.h"

using AudioGraph::EffectKind;
using AudioGraph::EffectStage;

// Members initialise in declaration order and each initialiser reads the one before, so reordering
// the fields would hand on a stage not yet built.
MasterStages::MasterStages(AudioGraph::NodePtr input)
    : highShelfFilter(std::make_shared<EffectStage>(EffectKind::HighShelfFilter, std::move(input)))
    , equalizer(highShelfFilter)
    , dynamicRangeCompressor(std::make_shared<EffectStage>(EffectKind::Compressor, equalizer.output()))
    , peakLimiter(std::make_shared<EffectStage>(EffectKind::PeakLimiter, dynamicRangeCompressor))
    , fader(std::make_shared<AudioGraph::Fader>(peakLimiter, 1.0f))
{
}

void MasterStages::set(const MasterEffect &effect)
{
    highShelfFilter->setParameter("cutOffFrequency", effect.highShelfFilter.cutOffFrequency);
    highShelfFilter->setParameter("gain", effect.highShelfFilter.gain);
    // A band missing from configs keeps the gain an earlier effect gave it.
    equalizer.apply(effect.equalizer.configs);
    dynamicRangeCompressor->setParameter("ratio", effect.dynamicRangeCompressor.ratio);
    dynamicRangeCompressor->setParameter("threshold", effect.dynamicRangeCompressor.threshold);
    dynamicRangeCompressor->setParameter("attackDuration", effect.dynamicRangeCompressor.attackDuration);
    dynamicRangeCompressor->setParameter("releaseDuration", effect.dynamicRangeCompressor.releaseDuration);
    peakLimiter->setParameter("attackTime", effect.peakLimiter.attackTime);
    peakLimiter->setParameter("decayTime", effect.peakLimiter.decayTime);
    peakLimiter->setParameter("preGain", effect.peakLimiter.preGain);
    fader->setGain(effect.fader.gain);
}

void MasterStages::start()
{
    highShelfFilter->start();
    equalizer.start();
    dynamicRangeCompressor->start();
    peakLimiter->start();
    fader->start();
}

void MasterStages::bypass()
{
    highShelfFilter->bypass();
    equalizer.bypass();
    dynamicRangeCompressor->bypass();
    peakLimiter->bypass();
    fader->bypass();
}

/*
 * Builds a serial chain of effect stages and maps simple amounts onto their parameters. Most
 * setters follow one pattern: store the amount, start the stage or bypass it at 0, then convert
 * the amount to the stage's own scale. The two filters differ, as their setters start them at any
 * amount and leave it to bypassAllButLimiter to stop them. TrackEffectApplier cleans a map of
 * amounts and hands each one to the matching setter.
 */
#include "Core/Audio/TrackEffectNode.h"

#include <algorithm>
#include <cmath>

using AudioGraph::EffectKind;
using AudioGraph::EffectStage;

namespace {

// Stages are made bypassed: a stage allocates its delay lines and tanks when first started, so
// a chain only holds memory for the effects it has used.
std::shared_ptr<EffectStage> stage(EffectKind kind, AudioGraph::NodePtr input)
{
    return std::make_shared<EffectStage>(kind, std::move(input), false);
}

// A dotted eighth note at the tempo.
double delayTimeFor(double bpm)
{
    // A beat lasts 60 / bpm seconds, half of it is an eighth, and the dot adds half again: 0.375 s
    // at 120 BPM.
    return (60.0 / bpm) * 0.5 * 1.5;
}

// 12 Hz at 0, 20000 Hz at 1, evenly on a log scale.
double cutoffFor(double exponent)
{
    // Equal steps of the exponent multiply the frequency by equal factors, so 0.5 gives about 490
    // Hz, the geometric mean of 12 and 20000.
    return std::pow(10.0, std::log10(12.0) + exponent * std::log10(20000.0 / 12.0));
}

void setStarted(const AudioGraph::NodePtr &node, bool started)
{
    if (started)
        node->start();
    else
        node->bypass();
}

// An amount of 0 bypasses the stage; any other starts it with the parameter set to value.
void drive(const std::shared_ptr<EffectStage> &stage, double amount, const char *parameter, double value)
{
    // At 0 the parameter is left at its last value, which does not matter while the stage is
    // bypassed: the next amount other than 0 writes it again.
    setStarted(stage, amount != 0);
    if (amount != 0)
        stage->setParameter(parameter, static_cast<float>(value));
}

} // namespace

TrackEffectNode::TrackEffectNode(AudioGraph::NodePtr input)
{
    // Each stage takes the one before it as its input, so the order of these lines is the order of
    // the signal and cannot be changed without changing the sound.
    m_lowPassFilter = stage(EffectKind::LowPassFilter, std::move(input));
    m_highPassFilter = stage(EffectKind::HighPassFilter, m_lowPassFilter);
    m_bitCrusher = stage(EffectKind::BitCrusher, m_highPassFilter);
    m_tanhDistortion = stage(EffectKind::TanhDistortion, m_bitCrusher);
    m_pitchShifter = stage(EffectKind::PitchShifter, m_tanhDistortion);
    m_chorus = stage(EffectKind::Chorus, m_pitchShifter);
    m_phaser = stage(EffectKind::Phaser, m_chorus);
    m_stereoDelay = stage(EffectKind::StereoDelay, m_phaser);
    m_flanger = stage(EffectKind::Flanger, m_stereoDelay);
    m_zitaReverb = stage(EffectKind::ZitaReverb, m_flanger);
    // The fader sits directly behind the reverb, so its gain makes up level for the reverb and
    // also feeds the stages that follow.
    m_reverbMakeupGain = std::make_shared<AudioGraph::Fader>(m_zitaReverb, 1.0f);
    m_autoWah = stage(EffectKind::AutoWah, m_reverbMakeupGain);
    m_peakLimiter = stage(EffectKind::PeakLimiter, m_autoWah);

    // Values set here on bypassed stages are what a stage begins with when a setter starts it.
    // Those that no setter writes, such as the bit depth or the delay's feedback, stay as given
    // here.
    m_bitCrusher->setParameter("bitDepth", 8);
    m_bitCrusher->setParameter("sampleRate", 44100);
    m_tanhDistortion->setParameter("pregain", 0);
    m_tanhDistortion->setParameter("postgain", 1);
    m_pitchShifter->setParameter("shift", 0);
    m_chorus->setParameter("frequency", 0.85f);
    m_chorus->setParameter("depth", 0.32f);
    m_chorus->setParameter("feedback", 0.35f);
    m_chorus->setParameter("dryWetMix", 0);
    m_phaser->setParameter("notchMinimumFrequency", 970);
    m_phaser->setParameter("notchMaximumFrequency", 7236);
    m_phaser->setParameter("notchWidth", 1688);
    m_phaser->setParameter("notchFrequency", 2.27f);
    m_phaser->setParameter("vibratoMode", 0.77f);
    m_phaser->setParameter("depth", 0.95f);
    m_phaser->setParameter("feedback", 0.54f);
    m_phaser->setParameter("inverted", 0.25f);
    m_stereoDelay->setParameter("feedback", 0.36f);
    m_stereoDelay->setParameter("pingPong", 0.6f);
    m_stereoDelay->setParameter("dryWetMix", 0.5f);
    m_flanger->setParameter("frequency", 1.67f);
    m_flanger->setParameter("depth", 0.42f);
    m_flanger->setParameter("feedback", 0.84f);
    m_flanger->setParameter("dryWetMix", 0.5f);
    m_zitaReverb->setParameter("crossoverFrequency", 200);
    m_zitaReverb->setParameter("lowReleaseTime", 3.0f);
    m_zitaReverb->setParameter("midReleaseTime", 2.0f);
    m_zitaReverb->setParameter("dampingFrequency", 6000);
    m_zitaReverb->setParameter("dryWetMix", 0);
    m_autoWah->setParameter("mix", 1.0f);
    m_autoWah->setParameter("amplitude", 1.0f);
    m_autoWah->setParameter("wah", 0);
    m_peakLimiter->setParameter("attackTime", 0.001f);
    m_peakLimiter->setParameter("decayTime", 0.005f);
    // No setter of this class touches the limiter, so its three values hold and it stays started,
    // even through resetEffects.
    m_peakLimiter->setParameter("preGain", -3);
    // The two parameters that depend on tempo start from the field's default of 120 BPM; setBpm
    // repeats this pair for a new tempo.
    m_phaser->setParameter("lfoBPM", static_cast<float>(m_bpm));
    m_stereoDelay->setParameter("time", static_cast<float>(delayTimeFor(m_bpm)));

    // The chain processes through its limiter only. (Starting all stages and bypassing twelve
    // again would end in the same state, but allocate every stage's memory.)
    m_peakLimiter->start();
    // This also covers the makeup fader, which is made without the started flag that the stages
    // receive.
    bypassAllButLimiter();
}

void TrackEffectNode::bypassAllButLimiter()
{
    m_lowPassFilter->bypass();
    m_highPassFilter->bypass();
    m_bitCrusher->bypass();
    m_tanhDistortion->bypass();
    m_pitchShifter->bypass();
    m_chorus->bypass();
    m_phaser->bypass();
    m_stereoDelay->bypass();
    m_flanger->bypass();
    m_zitaReverb->bypass();
    m_reverbMakeupGain->bypass();
    m_autoWah->bypass();
}

void TrackEffectNode::setBpm(double bpm)
{
    // Written as a negation so that a value that is not a number is caught too, since any
    // comparison with it is false. The tempos that pass keep the delay time at 45 s or less.
    if (!(bpm >= 1)) {
        m_bpm = 1.0;
        return;
    }
    m_bpm = bpm;
    m_phaser->setParameter("lfoBPM", static_cast<float>(bpm));
    m_stereoDelay->setParameter("time", static_cast<float>(delayTimeFor(bpm)));
}

void TrackEffectNode::setLowPassCutoff(double amount)
{
    m_lowPassCutoff = amount;
    m_lowPassFilter->start();
    // The scale runs backwards: 0 puts the cutoff at 20000 Hz, 0.5 near 490 Hz and 1 at 12 Hz, so
    // a larger amount removes more of the highs.
    m_lowPassFilter->setParameter("cutoffFrequency", static_cast<float>(cutoffFor(1.0 - amount)));
}

void TrackEffectNode::setHighPassCutoff(double amount)
{
    m_highPassCutoff = amount;
    m_highPassFilter->start();
    // Here the amount is the exponent itself: 0 gives 12 Hz and 1 gives 20000 Hz, so a larger
    // amount removes more of the lows.
    m_highPassFilter->setParameter("cutoffFrequency", static_cast<float>(cutoffFor(amount)));
}

void TrackEffectNode::setBitCrushSampleRate(double amount)
{
    m_bitCrushSampleRate = amount;
    // The rate falls on a log scale from 44100 towards 1000 Hz: an amount of 0.5 gives about 6640
    // Hz and 1 gives 1000 Hz.
    drive(m_bitCrusher, amount, "sampleRate", std::pow(10.0, 3.0 + (1.0 - amount) * std::log10(44.1)));
}

void TrackEffectNode::setDistortionPregain(double amount)
{
    m_distortionPregain = amount;
    drive(m_tanhDistortion, amount, "pregain", 5.0 * amount);
}

void TrackEffectNode::setKeySemitoneShift(double semitones)
{
    m_keySemitoneShift = semitones;
    // Shifts smaller than a thousandth of a semitone in either direction, such as rounding
    // residue, count as none and leave the shifter bypassed.
    const bool shifting = std::abs(semitones) >= 0.001;
    setStarted(m_pitchShifter, shifting);
    if (shifting)
        m_pitchShifter->setParameter("shift", static_cast<float>(semitones));
}

void TrackEffectNode::setChorusDryWet(double amount)
{
    m_chorusDryWet = amount;
    drive(m_chorus, amount, "dryWetMix", amount);
}

void TrackEffectNode::setPhaserFeedback(double amount)
{
    m_phaserFeedback = amount;
    // One amount moves two parameters, which drive cannot do. An amount of 0.5 sets depth 0.5 and
    // feedback 0.35, replacing the values from the constructor.
    setStarted(m_phaser, amount != 0);
    if (amount != 0) {
        m_phaser->setParameter("depth", static_cast<float>(amount));
        m_phaser->setParameter("feedback", static_cast<float>(0.7 * amount));
    }
}

void TrackEffectNode::setDelayDryWet(double amount)
{
    m_delayDryWet = amount;
    // The mix is the complement of the amount: 0.3 sets it to 0.7.
    drive(m_stereoDelay, amount, "dryWetMix", 1.0 - amount);
}

void TrackEffectNode::setFlangerDryWet(double amount)
{
    m_flangerDryWet = amount;
    drive(m_flanger, amount, "dryWetMix", amount);
}

void TrackEffectNode::setReverbDryWet(double amount)
{
    m_reverbDryWet = amount;
    setStarted(m_zitaReverb, amount != 0);
    // Reverb and fader switch together, so the makeup gain does not outlast the reverb it belongs
    // to. The gain is 1.3 at an amount of 0.5 and 1.6 at 1.
    setStarted(m_reverbMakeupGain, amount != 0);
    if (amount != 0) {
        m_zitaReverb->setParameter("dryWetMix", static_cast<float>(amount));
        m_reverbMakeupGain->setGain(static_cast<float>(1.0 + reverbMakeupGainMultiplier * amount));
    }
}

void TrackEffectNode::setAutoWahWah(double amount)
{
    m_autoWahWah = amount;
    drive(m_autoWah, amount, "wah", amount);
}

void TrackEffectNode::resetEffects()
{
    // Going through the setters brings the stored fields back to their defaults along with the
    // stages.
    setLowPassCutoff(1.0);
    setHighPassCutoff(0.0);
    setBitCrushSampleRate(1.0);
    setDistortionPregain(0);
    setKeySemitoneShift(0);
    setChorusDryWet(0);
    setPhaserFeedback(0);
    setDelayDryWet(0);
    setFlangerDryWet(0);
    setReverbDryWet(0);
    setAutoWahWah(0);
    // Must come last: the setters above have just started both filters and the bit crusher, the
    // low-pass at 12 Hz, and without this call they would go on processing.
    bypassAllButLimiter();
}

void TrackEffectApplier::apply(const EffectAmounts &amounts, TrackEffectNode &node)
{
    for (auto it = amounts.cbegin(); it != amounts.cend(); ++it) {
        double amount = it.value();
        // The test against itself has to come first, because std::min and std::max would both hand
        // a value that is not a number through unchanged.
        amount = amount == amount ? std::min(amount, 1.0) : 1.0;
        amount = std::max(amount, 0.0);
        // A key without a case here changes nothing.
        switch (it.key()) {
        case EffectSelectionType::highCut: node.setLowPassCutoff(amount); break;
        case EffectSelectionType::lowCut: node.setHighPassCutoff(amount); break;
        case EffectSelectionType::bitcrusher: node.setBitCrushSampleRate(amount); break;
        case EffectSelectionType::distortion: node.setDistortionPregain(amount); break;
        case EffectSelectionType::chorus: node.setChorusDryWet(amount); break;
        case EffectSelectionType::phaser: node.setPhaserFeedback(amount); break;
        case EffectSelectionType::delay: node.setDelayDryWet(amount); break;
        case EffectSelectionType::flanger: node.setFlangerDryWet(amount); break;
        case EffectSelectionType::reverb: node.setReverbDryWet(amount); break;
        case EffectSelectionType::wah: node.setAutoWahWah(amount); break;
        }
    }
}

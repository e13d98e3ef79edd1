#pragma once

#include "AudioGraph/EffectStage.h"
#include "AudioGraph/Fader.h"
#include "Core/Entity/EffectSelectionType.h"

#include <QMap>

#include <memory>

// The effect chain of one track: thirteen stages in a fixed order, driven by a few scalar
// fields (the user's effect amounts, the tempo and the key shift). A fresh chain processes
// through its peak limiter only. Touched only from its owner's thread or actor; the stages take
// each change at their next render.
class TrackEffectNode {
public:
    using Stage = std::shared_ptr<AudioGraph::EffectStage>;

    explicit TrackEffectNode(AudioGraph::NodePtr input);
    virtual ~TrackEffectNode() = default;

    const double reverbMakeupGainMultiplier = 0.6;

    const Stage &lowPassFilter() const { return m_lowPassFilter; }
    const Stage &highPassFilter() const { return m_highPassFilter; }
    const Stage &bitCrusher() const { return m_bitCrusher; }
    const Stage &tanhDistortion() const { return m_tanhDistortion; }
    const Stage &pitchShifter() const { return m_pitchShifter; }
    const Stage &chorus() const { return m_chorus; }
    const Stage &phaser() const { return m_phaser; }
    const Stage &stereoDelay() const { return m_stereoDelay; }
    const Stage &flanger() const { return m_flanger; }
    const Stage &zitaReverb() const { return m_zitaReverb; }
    const std::shared_ptr<AudioGraph::Fader> &reverbMakeupGain() const { return m_reverbMakeupGain; }
    const Stage &autoWah() const { return m_autoWah; }
    const Stage &peakLimiter() const { return m_peakLimiter; }
    AudioGraph::NodePtr output() const { return m_peakLimiter; }

    double bpm() const { return m_bpm; }
    void setBpm(double bpm);
    double lowPassCutoff() const { return m_lowPassCutoff; }
    void setLowPassCutoff(double amount);
    double highPassCutoff() const { return m_highPassCutoff; }
    void setHighPassCutoff(double amount);
    double bitCrushSampleRate() const { return m_bitCrushSampleRate; }
    void setBitCrushSampleRate(double amount);
    double distortionPregain() const { return m_distortionPregain; }
    void setDistortionPregain(double amount);
    double keySemitoneShift() const { return m_keySemitoneShift; }
    void setKeySemitoneShift(double semitones);
    double chorusDryWet() const { return m_chorusDryWet; }
    void setChorusDryWet(double amount);
    double phaserFeedback() const { return m_phaserFeedback; }
    void setPhaserFeedback(double amount);
    double delayDryWet() const { return m_delayDryWet; }
    void setDelayDryWet(double amount);
    double flangerDryWet() const { return m_flangerDryWet; }
    void setFlangerDryWet(double amount);
    double reverbDryWet() const { return m_reverbDryWet; }
    void setReverbDryWet(double amount);
    double autoWahWah() const { return m_autoWahWah; }
    void setAutoWahWah(double amount);

    // Back to neutral: only the limiter processes; bpm keeps its value.
    void resetEffects();

private:
    void bypassAllButLimiter();

    Stage m_lowPassFilter;
    Stage m_highPassFilter;
    Stage m_bitCrusher;
    Stage m_tanhDistortion;
    Stage m_pitchShifter;
    Stage m_chorus;
    Stage m_phaser;
    Stage m_stereoDelay;
    Stage m_flanger;
    Stage m_zitaReverb;
    std::shared_ptr<AudioGraph::Fader> m_reverbMakeupGain;
    Stage m_autoWah;
    Stage m_peakLimiter;

    double m_bpm = 120;
    double m_lowPassCutoff = 1.0;
    double m_highPassCutoff = 0.0;
    double m_bitCrushSampleRate = 1.0;
    double m_distortionPregain = 0;
    double m_keySemitoneShift = 0;
    double m_chorusDryWet = 0;
    double m_phaserFeedback = 0;
    double m_delayDryWet = 0;
    double m_flangerDryWet = 0;
    double m_reverbDryWet = 0;
    double m_autoWahWah = 0;
};

// Effect amounts (0 ... 1) keyed by the effect they drive.
using EffectAmounts = QMap<EffectSelectionType, double>;

namespace TrackEffectApplier {

// Sets each listed effect's amount (clamped to 0 ... 1, a value that is not a number counting as 1)
// through the chain's field; unlisted effects, the tempo and the key shift stay as they are.
void apply(const EffectAmounts &amounts, TrackEffectNode &node);

} // namespace TrackEffectApplier

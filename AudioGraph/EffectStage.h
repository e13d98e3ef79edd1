#pragma once

#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace AudioGraph {

namespace Faust {
class FaustDsp;
}

// The effect stages, each a Faust program (AudioGraph/Faust/<Name>.dsp) compiled at build time.
// Parameter names are the programs' slider labels.
enum class EffectKind {
    LowPassFilter,   // cutoffFrequency (Hz)
    HighPassFilter,  // cutoffFrequency (Hz)
    BitCrusher,      // bitDepth, sampleRate (Hz)
    TanhDistortion,  // pregain, postgain
    PitchShifter,    // shift (semitones), windowSize, crossfade (frames)
    Chorus,          // frequency (Hz), depth, feedback, dryWetMix
    Phaser,          // notchMinimumFrequency, notchMaximumFrequency, notchWidth (Hz), notchFrequency (ratio),
                     // vibratoMode, depth, feedback, inverted, lfoBPM
    StereoDelay,     // time (s), feedback, dryWetMix, pingPong
    Flanger,         // frequency (Hz), depth, feedback, dryWetMix
    ZitaReverb,      // predelay (ms), crossoverFrequency, dampingFrequency (Hz), lowReleaseTime,
                     // midReleaseTime (s), dryWetMix
    AutoWah,         // wah, mix, amplitude
    PeakLimiter,     // attackTime, decayTime (s), preGain (dB)
    Compressor,      // ratio, threshold (dB), attackDuration, releaseDuration (s), masterGain (linear), dryWetMix
    EqualizerBand,   // centerFrequency, bandwidth (Hz), gain (linear)
    HighShelfFilter, // cutOffFrequency (Hz), gain (dB)
    ResonantHighPassFilter, // cutoffFrequency (Hz), resonance (dB)
    Delay,                  // time (s), feedback, lowPassCutoff (Hz), dryWetMix
};

const char *effectKindName(EffectKind kind);

// One effect stage over one input. A stage's DSP state (delay lines, reverb tanks) is allocated on
// the control thread when the stage is first started; until then, and while bypassed, the input
// passes untouched. Restarting a bypassed stage clears its state, so no stale tail replays.
// Parameter writes are atomic stores picked up at the next render; values outside a parameter's
// range are stored as given and clamped where they reach the DSP. A stage whose input has been
// digital silence, and whose output has stayed below -120 dBFS, for longer than its longest
// memory (3 s) rests: it outputs silence without computing until sound arrives, then starts from
// a cleared state.
class EffectStage : public ProcessorNode {
public:
    EffectStage(EffectKind kind, NodePtr input, bool started = true);
    ~EffectStage() override;

    EffectKind kind() const { return m_kind; }

    void start() override;

    // Throws std::invalid_argument for a name the stage does not have.
    void setParameter(std::string_view name, float value);
    float parameter(std::string_view name) const;
    std::vector<std::string> parameterNames() const;
    // The program's default for a parameter.
    float defaultValue(std::string_view name) const;

protected:
    void render(const RenderContext &context, float *const *out) override;
    void onResume() override;

private:
    struct Program;
    struct Instance;
    int indexOf(std::string_view name) const;
    static const Program &programFor(EffectKind kind);

    EffectKind m_kind;
    const Program &m_program;
    std::unique_ptr<AtomicFloat[]> m_values;
    std::unique_ptr<Instance> m_instanceStorage;
    std::atomic<Instance *> m_instance{nullptr};
    int64_t m_quietFrames = 0; // render thread
    bool m_resting = false;    // render thread
};

} // namespace AudioGraph

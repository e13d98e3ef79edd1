#pragma once

#include "AudioGraph/TimePitchUnit.h"

#include <memory>
#include <utility>
#include <vector>

// Plays audio made at one tempo at another, and shifts its pitch by semitones, through one
// time-pitch unit. Touched only from its owner's thread or actor.
class TimePitchNode {
public:
    explicit TimePitchNode(AudioGraph::NodePtr input,
                           AudioGraph::TimePitchUnit::Engine engine = AudioGraph::TimePitchUnit::Engine::Faster);
    virtual ~TimePitchNode() = default;

    const std::shared_ptr<AudioGraph::TimePitchUnit> &timePitch() const { return m_timePitch; }
    AudioGraph::NodePtr output() const { return m_timePitch; }

    double pitchShift() const { return m_pitchShift; }
    void setPitchShift(double semitones);
    // The same, taking over at once rather than spliced in: for a node whose output is not heard
    // at the moment.
    void setPitchShiftAtOnce(double semitones);
    double tempoMultiplier() const { return m_tempoMultiplier; }
    void setTempoMultiplier(double multiplier);
    double targetBPM() const { return m_targetBPM; }
    void setTargetBPM(double bpm);
    double originalBPM() const { return m_originalBPM; }
    void setOriginalBPM(double bpm);

    // Writes originalBPM, then targetBPM, then pitchShift, each through its setter.
    void configure(double pitchShift, double targetBPM, double originalBPM);

    // Each new pitch builds its stretcher on the calling thread: several nodes retuned at once build
    // theirs on every core.
    static void setPitchShifts(const std::vector<std::pair<TimePitchNode *, double>> &changes);

private:
    std::shared_ptr<AudioGraph::TimePitchUnit> m_timePitch;
    double m_pitchShift = 0.0;
    double m_tempoMultiplier = 1.0;
    double m_targetBPM = 120.0;
    double m_originalBPM = 120.0;
};

/*
 * Keeps tempo and pitch as plain numbers and passes them, converted and clamped, to one time-pitch
 * unit that the constructor starts at rate 1 and pitch 0. Both BPM setters end in
 * setTempoMultiplier with target over original, so 90 over 120 plays at 0.75. The fields keep the
 * value as given, even where the unit gets a clamped one.
 */
#include "Core/Audio/TimePitchNode.h"

#include <QtConcurrent>

#include <algorithm>

TimePitchNode::TimePitchNode(AudioGraph::NodePtr input, AudioGraph::TimePitchUnit::Engine engine)
    : m_timePitch(std::make_shared<AudioGraph::TimePitchUnit>(std::move(input), 1.0f, 0.0f, 8.0f, engine))
{
    m_timePitch->setRate(1.0f);
    m_timePitch->setPitch(0.0f);
    m_timePitch->setOverlap(12.0f);
    m_timePitch->start();
}

void TimePitchNode::setPitchShift(double semitones)
{
    m_pitchShift = semitones;
    // The unit is given hundredths of a semitone: 1.5 becomes 150, and 30 is held at 2400, two
    // octaves.
    m_timePitch->setPitch(static_cast<float>(std::clamp(100.0 * semitones, -2400.0, 2400.0)));
}

void TimePitchNode::setPitchShiftAtOnce(double semitones)
{
    m_pitchShift = semitones;
    m_timePitch->setPitchAtOnce(static_cast<float>(std::clamp(100.0 * semitones, -2400.0, 2400.0)));
}

void TimePitchNode::setTempoMultiplier(double multiplier)
{
    m_tempoMultiplier = multiplier;
    // A multiplier that is not a number holds the slowest rate, as 0 does.
    const double rate = multiplier == multiplier ? std::clamp(multiplier, 1.0 / 32.0, 32.0) : 1.0 / 32.0;
    m_timePitch->setRate(static_cast<float>(rate));
}

void TimePitchNode::setTargetBPM(double bpm)
{
    m_targetBPM = bpm;
    // Without a positive original tempo there is no ratio to form: the target is stored and the
    // rate stays.
    if (m_originalBPM > 0)
        setTempoMultiplier(m_targetBPM / m_originalBPM);
}

void TimePitchNode::setOriginalBPM(double bpm)
{
    m_originalBPM = bpm;
    if (bpm > 0)
        setTempoMultiplier(m_targetBPM / bpm);
}

void TimePitchNode::configure(double pitchShift, double targetBPM, double originalBPM)
{
    setOriginalBPM(originalBPM);
    setTargetBPM(targetBPM);
    setPitchShift(pitchShift);
}

void TimePitchNode::setPitchShifts(const std::vector<std::pair<TimePitchNode *, double>> &changes)
{
    // A single change needs no thread pool. A longer list must name each node once, since its
    // entries run in parallel.
    if (changes.size() == 1)
        changes.front().first->setPitchShift(changes.front().second);
    else if (!changes.empty())
        QtConcurrent::blockingMap(changes, [](const std::pair<TimePitchNode *, double> &change) {
            change.first->setPitchShift(change.second);
        });
}

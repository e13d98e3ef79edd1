/*
 * Keeps the playback position as an anchor: a beat and the host time at which it sounds. While
 * playing, the position is the anchor beat plus the beats played since; with no host time it rests
 * at the anchor beat, and with no beat there is no position. Starting, pausing, resuming and tempo
 * changes just move the anchor.
 */
#include "AudioPlayerServiceLive/TimeCoordinator.h"

#include <algorithm>

namespace {
constexpr int64_t kLeadNs = int64_t(TimeCoordinator::kLeadSeconds * 1e9);
}

TimeCoordinator::TimeCoordinator(std::shared_ptr<AudioGraph::HostClock> clock)
    : m_clock(std::move(clock))
{
}

void TimeCoordinator::setSilentWithin(SilentWithin silent)
{
    std::lock_guard lock(m_lock);
    m_silent = std::move(silent);
}

// Needs the lock and a set start time. m_silent runs under the lock, so it must not call back into
// this object.
double TimeCoordinator::playedSecondsLocked(int64_t now) const
{
    const int64_t silent = m_silent ? m_silent(*m_startHostTime, now) : 0;
    return double(now - *m_startHostTime - silent) / 1e9;
}

void TimeCoordinator::reset()
{
    std::lock_guard lock(m_lock);
    m_startBeat.reset();
    m_startHostTime.reset();
    m_bpm = 120.0;
}

void TimeCoordinator::setBPM(double value)
{
    std::lock_guard lock(m_lock);
    const double bpm = std::max(value, 1.0);
    if (bpm == m_bpm)
        return;
    if (m_startBeat && m_startHostTime) {
        const int64_t now = m_clock->nowNs();
        // Two seconds at 120 BPM move the anchor on by 4 beats. Without this, a change to 60 BPM
        // would recount them as 2 and the position would jump back.
        const double elapsed = now >= *m_startHostTime ? playedSecondsLocked(now) : -1.0;
        if (elapsed >= 0) {
            // Fold the beats played at the old tempo into the anchor; a lead-in keeps its anchor.
            *m_startBeat += elapsed * m_bpm / 60.0;
            m_startHostTime = now;
        }
    }
    m_bpm = bpm;
}

void TimeCoordinator::start(double fromSeconds)
{
    std::lock_guard lock(m_lock);
    // Converted at the present tempo: 10 s at 120 BPM is beat 20.
    m_startBeat = std::max(fromSeconds, 0.0) * m_bpm / 60.0;
    m_startHostTime = m_clock->nowNs() + kLeadNs;
}

void TimeCoordinator::pause()
{
    std::lock_guard lock(m_lock);
    if (auto beat = currentBeatLocked(m_clock->nowNs())) {
        m_startBeat = beat;
        m_startHostTime.reset();
    }
}

void TimeCoordinator::pauseAt(int64_t hostNs)
{
    std::lock_guard lock(m_lock);
    if (auto beat = currentBeatLocked(std::min(hostNs, m_clock->nowNs()))) {
        m_startBeat = beat;
        m_startHostTime.reset();
    }
}

void TimeCoordinator::resume()
{
    std::lock_guard lock(m_lock);
    // Beats played since the anchor are not added here, so the position is kept only if a pause
    // came first.
    if (m_startBeat)
        m_startHostTime = m_clock->nowNs() + kLeadNs;
}

std::optional<double> TimeCoordinator::startBeat() const
{
    std::lock_guard lock(m_lock);
    return m_startBeat;
}

std::optional<int64_t> TimeCoordinator::startHostTime() const
{
    std::lock_guard lock(m_lock);
    return m_startHostTime;
}

double TimeCoordinator::bpm() const
{
    std::lock_guard lock(m_lock);
    return m_bpm;
}

std::optional<double> TimeCoordinator::currentBeatLocked(int64_t now) const
{
    if (!m_startBeat)
        return std::nullopt;
    if (!m_startHostTime)
        return m_startBeat;
    // The position holds at the anchor beat through the lead-in and never falls below it.
    const double elapsed = now > *m_startHostTime ? std::max(playedSecondsLocked(now), 0.0) : 0.0;
    return *m_startBeat + m_bpm / 60.0 * elapsed;
}

std::optional<double> TimeCoordinator::currentBeat() const
{
    std::lock_guard lock(m_lock);
    return currentBeatLocked(m_clock->nowNs());
}

std::optional<double> TimeCoordinator::currentTimeSeconds() const
{
    return snapshot().currentSeconds;
}

TimeCoordinator::Snapshot TimeCoordinator::snapshot() const
{
    // One lock covers all the fields, so they belong to the same moment.
    std::lock_guard lock(m_lock);
    Snapshot s{m_startBeat, m_startHostTime, m_bpm, std::nullopt};
    if (auto beat = currentBeatLocked(m_clock->nowNs()); beat && m_bpm > 0)
        s.currentSeconds = *beat * 60.0 / m_bpm;
    return s;
}

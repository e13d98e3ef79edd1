#pragma once

#include "AudioGraph/HostClock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The beat clock of project playback: maps host time (ns of the engine's clock) to a position in
// beats at the current tempo. Shared by the player service and its block sequencer; every access
// takes the lock.
class TimeCoordinator {
public:
    static constexpr double kLeadSeconds = 0.35;

    explicit TimeCoordinator(std::shared_ptr<AudioGraph::HostClock> clock = AudioGraph::HostClock::monotonic());

    // How much of a host time span the output played nothing (a stalled or late device): the
    // position follows the frames really played, so it does not run on through such a span.
    using SilentWithin = std::function<int64_t(int64_t fromNs, int64_t toNs)>;
    void setSilentWithin(SilentWithin silent);

    void reset();
    void setBPM(double bpm);
    void start(double fromSeconds);
    void pause();
    // Paused at the position of host time `hostNs` (not later than now).
    void pauseAt(int64_t hostNs);
    void resume();

    std::optional<double> startBeat() const;
    std::optional<int64_t> startHostTime() const;
    double bpm() const;
    std::optional<double> currentBeat() const;
    std::optional<double> currentTimeSeconds() const;

    // Start beat, start host time and tempo read at once.
    struct Snapshot {
        std::optional<double> startBeat;
        std::optional<int64_t> startHostTimeNs;
        double bpm = 120.0;
        std::optional<double> currentSeconds;
    };
    Snapshot snapshot() const;

    const std::shared_ptr<AudioGraph::HostClock> &clock() const { return m_clock; }

private:
    std::optional<double> currentBeatLocked(int64_t now) const;
    double playedSecondsLocked(int64_t now) const; // since the anchor

    std::shared_ptr<AudioGraph::HostClock> m_clock;
    mutable std::mutex m_lock;
    std::optional<double> m_startBeat;
    std::optional<int64_t> m_startHostTime;
    double m_bpm = 120.0;
    SilentWithin m_silent;
};

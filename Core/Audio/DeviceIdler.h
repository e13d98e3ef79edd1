#pragma once

#include "AudioGraph/Engine.h"

#include <QObject>
#include <QTimer>

// Lets an engine's device stop pulling while nothing plays: at once when the output has been
// silent a moment already, else once the tails of what played (reverb, delay, time-pitch) have
// died away, so none of them is cut off and heard again on the next start. While the device
// pulls it is watched a few times a second: a lost output is opened again, and when none opens,
// the players hear that their device went away and the user is told. Main thread.
class DeviceIdler : public QObject {
public:
    static constexpr int64_t kQuietFrames = 44100 / 4;
    static constexpr int kWatchIntervalMs = 250;

    explicit DeviceIdler(AudioGraph::Engine &engine, QObject *parent = nullptr);

    void idle();
    // Cancels a pending idle and starts the device again. Throws AudioError; when no output opens,
    // the user is told first.
    void wake();
    bool isIdlePending() const { return m_check.isActive(); }
    bool isWatching() const { return m_watch.isActive(); }

private:
    void suspendIfQuiet();
    void watch();

    AudioGraph::Engine &m_engine;
    QTimer m_check;
    QTimer m_watch;
};

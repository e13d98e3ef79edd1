#pragma once

#include "AudioGraph/Engine.h"

#include <QObject>
#include <QTimer>

// Lets an engine's device stop pulling while nothing plays: at once when the output has been
// silent a moment already, else once the tails of what played (reverb, delay, time-pitch) have
// died away, so none of them is cut off and heard again on the next start. Main thread.
class DeviceIdler : public QObject {
public:
    static constexpr int64_t kQuietFrames = 44100 / 4;

    explicit DeviceIdler(AudioGraph::Engine &engine, QObject *parent = nullptr);

    void idle();
    // Cancels a pending idle and starts the device again. Throws AudioError.
    void wake();
    bool isIdlePending() const { return m_check.isActive(); }

private:
    void suspendIfQuiet();

    AudioGraph::Engine &m_engine;
    QTimer m_check;
};

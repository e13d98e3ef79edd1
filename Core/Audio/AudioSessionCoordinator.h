#pragma once

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QUuid>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcAudioSessionCoordinator)
Q_DECLARE_LOGGING_CATEGORY(lcAudioDevice)

struct AudioSessionListenerToken {
    QUuid id;
    bool operator==(const AudioSessionListenerToken &other) const { return id == other.id; }
};

inline size_t qHash(const AudioSessionListenerToken &token, size_t seed = 0)
{
    return qHash(token.id, seed);
}

// Callbacks for audio-session events; each may be called from any thread and may be left empty.
struct AudioSessionListenerCallbacks {
    std::function<void()> onInterruptionBegan;
    std::function<void(bool)> onInterruptionEnded;
    std::function<void()> onRouteChangedDeviceDisconnected;
    std::function<void()> onRouteChangedDeviceConnected;

    // Callbacks that run the owner's handlers queued on the main thread, and only while the owner
    // lives; a connected device needs no handling.
    static AudioSessionListenerCallbacks queuedTo(QObject *owner, std::function<void()> interruptionBegan,
                                                  std::function<void()> interruptionEnded,
                                                  std::function<void()> deviceDisconnected);
};

// The one place through which players prepare the audio output and register for session events.
// The Linux desktop has no audio session: activation only pins the audio graph's sample rate. The
// one event delivered is a lost output: when an engine's output went away and no other could be
// opened, every listener hears that its device was disconnected.
// Main thread only.
class AudioSessionCoordinator {
public:
    static AudioSessionCoordinator &shared();

    AudioSessionListenerToken addListener(AudioSessionListenerCallbacks callbacks);
    void removeListener(const AudioSessionListenerToken &token);
    // Declared able to fail (throws AudioGraph::AudioError) so callers handle it; here it does not.
    void activateSession();

    int listenerCount() const { return int(m_listeners.size()); }

    // No output could be opened: at a play (the user is told each time), or after the output went
    // away while playing (`disconnected`: every listener hears onRouteChangedDeviceDisconnected, and
    // the user is told once until an output opens again), through Notifications::audioOutputUnavailable.
    void outputUnavailable(bool disconnected);
    void outputAvailable();

    // Sends the audio device layer's lines to the "com.melvaron.audio.AudioDevice" log. Idempotent.
    static void installDeviceLog();

private:
    AudioSessionCoordinator() = default;
    QHash<QUuid, AudioSessionListenerCallbacks> m_listeners;
    bool m_toldUnavailable = false;
};

#pragma once

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QUuid>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcAudioSessionCoordinator)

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
// The Linux desktop has no audio session: activation only pins the audio graph's sample rate, and
// no session events arrive, so registered callbacks are kept but never called.
// Main thread only.
class AudioSessionCoordinator {
public:
    static AudioSessionCoordinator &shared();

    AudioSessionListenerToken addListener(AudioSessionListenerCallbacks callbacks);
    void removeListener(const AudioSessionListenerToken &token);
    // Declared able to fail (throws AudioGraph::AudioError) so callers handle it; here it does not.
    void activateSession();

    int listenerCount() const { return int(m_listeners.size()); }

private:
    AudioSessionCoordinator() = default;
    QHash<QUuid, AudioSessionListenerCallbacks> m_listeners;
};

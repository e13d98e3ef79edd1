#include "Core/Audio/AudioSessionCoordinator.h"

#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/Settings.h"
#include "Core/Task/MainThread.h"

#include <QCoreApplication>
#include <QPointer>

Q_LOGGING_CATEGORY(lcAudioSessionCoordinator, "com.melvaron.core.AudioSessionCoordinator")

AudioSessionListenerCallbacks AudioSessionListenerCallbacks::queuedTo(QObject *owner,
                                                                     std::function<void()> interruptionBegan,
                                                                     std::function<void()> interruptionEnded,
                                                                     std::function<void()> deviceDisconnected)
{
    QPointer<QObject> guard = owner;
    auto onMain = [guard](std::function<void()> handler) {
        return [guard, handler = std::move(handler)] {
            QMetaObject::invokeMethod(qApp, [guard, handler] {
                if (guard)
                    handler();
            }, Qt::QueuedConnection);
        };
    };
    AudioSessionListenerCallbacks callbacks;
    callbacks.onInterruptionBegan = onMain(std::move(interruptionBegan));
    callbacks.onInterruptionEnded = [ended = onMain(std::move(interruptionEnded))](bool) { ended(); };
    callbacks.onRouteChangedDeviceDisconnected = onMain(std::move(deviceDisconnected));
    callbacks.onRouteChangedDeviceConnected = [] {};
    return callbacks;
}

AudioSessionCoordinator &AudioSessionCoordinator::shared()
{
    static AudioSessionCoordinator instance;
    return instance;
}

AudioSessionListenerToken AudioSessionCoordinator::addListener(AudioSessionListenerCallbacks callbacks)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const QUuid id = QUuid::createUuid();
    m_listeners.insert(id, std::move(callbacks));
    return AudioSessionListenerToken{id};
}

void AudioSessionCoordinator::removeListener(const AudioSessionListenerToken &token)
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_listeners.remove(token.id);
}

void AudioSessionCoordinator::activateSession()
{
    MELVARON_ASSERT_MAIN_THREAD();
    AudioGraph::Settings::setSampleRate(AudioGraph::kSampleRate);
    qCInfo(lcAudioSessionCoordinator).noquote()
        << QStringLiteral("There is no audio session to activate on this platform; the audio graph's sample rate is pinned to %1 Hz")
               .arg(AudioGraph::kSampleRate);
}

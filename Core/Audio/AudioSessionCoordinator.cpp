/*
 * Keeps a main-thread table of callbacks, tells them when a playing output is lost, and posts a
 * notification for the user. Each listener is stored under a fresh id, and the token carrying that
 * id is what removes it again. outputUnavailable and outputAvailable share one flag, which stays
 * set from an announced loss until an output opens or a play fails. Callbacks built by queuedTo
 * only post to the event loop, so their handlers run after outputUnavailable has returned.
 */
#include "Core/Audio/AudioSessionCoordinator.h"

#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/Device.h"
#include "AudioGraph/Settings.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/Task/MainThread.h"

#include <QCoreApplication>
#include <QPointer>

Q_LOGGING_CATEGORY(lcAudioSessionCoordinator, "com.melvaron.core.AudioSessionCoordinator")
Q_LOGGING_CATEGORY(lcAudioDevice, "com.melvaron.audio.AudioDevice")

AudioSessionListenerCallbacks AudioSessionListenerCallbacks::queuedTo(QObject *owner,
                                                                      std::function<void()> interruptionBegan,
                                                                      std::function<void()> interruptionEnded,
                                                                      std::function<void()> deviceDisconnected)
{
    QPointer<QObject> guard = owner;
    auto onMain = [guard](std::function<void()> handler) {
        return [guard, handler = std::move(handler)] {
            // The guard is tested when the queued call runs, not when it is posted, so an owner
            // destroyed in between gets no call. Posting to qApp avoids using the owner as the
            // receiver from another thread.
            QMetaObject::invokeMethod(
                qApp,
                [guard, handler] {
                    if (guard)
                        handler();
                },
                Qt::QueuedConnection);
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
        << QStringLiteral("There is no audio session to activate on this platform; the audio graph's sample rate is "
                          "pinned to %1 Hz")
               .arg(AudioGraph::kSampleRate);
}

void AudioSessionCoordinator::outputUnavailable(bool disconnected)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (disconnected) {
        // A listener removed by an earlier handler in this loop is still called, because the loop
        // walks the copy.
        const auto listeners = m_listeners; // a handler may remove its own registration
        for (const auto &callbacks : listeners)
            if (callbacks.onRouteChangedDeviceDisconnected)
                callbacks.onRouteChangedDeviceDisconnected();
    }
    // A failed play is told each time; a loss once, however many engines shared the output.
    if (disconnected && m_toldUnavailable)
        return;
    // A failed play clears the flag, so a later loss is announced again: loss, loss posts once,
    // but loss, failed play, loss posts three times. The listeners above are called on every loss,
    // even when the post is skipped.
    m_toldUnavailable = disconnected;
    NotificationCenter::defaultCenter().post(Notifications::audioOutputUnavailable);
}

void AudioSessionCoordinator::outputAvailable()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_toldUnavailable = false;
}

void AudioSessionCoordinator::installDeviceLog()
{
    // The static's initializer runs once, so later calls leave the installed log function alone.
    static const bool installed = [] {
        AudioGraph::setDeviceLog(
            [](const std::string &line) { qCInfo(lcAudioDevice).noquote() << QString::fromStdString(line); });
        return true;
    }();
    Q_UNUSED(installed);
}

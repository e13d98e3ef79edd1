#include "Core/Audio/AudioSessionCoordinator.h"

#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/Settings.h"

Q_LOGGING_CATEGORY(lcAudioSessionCoordinator, "com.melvaron.core.AudioSessionCoordinator")

AudioSessionCoordinator &AudioSessionCoordinator::shared()
{
    static AudioSessionCoordinator instance;
    return instance;
}

AudioSessionListenerToken AudioSessionCoordinator::addListener(AudioSessionListenerCallbacks callbacks)
{
    const QUuid id = QUuid::createUuid();
    m_listeners.insert(id, std::move(callbacks));
    return AudioSessionListenerToken{id};
}

void AudioSessionCoordinator::removeListener(const AudioSessionListenerToken &token)
{
    m_listeners.remove(token.id);
}

void AudioSessionCoordinator::activateSession()
{
    AudioGraph::Settings::setSampleRate(AudioGraph::kSampleRate);
    qCInfo(lcAudioSessionCoordinator).noquote()
        << QStringLiteral("There is no audio session to activate on this platform; the audio graph's sample rate is pinned to %1 Hz")
               .arg(AudioGraph::kSampleRate);
}

/*
 * Gives the mock player its behaviour and holds the process-wide factory that supplies the live
 * one. Mock calls play no sound: those that change anything go through setStatus or setContent,
 * which store the value and then emit. The factory must be set before liveValue is called,
 * otherwise it throws.
 */
#include "Core/AudioPlayerService/AudioPlayerService.h"

#include <mutex>
#include <stdexcept>

std::optional<V3Project> AudioPlayerService::currentProject() const
{
    if (auto held = content(); held && held->kind == AudioPlayerContent::Kind::v3Project)
        return held->project;
    return std::nullopt;
}

void AudioPlayerServiceMock::setStatus(AudioPlayerStatus status)
{
    // A repeated status is silent, so play during playback emits nothing; setContent has no such
    // check and announces equal content too.
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void AudioPlayerServiceMock::setContent(std::optional<AudioPlayerContent> content)
{
    m_content = std::move(content);
    emit contentChanged();
}

QCoro::Task<> AudioPlayerServiceMock::load(V3Project project, bool autoPlay)
{
    // Stopping first means contentChanged handlers see the new project as stopped; autoPlay on a
    // playing mock emits statusChanged twice.
    setStatus(AudioPlayerStatus::stopped);
    setContent(AudioPlayerContent::v3Project(std::move(project)));
    if (autoPlay)
        setStatus(AudioPlayerStatus::playing);
    co_return;
}

QCoro::Task<> AudioPlayerServiceMock::unload()
{
    // Unlike load, content goes first, so a contentChanged handler can still read playing.
    setContent(std::nullopt);
    setStatus(AudioPlayerStatus::stopped);
    co_return;
}

void AudioPlayerServiceMock::play(double, bool)
{
    setStatus(AudioPlayerStatus::playing);
}

QCoro::Task<> AudioPlayerServiceMock::stopPlayback()
{
    setStatus(AudioPlayerStatus::stopped);
    co_return;
}

QCoro::Task<> AudioPlayerServiceMock::reactivate()
{
    co_return;
}

void AudioPlayerServiceMock::updateComposition(const V3Composition &, const V3Project &project)
{
    setContent(AudioPlayerContent::v3Project(project));
}

void AudioPlayerServiceMock::setKey(const ScaleKey &key, int)
{
    if (!m_content)
        return;
    // Editing a copy and storing it through setContent is what emits contentChanged; the semitone
    // offset is ignored.
    auto updated = *m_content;
    updated.project.key = key;
    setContent(updated);
}

void AudioPlayerServiceMock::setBPM(qint64 bpm)
{
    if (!m_content)
        return;
    auto updated = *m_content;
    updated.project.bpm = bpm;
    setContent(updated);
}

namespace {
std::mutex factoryMutex;
std::function<DependencyKey<AudioPlayerService>::Value()> &liveFactory()
{
    static std::function<DependencyKey<AudioPlayerService>::Value()> factory;
    return factory;
}
} // namespace

DependencyKey<AudioPlayerService>::Value DependencyKey<AudioPlayerService>::liveValue()
{
    // Held while the factory runs, so a factory that calls liveValue or setLiveFactory would lock
    // this non-recursive mutex twice.
    std::lock_guard lock(factoryMutex);
    if (!liveFactory())
        throw std::logic_error("The live audio player is not installed: call AudioPlayerServiceLive::install()");
    return liveFactory()();
}

void DependencyKey<AudioPlayerService>::setLiveFactory(std::function<Value()> factory)
{
    std::lock_guard lock(factoryMutex);
    liveFactory() = std::move(factory);
}

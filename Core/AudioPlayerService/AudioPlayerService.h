#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/Dependencies/Dependencies.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// What the player holds. One case: a project loaded for playback.
struct AudioPlayerContent {
    enum class Kind { v3Project };
    Kind kind = Kind::v3Project;
    V3Project project;

    static AudioPlayerContent v3Project(V3Project project) { return {Kind::v3Project, std::move(project)}; }
    bool operator==(const AudioPlayerContent &) const = default;
};

enum class AudioPlayerStatus { stopped, loading, playing, paused };

// The song editor's player of one project. Observable: content and status announce their changes;
// playingTime is computed on demand. Main thread only.
class AudioPlayerService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual std::optional<AudioPlayerContent> content() const = 0;
    virtual AudioPlayerStatus status() const = 0;
    virtual std::optional<double> playingTime() const = 0;

    virtual QCoro::Task<> load(V3Project project, bool autoPlay) = 0;
    virtual QCoro::Task<> unload() = 0;
    virtual void play(double fromSeconds, bool masteringEnabled) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual QCoro::Task<> stopPlayback() = 0;
    virtual QCoro::Task<> reactivate() = 0;
    virtual void resetInterruptionState() = 0;
    virtual void setTrackVolumes(const QHash<QString, double> &volumes) = 0;
    virtual void setOutroEnabledStates(const QHash<QString, bool> &states) = 0;
    virtual void updateComposition(const V3Composition &composition, const V3Project &project) = 0;
    virtual void setKey(const ScaleKey &key, int semitoneOffset) = 0;
    virtual void setBPM(qint64 bpm) = 0;

    std::optional<V3Project> currentProject() const;
    // The editor's way to start and seek: the mastering chain stays out of its output.
    void play(double fromSeconds) { play(fromSeconds, false); }

signals:
    void contentChanged();
    void statusChanged();
};

// The test and preview player: records what it is told, plays nothing.
class AudioPlayerServiceMock : public AudioPlayerService {
    Q_OBJECT

public:
    using AudioPlayerService::AudioPlayerService;
    using AudioPlayerService::play;

    std::optional<AudioPlayerContent> content() const override { return m_content; }
    AudioPlayerStatus status() const override { return m_status; }
    std::optional<double> playingTime() const override { return m_playingTime; }
    void setPlayingTime(std::optional<double> seconds) { m_playingTime = seconds; }

    QCoro::Task<> load(V3Project project, bool autoPlay) override;
    QCoro::Task<> unload() override;
    void play(double fromSeconds, bool masteringEnabled) override;
    void pause() override { setStatus(AudioPlayerStatus::paused); }
    void resume() override { setStatus(AudioPlayerStatus::playing); }
    void stop() override { setStatus(AudioPlayerStatus::stopped); }
    QCoro::Task<> stopPlayback() override;
    QCoro::Task<> reactivate() override;
    void resetInterruptionState() override {}
    void setTrackVolumes(const QHash<QString, double> &) override {}
    void setOutroEnabledStates(const QHash<QString, bool> &) override {}
    void updateComposition(const V3Composition &composition, const V3Project &project) override;
    void setKey(const ScaleKey &key, int semitoneOffset) override;
    void setBPM(qint64 bpm) override;

private:
    void setStatus(AudioPlayerStatus status);
    void setContent(std::optional<AudioPlayerContent> content);

    std::optional<AudioPlayerContent> m_content;
    AudioPlayerStatus m_status = AudioPlayerStatus::stopped;
    std::optional<double> m_playingTime;
};

// The dependency value: the live value is one player for the process, installed by the module that
// builds it (AudioPlayerServiceLive::install()); the test value is a new mock.
template <> struct DependencyKey<AudioPlayerService> {
    using Value = std::shared_ptr<AudioPlayerService>;
    static Value liveValue();
    static Value testValue() { return std::make_shared<AudioPlayerServiceMock>(); }
    static void setLiveFactory(std::function<Value()> factory);
};

#pragma once

#include "AudioGraph/Engine.h"
#include "AudioGraph/Mixer.h"
#include "AudioPlayerServiceLive/PlaybackAudioSource.h"
#include "AudioPlayerServiceLive/TimeCoordinator.h"
#include "AudioPlayerServiceLive/V3BlockSequencer.h"
#include "Core/Audio/AudioSessionCoordinator.h"
#include "Core/Audio/DeviceIdler.h"
#include "Core/Audio/MasteringEffectNode.h"
#include "Core/Audio/TimePitchNode.h"
#include "Core/AudioPlayerService/AudioPlayerService.h"

#include <QLoggingCategory>

#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcAudioPlayerServiceLive)

// The project player: mixer -> master time-pitch -> (mastering) -> output, a beat clock, and the
// block sequencer of the loaded project. Main thread only; the sequencer lives there too.
class AudioPlayerServiceLive : public AudioPlayerService {
    Q_OBJECT

public:
    struct Options {
        AudioGraph::Engine::Options engine;
        bool manualRendering = false; // offline: the caller pulls the engine
    };

    AudioPlayerServiceLive(PlaybackAudioSource source, Options options);
    explicit AudioPlayerServiceLive(PlaybackAudioSource source)
        : AudioPlayerServiceLive(std::move(source), Options{})
    {
    }
    ~AudioPlayerServiceLive() override;

    // Sample audio from the shared disk-cached fetcher.
    static PlaybackAudioSource fetcherSource();
    // Makes this the live value of the audio player dependency: one player, built on first read.
    static void install(PlaybackAudioSource source = fetcherSource());

    using AudioPlayerService::play;

    std::optional<AudioPlayerContent> content() const override { return m_content; }
    AudioPlayerStatus status() const override { return m_status; }
    std::optional<double> playingTime() const override { return m_timeCoordinator->currentTimeSeconds(); }

    QCoro::Task<> load(V3Project project, bool autoPlay) override;
    QCoro::Task<> unload() override;
    void play(double fromSeconds, bool masteringEnabled) override;
    void pause() override;
    void resume() override;
    void stop() override;
    QCoro::Task<> stopPlayback() override;
    QCoro::Task<> reactivate() override;
    void resetInterruptionState() override { m_interruptionDepth = 0; }
    void setTrackVolumes(const QHash<QString, double> &volumes) override;
    void setOutroEnabledStates(const QHash<QString, bool> &states) override;
    void updateComposition(const V3Composition &composition, const V3Project &project) override;
    void setKey(const ScaleKey &key, int semitoneOffset) override;
    void setBPM(qint64 bpm) override;

    AudioGraph::Engine &engine() { return m_engine; }
    const std::shared_ptr<TimeCoordinator> &timeCoordinator() const { return m_timeCoordinator; }
    TimePitchNode &masterTimePitch();
    MasteringEffectNode &masteringEffect();
    V3BlockSequencer *sequencer() const { return m_sequencer.get(); }
    int interruptionDepth() const { return m_interruptionDepth; }

    // Session events (the Linux desktop delivers none; kept for the coordinator's contract).
    void handleInterruptionBegan();
    void handleInterruptionEnded();
    void handleDeviceDisconnected();

private:
    void setStatus(AudioPlayerStatus status);
    void setContent(std::optional<AudioPlayerContent> content);
    void registerSessionListener();
    void restartEngine();
    bool startPulling();
    void tearDownSequencer();
    void scheduleBPMDrain();
    void drainPendingBPMUpdate();

    PlaybackAudioSource m_source;
    Options m_options;
    std::optional<AudioPlayerContent> m_content;
    AudioPlayerStatus m_status = AudioPlayerStatus::stopped;
    AudioGraph::Engine m_engine;
    DeviceIdler m_idler{m_engine};
    std::shared_ptr<AudioGraph::Mixer> m_mixer;
    std::unique_ptr<TimePitchNode> m_masterTimePitch;
    std::unique_ptr<MasteringEffectNode> m_masteringEffect;
    std::shared_ptr<TimeCoordinator> m_timeCoordinator;
    std::shared_ptr<V3BlockSequencer> m_sequencer;
    std::optional<qint64> m_pendingBpmUpdate;
    bool m_bpmDrainScheduled = false;
    int m_interruptionDepth = 0;
    std::optional<AudioSessionListenerToken> m_listenerToken;
    int m_loadGeneration = 0; // a newer load or an unload supersedes a running load
};

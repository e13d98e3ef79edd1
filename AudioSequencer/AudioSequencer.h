#pragma once

#include "AudioGraph/Engine.h"
#include "AudioGraph/FilePlayer.h"
#include "AudioGraph/HandOverNode.h"
#include "AudioGraph/Mixer.h"
#include "AudioGraph/StepSequencer.h"
#include "AudioSequencer/AudioSequencing.h"
#include "AudioSequencer/SequencerError.h"
#include "Core/Audio/AudioSessionCoordinator.h"
#include "Core/Audio/DeviceIdler.h"
#include "Core/Audio/TimePitchNode.h"
#include "Core/Audio/TrackEffectNode.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcAudioSequencer)

struct TrackSlot {
    QString id;
    std::optional<QUrl> audioFileURL;
    double volume = 1.0;
    bool isMuted = false;
    std::optional<V3Track> v3Track;
    std::optional<double> originalBPM;
    std::optional<ScaleKey> sampleKey;
    std::optional<V3Stem> stemId;
    bool needsInitialSync = false;

    static TrackSlot makeDefault();
    bool isActive() const { return audioFileURL.has_value() && !isMuted; }
};

// Loops up to eight stems in step: every slot's audio is rendered offline to exactly 16 beats at the
// tempo of creation and in its key, a step sequencer in that same (normalised) time triggers the
// slots at each pass, and a master time-pitch plays the whole at the current tempo. A key change
// is heard at once through each slot's real-time shift; the slot's loop rendered in the new key
// takes over at the first pass boundary after it is ready. Lives on the thread that made it (its
// actor); note-ons reach it from the completion thread as queued calls.
class AudioSequencer : public QObject, public AudioSequencing {
    Q_OBJECT

public:
    static constexpr int kSlotCount = 8;
    static constexpr uint8_t kMidiNoteBase = 40;
    static constexpr double kLoopBeats = 16.0;
    static constexpr double kSchedulingLead = 0.015;
    // A take-over is set for a pass boundary at least this far ahead of the slot's player.
    static constexpr int64_t kHandOverMarginFrames = 2 * AudioGraph::kMaxFrames;
    // After a pass boundary where the player moves to a loop in another key, the real-time shift
    // plays a mix of the two this long.
    static constexpr int64_t kShiftSettleFrames = AudioGraph::kMaxFrames / 2;

    struct Options {
        AudioGraph::Engine::Options engine;
        bool manualRendering = false; // offline: the caller pulls the engine
    };

    // Throws SequencerError::engineStartFailed when the engine does not start.
    AudioSequencer(double bpm, ScaleKey key, Options options);
    AudioSequencer(double bpm, ScaleKey key)
        : AudioSequencer(bpm, std::move(key), Options{})
    {
    }
    ~AudioSequencer() override;

    QCoro::Task<bool> isSequencerRunning() override { co_return m_isSequencerRunning; }
    QCoro::Task<> resetInterruptionState() override;
    QCoro::Task<> addTrack(QUrl url, int index, std::optional<ScaleKey> sampleKey, std::optional<V3Stem> stemId,
                           double originalBPM) override;
    QCoro::Task<> replaceTrack(QUrl url, int index, std::optional<ScaleKey> sampleKey, std::optional<V3Stem> stemId,
                               double originalBPM) override;
    QCoro::Task<> removeTrack(int index) override;
    QCoro::Task<> setTrackVolume(int index, double volume) override;
    QCoro::Task<int> loadTrackIntoFreeSlot(V3Track track, QUrl url, std::optional<ScaleKey> sampleKey,
                                           std::optional<V3Stem> stemId, std::optional<int> excluding,
                                           double originalBPM) override;
    QCoro::Task<> setTrackEffects(int index, EffectSelectionType effect, double value) override;
    QCoro::Task<> setProjectBPM(double bpm) override;
    QCoro::Task<> setKeySemitoneOffset(double semitones) override;
    QCoro::Task<> startPlayback() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> prepareEngine() override;
    QCoro::Task<std::optional<int>> firstFreeSlotIndex() override { co_return firstFreeSlot(std::nullopt); }
    QCoro::Task<double> currentPlaybackTime() override { co_return playbackTime(); }
    QCoro::Task<> setOriginalProjectKey(ScaleKey key) override;
    QCoro::Task<> cleanup() override;

    // Inspection.
    const std::vector<TrackSlot> &trackSlots() const { return m_slots; }
    double keyShift(const std::optional<ScaleKey> &sampleKey, const std::optional<V3Stem> &stem) const;
    const TrackEffectNode *effectNode(int index) const;
    const AudioGraph::PlayerNode *player(int index) const;
    AudioGraph::Engine &engine() { return m_engine; }
    TimePitchNode &masterTimePitch() { return *m_masterTimePitch; }
    const AudioGraph::StepSequencer &stepSequencer() const { return *m_sequencer; }
    bool isEngineStarted() const { return m_isEngineStarted; }
    int interruptionDepth() const { return m_interruptionDepth; }
    ScaleKey currentProjectKey() const { return m_currentProjectKey; }
    int projectKeySemitoneOffset() const { return m_projectKeySemitoneOffset; }
    // The key shift the slot's loop was rendered in, and what its real-time shift adds to it.
    double renderedKeyShift(int index) const;
    double bridgeShift(int index) const;
    // A loop in a new key is rendering, or waiting to take over from the real-time shift.
    bool isChangingKey() const;
    bool isRenderingKey(int index) const
    {
        return index >= 0 && index < kSlotCount && m_rendering[size_t(index)].has_value();
    }
    // The player frame of the pass boundary where the slot's loop in the new key takes over.
    std::optional<int64_t> keyTakeOverFrame(int index) const;

    // Session events (none arrive on the Linux desktop; kept for the coordinator's contract).
    void handleInterruptionBegan();
    void handleInterruptionEnded();
    void handleDeviceDisconnected();

signals:
    void slotTriggered(int index, qint64 startHostTimeNs);

private:
    struct NoteRelay;

    void setupAudioGraph();
    void setupSequencerTrack();
    void registerSessionListener();
    void restartEngine();
    void startEngine(); // throws the engine's error
    void stopEverything();
    void checkIndex(int index) const;
    QCoro::Task<> loadAudio(int index, const QUrl &url, const std::optional<ScaleKey> &sampleKey,
                            const std::optional<V3Stem> &stemId, double originalBPM);
    // A slot loaded while the loop runs joins the running pass where it has got to.
    void joinRunningPass(int index);
    std::optional<int> firstFreeSlot(std::optional<int> excluding) const;
    void handleNote(const AudioGraph::MidiEvent &event);
    void triggerSlot(int index, std::optional<int64_t> passHostTimeNs);
    void applyVolume(int index);
    void recomputeKeyShifts();
    void retuneAll();
    // Bridges the slot's loop to its key shift, and renders it anew where the shift differs.
    void retune(int index);
    double targetShift(int index) const;
    double wantedBridgeShift(int index) const;
    static QCoro::Task<> renderInKey(QPointer<AudioSequencer> self, int index, int generation, QString path,
                                     double sourceBPM, double targetBPM, double shift);
    void watchTakeOvers();
    void applyBridges(const std::vector<int> &indices);
    // The slot's take-over given up (cancel) or completed at once: the chain plays the newest loop.
    void dropTakeOver(int index);
    void settleTakeOver(int index);
    void commitLoop(int index, AudioGraph::PCMBufferPtr buffer, double shift);
    // The loop of the pass that starts at the player frame.
    AudioGraph::PCMBufferPtr bufferFor(int index, int64_t startFrame) const;
    // Queues the first part of a pass and the pass after it, the player starting at the host time.
    void startChain(int index, const AudioGraph::PCMBufferPtr &first, std::optional<int64_t> atHostNs);
    double playbackTime() const;
    double masterRate() const;

    AudioGraph::Engine m_engine;
    DeviceIdler m_idler{m_engine};
    std::shared_ptr<AudioGraph::Mixer> m_mixer;
    std::array<std::shared_ptr<AudioGraph::FilePlayer>, kSlotCount> m_playerPool;
    std::array<std::shared_ptr<TrackEffectNode>, kSlotCount> m_trackEffectNodes;
    std::array<AudioGraph::PCMBufferPtr, kSlotCount> m_normalizedBuffers;
    std::array<std::optional<QString>, kSlotCount> m_sourceFiles;
    std::shared_ptr<NoteRelay> m_relay;
    std::shared_ptr<AudioGraph::StepSequencer> m_sequencer;
    std::unique_ptr<TimePitchNode> m_masterTimePitch;
    std::vector<TrackSlot> m_slots;
    bool m_isEngineStarted = false;
    bool m_isSequencerRunning = false;
    double m_projectBPM;
    const double m_normalizationBPM;
    ScaleKey m_currentProjectKey;
    ScaleKey m_originalProjectKey;
    int m_projectKeySemitoneOffset = 0;
    int m_interruptionDepth = 0;
    bool m_isHandlingInterruption = false;
    std::optional<AudioSessionListenerToken> m_listenerToken;
    std::optional<int64_t> m_lastPassHostTimeNs; // host time of beat 0 of the running pass
    std::array<bool, kSlotCount> m_chained{};    // a slot has its next pass queued behind the current one

    // Per slot, a key change: the real-time shift that bridges it, the node that hands over to the
    // loop rendered in the new key, and where the queued passes are on the player's timeline.
    std::array<std::shared_ptr<TimePitchNode>, kSlotCount> m_bridges;
    std::array<std::shared_ptr<AudioGraph::HandOverNode>, kSlotCount> m_handOvers;
    std::array<double, kSlotCount> m_bufferShifts{}; // what the slot's loop was rendered in
    std::array<int, kSlotCount> m_renderGenerations{};
    std::array<std::optional<double>, kSlotCount> m_rendering; // the shift of the render under way
    struct TakeOver {
        AudioGraph::PCMBufferPtr buffer;
        double shift = 0;
        int64_t at = -1; // player frame of the boundary; -1: not set yet
        bool bridgeReleased = false;
        // A newer key came as its pass was ending: it completes, and the newer key renders after.
        bool superseded = false;
    };
    std::array<std::optional<TakeOver>, kSlotCount> m_takeOvers;
    std::array<int64_t, kSlotCount> m_firstPassEnd{}; // player frame where the chain's first part ends
    std::array<int64_t, kSlotCount> m_queuedUntil{};  // player frame where the last queued pass ends
    QTimer m_takeOverWatch;
    bool m_retuneQueued = false;
};

#pragma once

#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/BufferPlayer.h"
#include "AudioGraph/Engine.h"
#include "AudioGraph/HandOverNode.h"
#include "AudioGraph/Mixer.h"
#include "AudioPlayerServiceLive/PlaybackAudioSource.h"
#include "AudioPlayerServiceLive/TimeCoordinator.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/Audio/TimePitchNode.h"
#include "Core/Audio/TrackEffectNode.h"
#include "Core/Audio/V3AudioPathResolver.h"

#include <QCoroTask>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcV3BlockSequencer)

struct PlayerKey {
    QString trackId;
    int sampleIndex = 0;
    V3CompositionEntry::Strength strength = V3CompositionEntry::Strength::low;
    bool isOutro = false;

    bool operator==(const PlayerKey &) const = default;
    bool operator<(const PlayerKey &other) const;
    // "t1:s0:1", "t1:s0:1:outro"
    QString description() const;
};

size_t qHash(const PlayerKey &key, size_t seed = 0);

struct PlayerBundle {
    std::shared_ptr<AudioGraph::BufferPlayer> player;
    std::shared_ptr<TimePitchNode> timePitch; // bridges a key change until the loops in the new key take over
    std::shared_ptr<AudioGraph::HandOverNode> handOver;
    std::shared_ptr<TrackEffectNode> effects;
    QString trackId;
    int sampleIndex = 0;
    V3CompositionEntry::Strength strength = V3CompositionEntry::Strength::low;
    V3Stem stem = V3Stem::melody;
    double volume = 1.0;
    double keyShift = 0.0;
    double bufferShift = 0.0; // the key shift of the loop the chain plays (the new one takes over at a block boundary)
    bool isOutro = false;
};

struct CompletionEvent {
    PlayerKey key;
    int blockIndex = 0; // -1 for an outro
    int generation = 0;
};

// Hands player completions from the completion thread to the sequencer's thread. Only the first
// event after a drain asks for a drain.
class CompletionMailbox {
public:
    explicit CompletionMailbox(std::function<void()> requestDrain)
        : m_requestDrain(std::move(requestDrain))
    {
    }

    bool post(const CompletionEvent &event);
    std::vector<CompletionEvent> take();
    // True when nothing arrived since take(); then the next post requests a drain again.
    bool finishDrainIfEmpty();
    void clear();
    void close(); // no more drains are requested

private:
    std::mutex m_lock;
    std::vector<CompletionEvent> m_events;
    bool m_isDrainScheduled = false;
    bool m_closed = false;
    std::function<void()> m_requestDrain;
};

// Plays a project block by block. Every (track, sample, strength) and every outro has its own
// chain; all chains run from one common host time, the regular ones looping their one-block
// buffer (rendered offline in its key, shared with the export), and a block change only switches
// volumes and effects: planned 0.1 s ahead, heard from the boundary's first frame. Lives on the thread of the
// player service that owns it (its actor); completions come in through the mailbox.
class V3BlockSequencer : public QObject {
    Q_OBJECT

public:
    static constexpr double floatPrecisionThreshold = 0.001;
    static constexpr int blockMonitoringIntervalMs = 20;
    static constexpr double blockTransitionLeadSeconds = 0.1;

    V3BlockSequencer(V3Project project, std::shared_ptr<TimeCoordinator> timeCoordinator, PlaybackAudioSource source,
                     const AudioGraph::Engine *engine = nullptr);
    ~V3BlockSequencer() override;

    // Fetches and normalises every buffer (off this thread) and builds the chains. Throws the fetcher's error.
    QCoro::Task<> loadBuffers();

    const std::shared_ptr<AudioGraph::Mixer> &mixer() const { return m_mixer; }
    // The tempo the loops were rendered at: the project's own, or the one before a change whose
    // loops have not taken over yet.
    double normalizationBPM() const { return m_normalizationBPM; }
    // The stage after the mix that stretches it while the loops are at another tempo than the
    // project's; the loops rendered at the new tempo take over from it at a block's first frame.
    void setMasterStage(TimePitchNode *master) { m_master = master; }
    double projectBPM() const { return m_projectBPM; }

    void play();
    void stop();
    void reset();
    // atBoundary: for the first frame of the current block (a block change), else at once.
    void replanBlocks(bool atBoundary = false);
    // One step of the monitoring loop: applies the block due 0.1 s ahead of the clock.
    void advanceBlockIfNeeded(int generation, bool force);

    // Live changes.
    void setBPM(double bpm);
    void updateKey(const ScaleKey &key, int semitoneOffset);
    void setTrackVolumes(const QHash<QString, double> &volumes);
    void setOutroEnabledStates(const QHash<QString, bool> &states);
    void updateProject(const V3Project &project);

    double keyShift(const V3Track &track, int sampleIndex) const;
    std::optional<PlayerKey> outroKey(const QString &trackId) const;
    QList<PlayerKey> outroCandidates(const QString &trackId) const;

    // Inspection.
    bool isPlaying() const { return m_isPlaying; }
    int playbackGeneration() const { return m_playbackGeneration; }
    int currentBlockIndex() const { return m_currentBlockIndex; }
    const V3Project &project() const { return m_project; }
    QList<PlayerKey> playerKeys() const { return m_players.keys(); }
    const PlayerBundle *bundle(const PlayerKey &key) const;
    QSet<QString> outrosScheduledForTracks() const { return m_outrosScheduled; }
    // The loops rendered in a new key take over from the real-time shift in groups, as their
    // renders complete. The player frame (a sixteenth's first) from which the last group set takes over;
    // it is queued from the start of keyQueuedFromBlock(). Empty once every group is queued.
    std::optional<int64_t> keyTakeoverFrame() const { return m_takeOverFrame; }
    int keyQueuedFromBlock() const { return m_newLoopsFrom; }
    // The same for one chain: set once its loop is rendered, until it is queued.
    std::optional<int64_t> keyTakeoverFrame(const PlayerKey &key) const;
    // A tempo's take-over is set for a block at least this far ahead of the players; a chain's
    // real-time shift stops this long after its rendered loop has faded in.
    static constexpr int64_t kHandOverMarginFrames = 2 * AudioGraph::kMaxFrames;
    // A key's take-over is set for a sixteenth at least this far ahead of the players: two of the
    // device's largest render cycles (the render thread may be a cycle on from the players' last
    // stamp before it sees the request), kHandOverMarginFrames without an engine.
    int64_t keyHandOverMarginFrames() const;
    // Where the players stand (the player frame of their last render), from which a take-over is set.
    std::optional<int64_t> playersFrame() const;
    // Loops of a key change still rendering (some may have taken over already).
    bool isRenderingKey() const { return m_isRenderingKey; }
    bool isRenderingKey(const PlayerKey &key) const { return m_keyRendering.contains(key); }
    // Loops of a tempo change still rendering.
    bool isRenderingTempo() const { return m_isRenderingTempo; }
    // The player frame (a block's first) from which the loops rendered at a new tempo play, queued
    // and not yet played; the master stage stops stretching there.
    std::optional<int64_t> tempoTakeoverFrame() const
    {
        return m_tempoSwitch ? std::optional<int64_t>(m_tempoSwitch->frame) : std::nullopt;
    }
    std::optional<int> tempoTakeoverBlock() const
    {
        return m_tempoSwitch ? std::optional<int>(m_tempoSwitch->block) : std::nullopt;
    }
    QHash<QString, QUrl> filePaths() const { return m_filePaths; }

signals:
    void blockChanged(int block);
    void outroStarted(const QString &trackId);

private:
    struct Resolved {
        PlayerKey key;
        QString path;
        qint64 sourceBPM = 0;
    };
    QList<V3CompositionEntry::Strength> strengthsFor(V3Stem stem) const;
    std::vector<Resolved> resolvedRegularFiles() const;
    // The paths whose files did not normalise, loops and outros apart.
    struct Undecodable {
        QStringList loops;
        QStringList outros;
        bool isEmpty() const { return loops.isEmpty() && outros.isEmpty(); }
    };
    QCoro::Task<Undecodable> normalizeBuffers();
    void buildChains();
    QStringList missingAudioPaths() const;
    void buildChain(const PlayerKey &key, const V3Track &track, const AudioGraph::PCMBufferPtr &buffer);

    double blockSeconds() const; // one block at the current tempo
    int songLength() const;
    std::optional<std::pair<int, double>> startBlockPosition() const;
    void scheduleBuffer(PlayerBundle &bundle, const PlayerKey &key, AudioGraph::PCMBufferPtr buffer, int block,
                        int generation, std::optional<AudioGraph::AudioTime> at = std::nullopt,
                        AudioGraph::PCMBufferPtr fadeFrom = nullptr);
    double chainShift(const PlayerKey &key) const;
    static QCoro::Task<> renderKeyLoop(QPointer<V3BlockSequencer> self, int generation, PlayerKey key,
                                       QCoro::Task<std::shared_ptr<const AudioGraph::PCMBuffer>> job);
    void keyLoopRendered(const PlayerKey &key, AudioGraph::PCMBufferPtr buffer);
    void takeOverReadyKeyLoops(int generation);
    // Drops the loops of a key change still rendering or not handed over yet.
    void cancelKeyRender();
    struct Rendered {
        AudioGraph::PCMBufferPtr buffer;
        double shift = 0;
    };
    // A chain's loop in a new key, handing over from the real-time shift at `at`, queued from
    // block `queuedFrom` on.
    struct PendingLoop {
        Rendered rendered;
        int64_t at = 0;
        int queuedFrom = 0;
        bool bridgeReleased = false;
    };
    struct BufferSource {
        QString localFile;
        double sourceBPM = 0;
    };
    // The loops of a tempo change, rendered.
    struct TempoLoops {
        double bpm = 0;
        QHash<PlayerKey, Rendered> rendered;
        QHash<PlayerKey, BufferSource> sources;
    };
    void startTempoRender();
    static QCoro::Task<> renderTempo(QPointer<V3BlockSequencer> self, int generation);
    QHash<PlayerKey, BufferSource> tempoSources() const;
    void takeOverRenderedTempo(TempoLoops loops);
    void commitTempo();
    void commitTempoIfPassed();
    // The keys whose loops a change renders, those of the coming blocks first (with heardNowFirst,
    // those of the block playing before them).
    void sortForRendering(std::vector<PlayerKey> &keys, bool heardNowFirst = false) const;
    void startKeyRender();
    std::shared_ptr<const AudioGraph::PlayerNode> timelinePlayer() const;
    void takeOverRenderedKey(QHash<PlayerKey, Rendered> rendered);
    // Those queued from `upToBlock` or before; all without it.
    void commitPendingBuffers(std::optional<int> upToBlock = std::nullopt);
    void releaseBridgeAfterHandOver();
    void commitRendered(const PlayerKey &key, const Rendered &rendered);
    // Sets the chains' real-time shift to what their loops lack of their key shift.
    void applyBridgeShifts(const QList<PlayerKey> &keys);
    void updateParallelPull();
    bool isAudibleIn(const PlayerKey &key, int block) const;
    int blockAtFrame(int64_t frame) const;
    // The loop a chain plays in a block: the one in the new key from the block it takes over.
    AudioGraph::PCMBufferPtr bufferFor(const PlayerKey &key, int block) const;
    // Player frame of a block's first frame since play().
    int64_t boundaryFrame(int block) const;
    void drainCompletions();
    void processCompletion(const CompletionEvent &event);
    void monitorTick();
    bool hasEndedTrack(int block) const;
    void scheduleOutrosForEndedTracks(int generation);
    void scheduleOutro(const QString &trackId, int generation);
    void applyTrackEffects(const PlayerKey &key, PlayerBundle &bundle);
    void logPlayDrift() const;
    void logBlockDrift(int block) const;
    const V3Track *track(const QString &id) const;

    double m_normalizationBPM;
    double m_projectBPM;
    V3Project m_project;
    const ScaleKey m_projectKeyBaseline;
    int m_projectKeySemitoneOffset = 0;
    std::shared_ptr<TimeCoordinator> m_timeCoordinator;
    PlaybackAudioSource m_source;
    const AudioGraph::Engine *m_engine;
    std::shared_ptr<AudioGraph::Mixer> m_mixer;
    V3AudioPathResolver m_pathResolver;

    QHash<QString, QUrl> m_filePaths;
    QHash<PlayerKey, BufferSource> m_bufferSources;
    QHash<PlayerKey, AudioGraph::PCMBufferPtr> m_normalizedBuffers;
    QHash<PlayerKey, PendingLoop> m_pendingBuffers; // rendered in a new key, not yet queued
    std::optional<int64_t> m_takeOverFrame;         // the last group set takes over from this player frame
    int m_newLoopsFrom = 0;                         // and is queued from this block on
    int m_keyRenderGeneration = 0;
    std::vector<QCoro::Task<>> m_keyRenders; // one per loop
    QSet<PlayerKey> m_keyRendering;          // not rendered yet
    QHash<PlayerKey, Rendered> m_keyReady;   // rendered, handed over together at the next turn
    int m_keyReadyQueuedFor = -1;            // the generation whose hand-over is queued
    bool m_isRenderingKey = false;
    TimePitchNode *m_master = nullptr;
    // A tempo change's loops play from a block's first frame on, one block of them being
    // blockFrames long: the grid of the blocks before stays as it was.
    struct TempoSwitch {
        double bpm = 0;
        int block = 0;
        int64_t frame = 0;
        int64_t blockFrames = 0;
    };
    std::optional<TempoSwitch> m_tempoSwitch;
    TempoLoops m_tempoLoops;                // queued from the switch's block on
    std::optional<TempoLoops> m_readyTempo; // a later change's, waiting for the switch before
    int m_tempoRenderGeneration = 0;
    std::optional<QCoro::Task<>> m_tempoRender;
    bool m_isRenderingTempo = false;
    bool m_keyAfterTempo = false; // a key change renders once the tempo's loops have taken over
    int64_t m_blockFrames = 0;
    int m_playFirstBlock = 0;
    int64_t m_playCutFrames = 0;
    int m_lastScheduledBlock = -1;
    QHash<PlayerKey, PlayerBundle> m_players;
    QHash<PlayerKey, EffectAmounts> m_appliedEffects;
    bool m_isPlaying = false;
    int m_playbackGeneration = 0;
    int m_currentBlockIndex = 0;
    QHash<QString, bool> m_outroEnabledStates;
    QSet<QString> m_outrosScheduled;
    std::shared_ptr<CompletionMailbox> m_mailbox;
    QTimer m_monitor;
    int m_monitorGeneration = 0;
};

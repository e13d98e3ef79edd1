/*
 * Loads a project, plays, pauses and stops it, and retunes its tempo and key while it is open.
 * load() builds a sequencer, fills its buffers across a co_await, then joins its mixer to the
 * shared one; play() and resume() later wake the device, start the clock and start the sequencer,
 * in that order. Content and status are the shared state, and a signal follows their changes. A
 * load counter lets a suspended load find out that it has been superseded. Tempo changes take a
 * separate route: the content changes at once, and the audio follows in a queued pass.
 */
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"

#include "Core/Audio/NormalizedBufferCache.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Logging/Logging.h"
#include "Core/Task/MainThread.h"

#include <QPointer>

Q_LOGGING_CATEGORY(lcAudioPlayerServiceLive, "com.melvaron.audio.AudioPlayerServiceLive")

namespace {
// The fetcher yields ordered maps while the audio source's functions return hashes, so each result
// is copied over entry by entry.
QHash<QString, QUrl> toHash(const QMap<QString, QUrl> &map)
{
    QHash<QString, QUrl> hash;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        hash.insert(it.key(), it.value());
    return hash;
}
} // namespace

// The time coordinator takes its clock from m_engine, so the engine has to stay declared before it
// in the class. The callback set below keeps a plain pointer to the engine and may be called only
// while this object lives.
AudioPlayerServiceLive::AudioPlayerServiceLive(PlaybackAudioSource source, Options options)
    : m_source(std::move(source))
    , m_options(options)
    , m_engine(options.engine)
    , m_mixer(std::make_shared<AudioGraph::Mixer>(1.0f))
    , m_timeCoordinator(std::make_shared<TimeCoordinator>(m_engine.clock()))
{
    if (m_options.manualRendering)
        m_engine.enableManualRenderingMode(AudioGraph::kMaxFrames);
    // The song clock counts what the device played: a stall or a late start does not move it on.
    m_timeCoordinator->setSilentWithin(
        [engine = &m_engine](int64_t from, int64_t to) { return engine->silentNsWithin(from, to); });
}

// The engine is declared before the mixer and effect nodes and so is destroyed after them.
// Stopping it here ends playback while those nodes still exist.
AudioPlayerServiceLive::~AudioPlayerServiceLive()
{
    if (m_listenerToken)
        AudioSessionCoordinator::shared().removeListener(*m_listenerToken);
    if (m_sequencer)
        m_sequencer->stop();
    m_engine.stop();
}

// Each lambda takes its argument by value and moves it on into the fetcher's task, so the caller's
// project or path list need not survive the await.
PlaybackAudioSource AudioPlayerServiceLive::fetcherSource()
{
    // No captures: the coroutines outlive nothing they would borrow.
    return {
        [](V3Project project) -> QCoro::Task<QHash<QString, QUrl>> {
            co_return toHash(co_await TrackAudioFileFetcher::shared().fetchCompositionAudioFiles(std::move(project)));
        },
        [](QStringList paths) -> QCoro::Task<QHash<QString, QUrl>> {
            co_return toHash(co_await TrackAudioFileFetcher::shared().fetchAudioFiles(std::move(paths)));
        },
        [](QStringList paths) -> QCoro::Task<QHash<QString, QUrl>> {
            co_return toHash(co_await TrackAudioFileFetcher::shared().refetchAudioFiles(std::move(paths)));
        },
    };
}

// The static player belongs to the lambda's body, not to one call of install(). Once it has been
// built, installing another source still returns the first player with its first source. The
// static also holds a reference until the program ends.
void AudioPlayerServiceLive::install(PlaybackAudioSource source)
{
    DependencyKey<AudioPlayerService>::setLiveFactory([source]() -> std::shared_ptr<AudioPlayerService> {
        static std::shared_ptr<AudioPlayerService> player = std::make_shared<AudioPlayerServiceLive>(source);
        return player;
    });
}

void AudioPlayerServiceLive::setStatus(AudioPlayerStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

// Unlike setStatus(), this emits on each call, even when the new content equals the old.
void AudioPlayerServiceLive::setContent(std::optional<AudioPlayerContent> content)
{
    m_content = std::move(content);
    emit contentChanged();
}

TimePitchNode &AudioPlayerServiceLive::masterTimePitch()
{
    if (!m_masterTimePitch) {
        m_masterTimePitch = std::make_unique<TimePitchNode>(m_mixer);
        // A tempo change while playing is heard through it at once: it splices in from the mix.
        m_masterTimePitch->timePitch()->holdInput();
    }
    return *m_masterTimePitch;
}

// Building this stage also builds the master time-pitch stage if it is missing, because its input
// is that stage's output.
MasteringEffectNode &AudioPlayerServiceLive::masteringEffect()
{
    if (!m_masteringEffect)
        m_masteringEffect = std::make_unique<MasteringEffectNode>(masterTimePitch().output());
    return *m_masteringEffect;
}

void AudioPlayerServiceLive::registerSessionListener()
{
    if (m_listenerToken)
        return;
    m_listenerToken = AudioSessionCoordinator::shared().addListener(AudioSessionListenerCallbacks::queuedTo(
        this, [this] { handleInterruptionBegan(); }, [this] { handleInterruptionEnded(); },
        [this] { handleDeviceDisconnected(); }));
}

// Interruptions can nest, and only the first one stops playback. With two begins the depth goes 1,
// 2; the first end leaves 1 and does nothing, the second leaves 0 and restarts the engine.
// Playback itself does not resume by itself.
void AudioPlayerServiceLive::handleInterruptionBegan()
{
    if (++m_interruptionDepth == 1 && m_status == AudioPlayerStatus::playing)
        stop();
}

void AudioPlayerServiceLive::handleInterruptionEnded()
{
    const int depth = m_interruptionDepth - 1;
    // An end without a begin gives -1, which is held at 0 so that the next begin still counts as
    // the first. It restarts the engine as well.
    m_interruptionDepth = std::max(depth, 0);
    if (depth < 1)
        restartEngine();
}

void AudioPlayerServiceLive::handleDeviceDisconnected()
{
    if (m_status != AudioPlayerStatus::playing)
        return;
    // Stopped, with the position held where the sound stopped (when the output went away,
    // not seconds later when it was given up), so the playhead shows it and Play resumes there.
    const int64_t lostAt = m_engine.outputLostAtNs();
    // The clock is paused before the status changes, so a slot run by statusChanged already reads
    // the held position. A loss time of zero or less falls back to pausing at the present moment.
    if (lostAt > 0)
        m_timeCoordinator->pauseAt(lostAt);
    else
        m_timeCoordinator->pause();
    setStatus(AudioPlayerStatus::stopped);
    if (m_sequencer)
        m_sequencer->stop();
    m_idler.idle();
}

void AudioPlayerServiceLive::restartEngine()
{
    if (m_engine.isRunning())
        return;
    try {
        m_engine.start();
    } catch (const std::exception &error) {
        qCCritical(lcAudioPlayerServiceLive, "Engine restart failed: %s", error.what());
    }
}

QCoro::Task<> AudioPlayerServiceLive::load(V3Project project, bool autoPlay)
{
    MELVARON_ASSERT_MAIN_THREAD();
    QPointer<AudioPlayerServiceLive> self = this;
    registerSessionListener();
    try {
        // A failed activation is only logged, and loading goes on.
        AudioSessionCoordinator::shared().activateSession();
    } catch (const std::exception &error) {
        qCCritical(lcAudioPlayerServiceLive, "Audio session activation failed in setup: %s", error.what());
    }
    setStatus(AudioPlayerStatus::loading);
    // Each load keeps its own number across the await. If load 1 is suspended when load 2 begins,
    // the counter reads 2, so load 1 sees the mismatch on waking and leaves the state alone.
    const int loadId = ++m_loadGeneration;
    m_timeCoordinator->reset();
    m_timeCoordinator->setBPM(double(project.bpm));
    // With the old sequencer gone before the await, play() finds none while the buffers load and
    // returns without starting anything.
    tearDownSequencer();
    setContent(AudioPlayerContent::v3Project(project));

    auto &master = masterTimePitch();
    master.setOriginalBPM(double(project.bpm));
    master.setTargetBPM(double(project.bpm));
    master.setPitchShift(0);
    master.setTempoMultiplier(1.0);

    auto sequencer = std::make_shared<V3BlockSequencer>(project, m_timeCoordinator, m_source, &m_engine);
    try {
        co_await sequencer->loadBuffers();
    } catch (...) {
        // A failed load leaves nothing that could pretend to play.
        if (self && loadId == m_loadGeneration)
            setStatus(AudioPlayerStatus::stopped);
        // The caller gets the exception even when a newer load has taken over; only the status
        // change is held back then.
        throw;
    }
    if (!self || loadId != m_loadGeneration)
        co_return; // superseded by a newer load or an unload: that one owns the state

    m_mixer->addInput(sequencer->mixer());
    sequencer->setMasterStage(&master);
    m_sequencer = sequencer;
    m_engine.setOutput(master.output());
    if (!m_engine.isRunning()) {
        try {
            m_engine.start();
        } catch (...) {
            setStatus(AudioPlayerStatus::stopped);
            throw;
        }
    }
    if (autoPlay) {
        play(0.0, false);
    } else {
        setStatus(AudioPlayerStatus::stopped);
        m_idler.idle();
    }
}

QCoro::Task<> AudioPlayerServiceLive::unload()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Makes a load still waiting for its buffers stale, so it cannot attach its sequencer after
    // the unload.
    ++m_loadGeneration;
    if (m_listenerToken) {
        AudioSessionCoordinator::shared().removeListener(*m_listenerToken);
        m_listenerToken.reset();
    }
    setContent(std::nullopt);
    tearDownSequencer();
    // The loops only this player played are not kept for a project no longer open.
    NormalizedBufferCache::shared().releaseUnheld();
    m_engine.stop();
    // Nothing is held any more, so nothing plays.
    m_timeCoordinator->reset();
    setStatus(AudioPlayerStatus::stopped);
    co_return;
}

void AudioPlayerServiceLive::tearDownSequencer()
{
    // A tempo still waiting belongs to the project being closed and must not reach the next one.
    m_pendingBpmUpdate.reset();
    if (!m_sequencer)
        return;
    m_sequencer->stop();
    m_sequencer->reset();
    // The mixer input has to be removed while the sequencer still exists to name it.
    m_mixer->removeInput(m_sequencer->mixer());
    m_sequencer.reset();
}

void AudioPlayerServiceLive::play(double fromSeconds, bool masteringEnabled)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_content || m_status == AudioPlayerStatus::playing)
        return;
    if (!m_sequencer) {
        qCCritical(lcAudioPlayerServiceLive, "Cannot play: no project is loaded");
        return;
    }
    // Comes before the status change, so a device that fails to start leaves the status as it was.
    if (!startPulling())
        return;
    setStatus(AudioPlayerStatus::playing);
    if (masteringEnabled) {
        auto &mastering = masteringEffect();
        m_engine.setOutput(mastering.fader());
        if (!mastering.isStarted())
            mastering.start();
    } else {
        // The member is tested directly, because masteringEffect() would build the stage just to
        // bypass it.
        if (m_masteringEffect && m_masteringEffect->isStarted())
            m_masteringEffect->bypass();
        m_engine.setOutput(masterTimePitch().output());
    }
    // The tempo comes from the content, which setBPM() may have changed since the load. The clock
    // has to run before the sequencer starts playing against it.
    m_timeCoordinator->setBPM(double(m_content->project.bpm));
    m_timeCoordinator->start(fromSeconds);
    m_sequencer->play();
}

void AudioPlayerServiceLive::pause()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_status != AudioPlayerStatus::playing)
        return;
    setStatus(AudioPlayerStatus::paused);
    m_timeCoordinator->pause();
    if (m_sequencer)
        m_sequencer->stop();
    m_idler.idle();
}

void AudioPlayerServiceLive::resume()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_status != AudioPlayerStatus::paused)
        return;
    if (!m_sequencer) {
        qCCritical(lcAudioPlayerServiceLive, "Cannot play: no project is loaded");
        return;
    }
    if (!startPulling())
        return;
    setStatus(AudioPlayerStatus::playing);
    m_timeCoordinator->resume();
    m_sequencer->play();
}

void AudioPlayerServiceLive::stop()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setStatus(AudioPlayerStatus::stopped);
    m_timeCoordinator->reset();
    if (m_sequencer)
        m_sequencer->stop();
    m_idler.idle();
}

bool AudioPlayerServiceLive::startPulling()
{
    // The device idles while nothing plays; it starts again before the players are scheduled, so
    // their host times map onto its fresh timeline.
    try {
        if (!m_engine.isRunning()) {
            AudioSessionCoordinator::shared().activateSession();
            m_engine.start();
        }
        // Needed even when the engine is already running, since pause(), stop() and a load without
        // autoplay leave it idled.
        m_idler.wake();
        return true;
    } catch (const std::exception &error) {
        qCCritical(lcAudioPlayerServiceLive, "Failed to activate audio session or start engine: %s", error.what());
        return false;
    }
}

QCoro::Task<> AudioPlayerServiceLive::stopPlayback()
{
    stop();
    co_return;
}

// A failed engine start reaches the awaiting caller as an exception, whereas restartEngine() logs
// it.
QCoro::Task<> AudioPlayerServiceLive::reactivate()
{
    registerSessionListener();
    if (m_content && !m_engine.isRunning())
        m_engine.start();
    co_return;
}

void AudioPlayerServiceLive::setTrackVolumes(const QHash<QString, double> &volumes)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_sequencer)
        m_sequencer->setTrackVolumes(volumes);
}

void AudioPlayerServiceLive::setOutroEnabledStates(const QHash<QString, bool> &states)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_sequencer)
        m_sequencer->setOutroEnabledStates(states);
}

// The composition argument is ignored; the project alone supplies the new content and the
// sequencer's update.
void AudioPlayerServiceLive::updateComposition(const V3Composition &, const V3Project &project)
{
    MELVARON_ASSERT_MAIN_THREAD();
    setContent(AudioPlayerContent::v3Project(project));
    if (m_sequencer)
        m_sequencer->updateProject(project);
}

void AudioPlayerServiceLive::setKey(const ScaleKey &key, int semitoneOffset)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_content)
        return;
    auto updated = *m_content;
    updated.project.key = key;
    // The content records only the key. The semitone offset goes to the sequencer and is not kept
    // here.
    setContent(updated);
    if (m_sequencer)
        m_sequencer->updateKey(key, semitoneOffset);
}

void AudioPlayerServiceLive::setBPM(qint64 bpm)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_content || m_content->project.bpm == bpm)
        return;
    auto updated = *m_content;
    updated.project.bpm = bpm;
    setContent(updated);
    m_pendingBpmUpdate = bpm;
    scheduleBPMDrain();
}

void AudioPlayerServiceLive::scheduleBPMDrain()
{
    if (m_bpmDrainScheduled)
        return;
    m_bpmDrainScheduled = true;
    // A queued pass: a burst of changes made in one turn of the event loop costs one retarget.
    QPointer<AudioPlayerServiceLive> self = this;
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->drainPendingBPMUpdate();
        },
        Qt::QueuedConnection);
}

void AudioPlayerServiceLive::drainPendingBPMUpdate()
{
    m_bpmDrainScheduled = false;
    // The pending value is cleared before it is used, so a setBPM() made during the pass is picked
    // up by the next turn of the loop.
    while (m_pendingBpmUpdate) {
        const qint64 p = *std::exchange(m_pendingBpmUpdate, std::nullopt);
        // Skips a tempo the content has since left. After setBPM(120), an updateComposition() with
        // a project at 118 makes the waiting 120 stale. After setBPM(120) and setBPM(124) in one
        // turn, only 124 is waiting and it matches.
        if (!m_content || m_content->project.bpm != p || !m_sequencer)
            continue;
        masterTimePitch().configure(0, double(p), m_sequencer->normalizationBPM());
        m_sequencer->setBPM(double(p));
    }
}

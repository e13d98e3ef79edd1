#include "AudioSequencer/AudioSequencer.h"

#include "AudioGraph/AudioError.h"
#include "Core/Audio/NormalizedBufferCache.h"
#include "Core/Music/KeyStepperHelper.h"

#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <cmath>
#include <mutex>

Q_LOGGING_CATEGORY(lcAudioSequencer, "com.melvaron.audio.AudioSequencer")

namespace {
// The lead in whole frames, so every pass started from a stamp lands on the same frame.
const int64_t kLeadNs = std::llround(std::round(AudioSequencer::kSchedulingLead * AudioGraph::kSampleRate)
                                     * AudioGraph::kNanosecondsPerFrame);
} // namespace

// Hands note-ons from the completion thread to the sequencer's thread; closed before the
// sequencer goes away, so no call is queued for a dead object.
struct AudioSequencer::NoteRelay {
    std::mutex lock;
    AudioSequencer *target = nullptr;

    void post(const AudioGraph::MidiEvent &event)
    {
        // A note-on on the first channel with a velocity; everything else is ignored.
        if (event.status != 144 || event.data2 == 0)
            return;
        std::lock_guard guard(lock);
        if (!target)
            return;
        AudioSequencer *to = target;
        QMetaObject::invokeMethod(
            to, [to, event] { to->handleNote(event); }, Qt::QueuedConnection);
    }
};

TrackSlot TrackSlot::makeDefault()
{
    TrackSlot slot;
    slot.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return slot;
}

AudioSequencer::AudioSequencer(double bpm, ScaleKey key, Options options)
    : m_engine(options.engine)
    , m_mixer(std::make_shared<AudioGraph::Mixer>(1.0f))
    , m_relay(std::make_shared<NoteRelay>())
    , m_projectBPM(bpm)
    , m_normalizationBPM(bpm)
    , m_currentProjectKey(key)
    , m_originalProjectKey(key)
{
    m_relay->target = this;
    m_takeOverWatch.setTimerType(Qt::PreciseTimer);
    m_takeOverWatch.setInterval(20);
    connect(&m_takeOverWatch, &QTimer::timeout, this, &AudioSequencer::watchTakeOvers);
    if (options.manualRendering)
        m_engine.enableManualRenderingMode(AudioGraph::kMaxFrames);
    setupAudioGraph();
    try {
        startEngine();
    } catch (const std::exception &error) {
        throw SequencerError::engineStartFailed(QString::fromUtf8(error.what()));
    }
    // Opened to prove the device works, then idle until playback starts.
    m_idler.idle();
    registerSessionListener();
}

AudioSequencer::~AudioSequencer()
{
    {
        std::lock_guard guard(m_relay->lock);
        m_relay->target = nullptr;
    }
    if (m_listenerToken)
        AudioSessionCoordinator::shared().removeListener(*m_listenerToken);
    m_sequencer->stop();
    m_engine.stop();
}

void AudioSequencer::setupAudioGraph()
{
    m_slots.clear();
    for (int i = 0; i < kSlotCount; ++i)
        m_slots.push_back(TrackSlot::makeDefault());
    for (int i = 0; i < kSlotCount; ++i) {
        m_playerPool[size_t(i)] = std::make_shared<AudioGraph::FilePlayer>();
        // A key change is bridged on held notes too: the finer engine holds their level.
        m_bridges[size_t(i)] =
            std::make_shared<TimePitchNode>(m_playerPool[size_t(i)], AudioGraph::TimePitchUnit::Engine::FinerForPitch);
        m_handOvers[size_t(i)] =
            std::make_shared<AudioGraph::HandOverNode>(m_bridges[size_t(i)]->output(), m_playerPool[size_t(i)]);
        m_trackEffectNodes[size_t(i)] = std::make_shared<TrackEffectNode>(m_handOvers[size_t(i)]);
        m_trackEffectNodes[size_t(i)]->setBpm(m_projectBPM);
        m_mixer->addInput(m_trackEffectNodes[size_t(i)]->output());
    }
    m_masterTimePitch = std::make_unique<TimePitchNode>(m_mixer);
    m_engine.setOutput(m_masterTimePitch->output());
    m_masterTimePitch->configure(0, m_projectBPM, m_normalizationBPM);
    std::weak_ptr<NoteRelay> relay = m_relay;
    m_sequencer = std::make_shared<AudioGraph::StepSequencer>([relay](const AudioGraph::MidiEvent &event) {
        if (auto r = relay.lock())
            r->post(event);
    });
    m_mixer->addInput(m_sequencer);
    setupSequencerTrack();
}

void AudioSequencer::setupSequencerTrack()
{
    std::vector<AudioGraph::StepSequencer::Note> notes;
    for (int i = 0; i < kSlotCount; ++i)
        notes.push_back({uint8_t(kMidiNoteBase + i), 127, 0, 0.0, kLoopBeats});
    m_sequencer->setNotes(notes);
    m_sequencer->setTempo(m_projectBPM);
    m_sequencer->setLength(kLoopBeats);
    m_sequencer->setLooping(true);
}

void AudioSequencer::startEngine()
{
    if (!m_engine.isRunning())
        m_engine.start();
    m_isEngineStarted = true;
}

void AudioSequencer::registerSessionListener()
{
    m_listenerToken = AudioSessionCoordinator::shared().addListener(AudioSessionListenerCallbacks::queuedTo(
        this, [this] { handleInterruptionBegan(); }, [this] { handleInterruptionEnded(); },
        [this] { handleDeviceDisconnected(); }));
}

void AudioSequencer::stopEverything()
{
    m_sequencer->stop();
    m_sequencer->rewind();
    m_isSequencerRunning = false;
    m_lastPassHostTimeNs.reset();
    m_chained.fill(false);
    for (auto &player : m_playerPool)
        if (player)
            player->stop();
    // The next start plays the newest loops from their start.
    std::vector<int> all;
    for (int i = 0; i < kSlotCount; ++i) {
        settleTakeOver(i);
        all.push_back(i);
    }
    applyBridges(all);
    // Nothing plays until the next start: the device stops pulling once the tails have died away.
    m_idler.idle();
}

void AudioSequencer::handleInterruptionBegan()
{
    if (++m_interruptionDepth == 1 && !m_isHandlingInterruption && m_isSequencerRunning) {
        m_isHandlingInterruption = true;
        stopEverything();
        m_engine.stop();
        m_isEngineStarted = false;
        m_isHandlingInterruption = false;
    }
}

void AudioSequencer::handleInterruptionEnded()
{
    const int depth = m_interruptionDepth - 1;
    m_interruptionDepth = std::max(depth, 0);
    if (depth <= 0) {
        m_isHandlingInterruption = false;
        restartEngine();
    }
}

void AudioSequencer::handleDeviceDisconnected()
{
    if (m_isSequencerRunning && !m_isHandlingInterruption) {
        m_isHandlingInterruption = true;
        stopEverything();
        m_isHandlingInterruption = false;
    }
}

void AudioSequencer::restartEngine()
{
    if (m_engine.isRunning())
        return;
    try {
        startEngine();
    } catch (const std::exception &error) {
        qCCritical(lcAudioSequencer, "Engine restart failed: %s", error.what());
    }
}

QCoro::Task<> AudioSequencer::resetInterruptionState()
{
    m_interruptionDepth = 0;
    m_isHandlingInterruption = false;
    co_return;
}

void AudioSequencer::checkIndex(int index) const
{
    if (unsigned(index) > 7)
        throw SequencerError::invalidTrackIndex(index);
}

QCoro::Task<> AudioSequencer::loadAudio(int index, const QUrl &url, const std::optional<ScaleKey> &sampleKey,
                                        const std::optional<V3Stem> &stemId, double originalBPM)
{
    if (index < 0 || index >= kSlotCount || !m_playerPool[size_t(index)])
        throw SequencerError::invalidTrackIndex(index);
    const QString path = url.toLocalFile();
    if (!QFileInfo(path).isFile())
        throw SequencerError::audioFileNotFound(path);
    m_sourceFiles[size_t(index)] = path;
    QPointer<AudioSequencer> self = this;
    // Rendered in its key: the loop holds its pitch and level as the export's does.
    const double shift = keyShift(sampleKey, stemId);
    auto buffer = co_await NormalizedBufferCache::shared().normalizedAsync(path, originalBPM, m_normalizationBPM,
                                                                           kLoopBeats, shift);
    if (!self || !m_playerPool[size_t(index)])
        throw SequencerError::invalidTrackIndex(index); // cleaned up while normalising
    // What was rendering or taking over for the slot's former loop is of no use now.
    ++m_renderGenerations[size_t(index)];
    m_rendering[size_t(index)].reset();
    dropTakeOver(index);
    m_normalizedBuffers[size_t(index)] = buffer;
    m_bufferShifts[size_t(index)] = shift;
    m_playerPool[size_t(index)]->load(buffer);
    if (int(m_slots.size()) <= index)
        m_slots.push_back(TrackSlot::makeDefault());
    TrackSlot &slot = m_slots[size_t(index)];
    slot.audioFileURL = url;
    if (slot.volume == 0.0)
        slot.volume = 1.0;
    slot.isMuted = false;
    slot.sampleKey = sampleKey;
    slot.stemId = stemId;
    slot.originalBPM = originalBPM;
    retune(index); // the key may have changed while it rendered
    applyBridges({index});
    applyVolume(index);
}

QCoro::Task<> AudioSequencer::addTrack(QUrl url, int index, std::optional<ScaleKey> sampleKey,
                                       std::optional<V3Stem> stemId, double originalBPM)
{
    checkIndex(index);
    co_await loadAudio(index, url, sampleKey, stemId, originalBPM);
    joinRunningPass(index);
}

QCoro::Task<> AudioSequencer::replaceTrack(QUrl url, int index, std::optional<ScaleKey> sampleKey,
                                           std::optional<V3Stem> stemId, double originalBPM)
{
    checkIndex(index);
    if (auto &player = m_playerPool[size_t(index)])
        player->stop();
    m_chained[size_t(index)] = false;
    co_await loadAudio(index, url, sampleKey, stemId, originalBPM);
    joinRunningPass(index);
}

QCoro::Task<int> AudioSequencer::loadTrackIntoFreeSlot(V3Track track, QUrl url, std::optional<ScaleKey> sampleKey,
                                                       std::optional<V3Stem> stemId, std::optional<int> excluding,
                                                       double originalBPM)
{
    const auto found = firstFreeSlot(excluding);
    if (!found)
        throw SequencerError::invalidTrackIndex(-1);
    const int index = *found;
    if (index > 7)
        throw SequencerError::invalidTrackIndex(index);
    co_await loadAudio(index, url, sampleKey, stemId, originalBPM);
    joinRunningPass(index);
    if (index < int(m_slots.size()))
        m_slots[size_t(index)].v3Track = std::move(track);
    co_return index;
}

void AudioSequencer::joinRunningPass(int index)
{
    if (!m_isSequencerRunning)
        return;
    m_slots[size_t(index)].needsInitialSync = true;
    triggerSlot(index, std::nullopt);
}

std::optional<int> AudioSequencer::firstFreeSlot(std::optional<int> excluding) const
{
    for (int i = 0; i < int(m_slots.size()); ++i)
        if (i != excluding && !m_slots[size_t(i)].audioFileURL)
            return i;
    return std::nullopt;
}

QCoro::Task<> AudioSequencer::removeTrack(int index)
{
    checkIndex(index);
    if (auto &player = m_playerPool[size_t(index)])
        player->stop();
    m_chained[size_t(index)] = false;
    if (auto &chain = m_trackEffectNodes[size_t(index)])
        chain->resetEffects();
    m_sourceFiles[size_t(index)].reset();
    m_normalizedBuffers[size_t(index)].reset();
    ++m_renderGenerations[size_t(index)];
    m_rendering[size_t(index)].reset();
    dropTakeOver(index);
    m_bufferShifts[size_t(index)] = 0;
    applyBridges({index});
    TrackSlot &slot = m_slots[size_t(index)];
    slot.audioFileURL.reset();
    slot.v3Track.reset();
    slot.isMuted = true;
    slot.originalBPM.reset();
    co_return;
}

QCoro::Task<> AudioSequencer::setTrackVolume(int index, double volume)
{
    checkIndex(index);
    m_slots[size_t(index)].volume = std::max(std::min(volume, 1.0), 0.0);
    applyVolume(index);
    co_return;
}

void AudioSequencer::applyVolume(int index)
{
    if (index < 0 || index >= int(m_slots.size()) || index >= kSlotCount || !m_playerPool[size_t(index)])
        return;
    const TrackSlot &slot = m_slots[size_t(index)];
    m_playerPool[size_t(index)]->setVolume(slot.isActive() ? float(slot.volume) : 0.0f);
}

QCoro::Task<> AudioSequencer::setTrackEffects(int index, EffectSelectionType effect, double value)
{
    if (index < 0 || index >= kSlotCount || !m_trackEffectNodes[size_t(index)])
        co_return;
    TrackEffectApplier::apply({{effect, std::max(std::min(value, 1.0), 0.0)}}, *m_trackEffectNodes[size_t(index)]);
}

QCoro::Task<> AudioSequencer::setProjectBPM(double bpm)
{
    if (!(bpm > 0))
        co_return;
    m_projectBPM = bpm;
    m_masterTimePitch->configure(0, bpm, m_normalizationBPM);
    for (auto &chain : m_trackEffectNodes)
        if (chain)
            chain->setBpm(bpm);
}

double AudioSequencer::keyShift(const std::optional<ScaleKey> &sampleKey, const std::optional<V3Stem> &stem) const
{
    if (!sampleKey || stem == V3Stem::drums)
        return 0.0;
    return double(KeyStepperHelper::sampleShift(*sampleKey, m_originalProjectKey, m_projectKeySemitoneOffset));
}

void AudioSequencer::recomputeKeyShifts()
{
    // The key and its offset set one after the other (as the key sheet does) retune once.
    if (m_retuneQueued)
        return;
    m_retuneQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_retuneQueued = false;
            retuneAll();
        },
        Qt::QueuedConnection);
}

void AudioSequencer::retuneAll()
{
    std::vector<int> all;
    for (int i = 0; i < kSlotCount; ++i) {
        retune(i);
        all.push_back(i);
    }
    applyBridges(all);
}

double AudioSequencer::targetShift(int index) const
{
    if (index < 0 || index >= int(m_slots.size()))
        return 0.0;
    return keyShift(m_slots[size_t(index)].sampleKey, m_slots[size_t(index)].stemId);
}

double AudioSequencer::wantedBridgeShift(int index) const
{
    const size_t i = size_t(index);
    if (!m_normalizedBuffers[i])
        return 0.0;
    // Once the new loop has faded in, the real-time shift is heard no more; from the pass after,
    // its input is the new loop.
    const auto &takeOver = m_takeOvers[i];
    return targetShift(index) - (takeOver && takeOver->bridgeReleased ? takeOver->shift : m_bufferShifts[i]);
}

void AudioSequencer::applyBridges(const std::vector<int> &indices)
{
    std::vector<std::pair<TimePitchNode *, double>> changes;
    for (int index : indices)
        if (const auto &bridge = m_bridges[size_t(index)])
            if (const double shift = wantedBridgeShift(index); shift != bridge->pitchShift())
                changes.emplace_back(bridge.get(), shift);
    TimePitchNode::setPitchShifts(changes);
}

void AudioSequencer::retune(int index)
{
    const size_t i = size_t(index);
    if (!m_normalizedBuffers[i] || !m_sourceFiles[i] || index >= int(m_slots.size()))
        return;
    const double target = targetShift(index);
    if (auto &takeOver = m_takeOvers[i]; takeOver && takeOver->shift != target) {
        auto &player = *m_playerPool[i];
        const int64_t now = player.lastRenderTime().playerFrame;
        const int64_t length = m_normalizedBuffers[i]->frameLength();
        if (takeOver->at < 0 || now < 0 || !m_isSequencerRunning || !m_chained[i]
            || now + kHandOverMarginFrames <= takeOver->at) {
            // Not begun, nor so near that the render thread may begin it first.
            dropTakeOver(index);
        } else if (now + kHandOverMarginFrames < takeOver->at + length) {
            // Under way or about to be: its loop plays on until it agrees with the real-time
            // shift, which moves to the newer key from the loop the player plays. A pass queued
            // behind with the loop handing over is queued again with that one, so the player
            // goes on with one loop under one shift and the chain never stops.
            m_handOvers[i]->handBack();
            if (m_queuedUntil[i] > takeOver->at + length) {
                player.dropPending();
                for (int64_t from = takeOver->at + length; from < m_queuedUntil[i]; from += length)
                    player.schedule(m_normalizedBuffers[i]);
            }
            const bool unheard = takeOver->bridgeReleased;
            m_takeOvers[i].reset();
            // Not heard while the loop plays on: the shift need not splice in.
            if (unheard)
                m_bridges[i]->setPitchShiftAtOnce(wantedBridgeShift(index));
        } else {
            // Its pass is ending, and the one after it may have begun with its loop: the
            // take-over completes, the shift moves to the newer key from its loop, and its
            // hand-over plays on until the player has moved to that loop. The newer key renders
            // once it is the slot's loop.
            takeOver->superseded = true;
            takeOver->bridgeReleased = true;
            m_handOvers[i]->handBack(takeOver->at + length + kShiftSettleFrames);
        }
    }
    if (m_takeOvers[i] && m_takeOvers[i]->superseded) {
        ++m_renderGenerations[i];
        m_rendering[i].reset();
        return;
    }
    const double base = m_takeOvers[i] ? m_takeOvers[i]->shift : m_bufferShifts[i];
    if (target == base) {
        ++m_renderGenerations[i];
        m_rendering[i].reset();
        return;
    }
    if (m_rendering[i] == target)
        return;
    const int generation = ++m_renderGenerations[i];
    m_rendering[i] = target;
    const TrackSlot &slot = m_slots[i];
    renderInKey(QPointer<AudioSequencer>(this), index, generation, *m_sourceFiles[i],
                slot.originalBPM.value_or(m_normalizationBPM), m_normalizationBPM, target);
}

QCoro::Task<> AudioSequencer::renderInKey(QPointer<AudioSequencer> self, int index, int generation, QString path,
                                          double sourceBPM, double targetBPM, double shift)
{
    NormalizedBufferCache::Buffer buffer;
    try {
        buffer = co_await NormalizedBufferCache::shared().normalizedAsync(path, sourceBPM, targetBPM, kLoopBeats, shift,
                                                                          NormalizedBufferCache::Urgency::heardNow);
    } catch (const std::exception &error) {
        qCWarning(lcAudioSequencer, "Failed to render %s in the new key: %s", qPrintable(path), error.what());
    }
    if (!self || self->m_renderGenerations[size_t(index)] != generation)
        co_return;
    self->m_rendering[size_t(index)].reset();
    if (!buffer)
        co_return; // the real-time shift goes on bridging
    self->m_takeOvers[size_t(index)] = TakeOver{buffer, shift};
    self->watchTakeOvers();
}

void AudioSequencer::watchTakeOvers()
{
    std::vector<int> retuned;
    bool pending = false;
    for (int index = 0; index < kSlotCount; ++index) {
        const size_t i = size_t(index);
        auto &takeOver = m_takeOvers[i];
        if (!takeOver)
            continue;
        if (!m_isSequencerRunning || !m_chained[i] || !m_playerPool[i]) {
            // Nothing of the slot plays: the new loop is its loop from now on.
            settleTakeOver(index);
            retuned.push_back(index);
            continue;
        }
        const int64_t now = m_playerPool[i]->lastRenderTime().playerFrame;
        const int64_t length = m_normalizedBuffers[i]->frameLength();
        pending = true;
        if (takeOver->at < 0) {
            if (now < 0)
                continue; // the chain has not started yet
            // The first pass boundary far enough ahead whose next pass is not queued yet.
            int64_t at = m_firstPassEnd[i];
            while (at - now < kHandOverMarginFrames || m_queuedUntil[i] > at + length)
                at += length;
            takeOver->at = at;
            m_handOvers[i]->handOverAt(at, takeOver->buffer);
        } else if (!takeOver->bridgeReleased) {
            if (now >= takeOver->at + AudioGraph::HandOverNode::kFadeFrames + kHandOverMarginFrames) {
                takeOver->bridgeReleased = true;
                retuned.push_back(index);
            }
        } else if (now >= takeOver->at + length) {
            const bool superseded = takeOver->superseded;
            commitLoop(index, takeOver->buffer, takeOver->shift);
            takeOver.reset();
            if (superseded)
                retune(index); // the newer key renders now
        }
    }
    applyBridges(retuned);
    bool any = false;
    for (const auto &takeOver : m_takeOvers)
        any = any || takeOver.has_value();
    if (pending && any && !m_takeOverWatch.isActive())
        m_takeOverWatch.start();
    else if (!any)
        m_takeOverWatch.stop();
}

void AudioSequencer::dropTakeOver(int index)
{
    if (m_handOvers[size_t(index)])
        m_handOvers[size_t(index)]->cancel();
    m_takeOvers[size_t(index)].reset();
}

void AudioSequencer::settleTakeOver(int index)
{
    auto &takeOver = m_takeOvers[size_t(index)];
    if (!takeOver)
        return;
    const TakeOver done = *takeOver;
    dropTakeOver(index);
    commitLoop(index, done.buffer, done.shift);
    if (done.superseded)
        retune(index); // the newer key renders now
}

void AudioSequencer::commitLoop(int index, AudioGraph::PCMBufferPtr buffer, double shift)
{
    m_bufferShifts[size_t(index)] = shift;
    if (m_playerPool[size_t(index)])
        m_playerPool[size_t(index)]->load(buffer);
    m_normalizedBuffers[size_t(index)] = std::move(buffer);
}

AudioGraph::PCMBufferPtr AudioSequencer::bufferFor(int index, int64_t startFrame) const
{
    const auto &takeOver = m_takeOvers[size_t(index)];
    if (takeOver && takeOver->at >= 0 && startFrame > takeOver->at)
        return takeOver->buffer;
    return m_normalizedBuffers[size_t(index)];
}

void AudioSequencer::startChain(int index, const AudioGraph::PCMBufferPtr &first, std::optional<int64_t> atHostNs)
{
    auto &player = *m_playerPool[size_t(index)];
    const auto &loop = m_normalizedBuffers[size_t(index)];
    player.stop();
    player.schedule(first);
    player.schedule(loop); // the next pass, back to back
    // Started at a host time, the player's timeline begins with the pass: its boundaries are known frames.
    player.play(atHostNs ? std::optional(AudioGraph::AudioTime::hostTime(*atHostNs)) : std::nullopt);
    m_chained[size_t(index)] = true;
    m_firstPassEnd[size_t(index)] = first->frameLength();
    m_queuedUntil[size_t(index)] = first->frameLength() + loop->frameLength();
}

double AudioSequencer::renderedKeyShift(int index) const
{
    return index >= 0 && index < kSlotCount ? m_bufferShifts[size_t(index)] : 0.0;
}

double AudioSequencer::bridgeShift(int index) const
{
    return index >= 0 && index < kSlotCount && m_bridges[size_t(index)] ? m_bridges[size_t(index)]->pitchShift() : 0.0;
}

bool AudioSequencer::isChangingKey() const
{
    if (m_retuneQueued)
        return true;
    for (int i = 0; i < kSlotCount; ++i)
        if (m_rendering[size_t(i)] || m_takeOvers[size_t(i)])
            return true;
    return false;
}

std::optional<int64_t> AudioSequencer::keyTakeOverFrame(int index) const
{
    if (index < 0 || index >= kSlotCount || !m_takeOvers[size_t(index)] || m_takeOvers[size_t(index)]->at < 0)
        return std::nullopt;
    return m_takeOvers[size_t(index)]->at;
}

QCoro::Task<> AudioSequencer::setKeySemitoneOffset(double semitones)
{
    // Not a number, or beyond any key sheet: keep what is set.
    if (!std::isfinite(semitones) || std::abs(semitones) > 1000)
        co_return;
    m_projectKeySemitoneOffset = int(std::lround(semitones));
    m_currentProjectKey = KeyStepperHelper::transpose(m_originalProjectKey, m_projectKeySemitoneOffset);
    recomputeKeyShifts();
}

QCoro::Task<> AudioSequencer::setOriginalProjectKey(ScaleKey key)
{
    m_originalProjectKey = key;
    m_currentProjectKey = key;
    m_projectKeySemitoneOffset = 0;
    recomputeKeyShifts();
    co_return;
}

QCoro::Task<> AudioSequencer::startPlayback()
{
    if (m_isSequencerRunning)
        co_return;
    AudioSessionCoordinator::shared().activateSession();
    if (!m_engine.isRunning())
        startEngine();
    m_idler.wake();
    m_sequencer->rewind();
    m_sequencer->play();
    m_isSequencerRunning = true;
}

QCoro::Task<> AudioSequencer::stop()
{
    stopEverything();
    co_return;
}

QCoro::Task<> AudioSequencer::pause()
{
    if (m_isSequencerRunning)
        stopEverything();
    co_return;
}

QCoro::Task<> AudioSequencer::prepareEngine()
{
    if (m_isSequencerRunning || m_isEngineStarted)
        co_return;
    try {
        startEngine();
    } catch (const std::exception &error) {
        throw SequencerError::engineStartFailed(QString::fromUtf8(error.what()));
    }
}

double AudioSequencer::playbackTime() const
{
    return m_projectBPM > 0 ? m_sequencer->currentPosition() * 60.0 / m_projectBPM : 0.0;
}

QCoro::Task<> AudioSequencer::cleanup()
{
    if (m_listenerToken) {
        AudioSessionCoordinator::shared().removeListener(*m_listenerToken);
        m_listenerToken.reset();
    }
    for (int i = 0; i < kSlotCount; ++i) {
        if (m_playerPool[size_t(i)])
            m_playerPool[size_t(i)]->stop();
        if (m_trackEffectNodes[size_t(i)])
            m_mixer->removeInput(m_trackEffectNodes[size_t(i)]->output());
        ++m_renderGenerations[size_t(i)];
        m_rendering[size_t(i)].reset();
        m_takeOvers[size_t(i)].reset();
        m_bufferShifts[size_t(i)] = 0;
        m_playerPool[size_t(i)].reset();
        m_bridges[size_t(i)].reset();
        m_handOvers[size_t(i)].reset();
        m_trackEffectNodes[size_t(i)].reset();
        m_sourceFiles[size_t(i)].reset();
        m_normalizedBuffers[size_t(i)].reset();
    }
    m_takeOverWatch.stop();
    m_slots.clear();
    for (int i = 0; i < kSlotCount; ++i)
        m_slots.push_back(TrackSlot::makeDefault());
    stopEverything();
    if (m_isEngineStarted) {
        m_engine.stop();
        m_isEngineStarted = false;
    }
    co_return;
}

const TrackEffectNode *AudioSequencer::effectNode(int index) const
{
    return index >= 0 && index < kSlotCount ? m_trackEffectNodes[size_t(index)].get() : nullptr;
}

const AudioGraph::PlayerNode *AudioSequencer::player(int index) const
{
    return index >= 0 && index < kSlotCount ? m_playerPool[size_t(index)].get() : nullptr;
}

double AudioSequencer::masterRate() const
{
    return double(m_masterTimePitch->timePitch()->rate());
}

void AudioSequencer::handleNote(const AudioGraph::MidiEvent &event)
{
    const int index = int(event.data1) - int(kMidiNoteBase);
    if (index < 0 || index >= kSlotCount || !m_isSequencerRunning)
        return;
    // Every note of a pass sits at beat 0, stamped with the host time at which that beat sounds:
    // scheduling from the stamp keeps consecutive passes back to back, whatever the delivery latency.
    m_lastPassHostTimeNs = event.hostTimeNs;
    triggerSlot(index, event.hostTimeNs);
}

void AudioSequencer::triggerSlot(int index, std::optional<int64_t> passHostTimeNs)
{
    if (index < 0 || index >= kSlotCount || !m_normalizedBuffers[size_t(index)] || index >= int(m_slots.size())
        || !m_slots[size_t(index)].isActive() || !m_playerPool[size_t(index)])
        return;
    auto &player = *m_playerPool[size_t(index)];
    TrackSlot &slot = m_slots[size_t(index)];
    const int64_t now = m_engine.clock()->nowNs();
    const double tempo = std::max(m_sequencer->tempo(), 0.0001);
    const double nsPerBeat = 60.0 / tempo / masterRate() * 1e9;

    if (slot.needsInitialSync) {
        const double pos = m_sequencer->currentPosition();
        const double joinBeat = std::ceil(pos * 16.0) / 16.0;
        if (joinBeat >= kLoopBeats) {
            slot.needsInitialSync = false; // the next pass's note-on starts it whole
            return;
        }
        int64_t start = now + std::llround(std::max(joinBeat - pos, 0.0) * nsPerBeat);
        if (m_lastPassHostTimeNs) {
            const int64_t fromPass = *m_lastPassHostTimeNs + std::llround(joinBeat * nsPerBeat);
            if (fromPass >= now)
                start = fromPass;
        }
        double fraction = std::fmod(joinBeat, kLoopBeats) / kLoopBeats;
        if (fraction < 0 || fraction >= 1)
            fraction = 0;
        // The chain starts afresh, with the newest loop.
        settleTakeOver(index);
        applyBridges({index});
        const auto &loop = m_normalizedBuffers[size_t(index)];
        const int64_t frames = loop->frameLength();
        const int64_t startFrame =
            frames == 0 ? 0 : std::min<int64_t>(std::llround(fraction * double(frames)), frames - 1);
        auto part = loop->slice(startFrame);
        if (!part)
            return;
        startChain(index, part, start + kLeadNs);
        slot.needsInitialSync = false;
        emit slotTriggered(index, start + kLeadNs);
        return;
    }

    if (m_chained[size_t(index)] && player.isPlaying()) {
        // One pass is always queued ahead, back to back in the players' own (normalised) time, so
        // passes join without a gap however late a note-on is delivered.
        const auto next = bufferFor(index, m_queuedUntil[size_t(index)]);
        player.schedule(next);
        m_queuedUntil[size_t(index)] += next->frameLength();
        emit slotTriggered(index, now);
        return;
    }
    std::optional<int64_t> start = passHostTimeNs;
    // The host time of the next frame the engine renders; a start before it is already missed.
    const int64_t nextFrame = m_engine.hostTimeForSampleTime(m_engine.sampleTime()).value_or(now);
    if (start && *start + kLeadNs < nextFrame) {
        // The pass began before its note-on got here (a busy thread): join it where it has got
        // to, as a slot added mid-loop does, rather than start it late and stay behind for good.
        slot.needsInitialSync = true;
        triggerSlot(index, std::nullopt);
        return;
    }
    if (!start && m_sequencer->isPlaying()) {
        // No stamp: the nearest whole beat when it is still ahead, else now.
        const double pos = m_sequencer->currentPosition();
        start = now + std::llround(std::max(std::round(pos) - pos, 0.0) * nsPerBeat);
    }
    settleTakeOver(index);
    applyBridges({index});
    startChain(index, m_normalizedBuffers[size_t(index)], start ? std::optional(*start + kLeadNs) : std::nullopt);
    emit slotTriggered(index, start ? *start + kLeadNs : now);
}

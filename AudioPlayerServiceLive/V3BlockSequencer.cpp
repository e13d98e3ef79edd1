#include "AudioPlayerServiceLive/V3BlockSequencer.h"

#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/Audio/NormalizedBufferCache.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Music/BPMResolutionHelper.h"
#include "Core/Music/EffectCodec.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/Entity/RawValue.h"

#include <QLocale>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <thread>

Q_LOGGING_CATEGORY(lcV3BlockSequencer, "com.melvaron.audio.V3BlockSequencer")

using Strength = V3CompositionEntry::Strength;
using AudioGraph::PCMBufferPtr;

namespace {
constexpr double kBlockBeats = 16.0;
// Rendered loops take over at a sixteenth: the phase-matched hand-over needs no beat to hide it,
// and a beat's wait (up to a second at 60 BPM) was most of the delay after the render.
constexpr double kHandOverSteps = 4 * kBlockBeats;

Strength effectiveStrength(Strength strength, V3Stem stem)
{
    return strength == Strength::special && !isFill(stem) ? Strength::high : strength;
}
} // namespace

bool PlayerKey::operator<(const PlayerKey &other) const
{
    return std::tuple(trackId, sampleIndex, int(rawValue(strength)), isOutro)
           < std::tuple(other.trackId, other.sampleIndex, int(rawValue(other.strength)), other.isOutro);
}

QString PlayerKey::description() const
{
    QString text = QStringLiteral("%1:s%2:%3").arg(trackId).arg(sampleIndex).arg(rawValue(strength));
    if (isOutro)
        text += QStringLiteral(":outro");
    return text;
}

size_t qHash(const PlayerKey &key, size_t seed)
{
    return qHashMulti(seed, key.trackId, key.sampleIndex, int(rawValue(key.strength)), key.isOutro);
}

bool CompletionMailbox::post(const CompletionEvent &event)
{
    std::lock_guard lock(m_lock);
    if (m_closed)
        return false;
    m_events.push_back(event);
    const bool wasScheduled = m_isDrainScheduled;
    m_isDrainScheduled = true;
    if (!wasScheduled && m_requestDrain)
        m_requestDrain();
    return !wasScheduled;
}

std::vector<CompletionEvent> CompletionMailbox::take()
{
    std::lock_guard lock(m_lock);
    return std::exchange(m_events, {});
}

bool CompletionMailbox::finishDrainIfEmpty()
{
    std::lock_guard lock(m_lock);
    if (!m_events.empty())
        return false;
    m_isDrainScheduled = false;
    return true;
}

void CompletionMailbox::clear()
{
    std::lock_guard lock(m_lock);
    m_events.clear();
    m_isDrainScheduled = false;
}

void CompletionMailbox::close()
{
    std::lock_guard lock(m_lock);
    m_closed = true;
    m_events.clear();
}

V3BlockSequencer::V3BlockSequencer(V3Project project, std::shared_ptr<TimeCoordinator> timeCoordinator,
                                   PlaybackAudioSource source, const AudioGraph::Engine *engine)
    : m_normalizationBPM(double(project.bpm))
    , m_projectBPM(double(project.bpm))
    , m_project(std::move(project))
    , m_projectKeyBaseline(m_project.key)
    , m_timeCoordinator(std::move(timeCoordinator))
    , m_source(std::move(source))
    , m_engine(engine)
    , m_mixer(std::make_shared<AudioGraph::Mixer>(1.0f))
{
    // Posted under the mailbox lock, so nothing is posted once close() has run in the destructor;
    // what was posted before dies with this object's pending events.
    m_mailbox = std::make_shared<CompletionMailbox>([this] {
        QMetaObject::invokeMethod(
            this, [this] { drainCompletions(); }, Qt::QueuedConnection);
    });
    m_monitor.setTimerType(Qt::PreciseTimer);
    m_monitor.setInterval(blockMonitoringIntervalMs);
    connect(&m_monitor, &QTimer::timeout, this, &V3BlockSequencer::monitorTick);
}

V3BlockSequencer::~V3BlockSequencer()
{
    m_mailbox->close();
    for (auto &bundle : m_players)
        bundle.player->stop();
}

QList<Strength> V3BlockSequencer::strengthsFor(V3Stem stem) const
{
    if (isFill(stem))
        return {Strength::low, Strength::high, Strength::special};
    return {Strength::low, Strength::high};
}

const V3Track *V3BlockSequencer::track(const QString &id) const
{
    return trackWithId(m_project.trackData, id);
}

std::vector<V3BlockSequencer::Resolved> V3BlockSequencer::resolvedRegularFiles() const
{
    std::vector<Resolved> files;
    for (const auto &t : m_project.trackData.tracks) {
        for (int j = 0; j < t.samples.size(); ++j) {
            const V3Sample &sample = t.samples[j];
            for (Strength s : strengthsFor(t.stem)) {
                const auto resolution = m_pathResolver.resolvePath(sample, s);
                const auto *path = std::get_if<std::optional<QString>>(&resolution);
                if (!path || !*path)
                    continue;
                // Drums and fills come in tempo versions: play the one nearest the project tempo.
                if (hasTempoVersions(t.stem))
                    files.push_back({PlayerKey{t.id, j, s, false},
                                     BPMResolutionHelper::resolvedPath(**path, sample, m_project.bpm, t.stem),
                                     BPMResolutionHelper::resolvedBPM(sample, m_project.bpm)});
                else
                    files.push_back({PlayerKey{t.id, j, s, false}, **path, sample.originalBpm});
            }
        }
    }
    return files;
}

QStringList V3BlockSequencer::missingAudioPaths() const
{
    QStringList missing;
    auto add = [&](const QString &path) {
        if (!m_filePaths.contains(path) && !missing.contains(path))
            missing.append(path);
    };
    for (const auto &file : resolvedRegularFiles())
        add(file.path);
    for (const auto &t : m_project.trackData.tracks)
        for (const auto &sample : t.samples)
            if (sample.outroPath && !sample.outroPath->isEmpty())
                add(*sample.outroPath);
    return missing;
}

QCoro::Task<> V3BlockSequencer::loadBuffers()
{
    m_filePaths = co_await m_source.fetchCompositionAudioFiles(m_project);
    if (const QStringList missing = missingAudioPaths(); !missing.isEmpty()) {
        const auto fetched = co_await m_source.fetchSampleAudioFile(missing);
        for (auto it = fetched.begin(); it != fetched.end(); ++it)
            if (!m_filePaths.contains(it.key()))
                m_filePaths.insert(it.key(), it.value());
    }
    // A loop that did not come would play as silence: the load fails instead, so no caller takes a
    // silent track for a loaded one. (An outro's file is not required: the track then ends without it.)
    QStringList absent;
    for (const auto &file : resolvedRegularFiles())
        if (!m_filePaths.contains(file.path) && !absent.contains(file.path))
            absent.append(file.path);
    if (!absent.isEmpty())
        throw TrackAudioFileFetcher::FetcherError(TrackAudioFileFetcher::FetcherError::Kind::failedToDownload,
                                                  QUrl(absent.first()),
                                                  QStringLiteral("%1 audio file(s) not fetched").arg(absent.size()));

    // A cached file can be damaged after the fetcher checked it: what does not decode is fetched
    // once more and normalised again. A loop that still does not decode fails the load, since its
    // track would play as silence; an outro only leaves its track ending without it.
    Undecodable undecodable = co_await normalizeBuffers();
    if (!undecodable.isEmpty() && m_source.refetchAudioFiles) {
        const QHash<QString, QUrl> fetched =
            co_await m_source.refetchAudioFiles(undecodable.loops + undecodable.outros);
        for (auto it = fetched.begin(); it != fetched.end(); ++it)
            m_filePaths.insert(it.key(), it.value());
        undecodable = co_await normalizeBuffers();
    }
    if (!undecodable.loops.isEmpty())
        throw TrackAudioFileFetcher::FetcherError(
            TrackAudioFileFetcher::FetcherError::Kind::failedToDownload, QUrl(undecodable.loops.first()),
            QStringLiteral("%1 audio file(s) do not decode").arg(undecodable.loops.size()));
    buildChains();
}

QCoro::Task<V3BlockSequencer::Undecodable> V3BlockSequencer::normalizeBuffers()
{
    Undecodable undecodable;
    auto &cache = NormalizedBufferCache::shared();
    m_bufferSources.clear();
    m_pendingBuffers.clear();
    m_takeOverFrame.reset();
    cancelKeyRender();
    // Start every normalisation at once on the pool, then collect them in order. Each chain's loop
    // comes already in its key: the export plays the very same buffers.
    struct Pending {
        Resolved file;
        std::optional<QCoro::Task<NormalizedBufferCache::Buffer>> task;
    };
    std::vector<Pending> regular;
    for (auto &file : resolvedRegularFiles()) {
        if (!m_filePaths.contains(file.path)) {
            qCCritical(lcV3BlockSequencer, "No local file for path: %s", qPrintable(file.path));
            continue;
        }
        Pending pending{file, std::nullopt};
        const BufferSource source{m_filePaths.value(file.path).toLocalFile(), double(file.sourceBPM)};
        m_bufferSources.insert(file.key, source);
        pending.task.emplace(cache.normalizedAsync(source.localFile, source.sourceBPM, m_normalizationBPM, kBlockBeats,
                                                   chainShift(file.key)));
        regular.push_back(std::move(pending));
    }
    struct PendingOutro {
        QString path;
        QString trackId;
        int sampleIndex = 0;
        QList<Strength> strengths;
        std::optional<QCoro::Task<NormalizedBufferCache::Buffer>> task;
    };
    std::vector<PendingOutro> outros;
    for (const auto &t : m_project.trackData.tracks) {
        for (int j = 0; j < t.samples.size(); ++j) {
            const auto &sample = t.samples[j];
            if (!sample.outroPath || sample.outroPath->isEmpty())
                continue;
            if (!m_filePaths.contains(*sample.outroPath)) {
                qCCritical(lcV3BlockSequencer, "No local file for outro path: %s", qPrintable(*sample.outroPath));
                continue;
            }
            PendingOutro pending{*sample.outroPath, t.id, j, strengthsFor(t.stem), std::nullopt};
            const BufferSource source{m_filePaths.value(*sample.outroPath).toLocalFile(), double(sample.originalBpm)};
            for (Strength s : pending.strengths)
                m_bufferSources.insert(PlayerKey{t.id, j, s, true}, source);
            pending.task.emplace(cache.normalizedAsync(source.localFile, source.sourceBPM, m_normalizationBPM,
                                                       kBlockBeats, keyShift(t, j)));
            outros.push_back(std::move(pending));
        }
    }

    m_normalizedBuffers.clear();
    for (auto &pending : regular) {
        try {
            m_normalizedBuffers.insert(pending.file.key, co_await std::move(*pending.task));
        } catch (const std::exception &error) {
            qCCritical(lcV3BlockSequencer, "Failed to normalize buffer for %s: %s",
                       qPrintable(pending.file.key.description()), error.what());
            if (!undecodable.loops.contains(pending.file.path))
                undecodable.loops.append(pending.file.path);
        }
    }
    for (auto &pending : outros) {
        try {
            auto buffer = co_await std::move(*pending.task);
            for (Strength s : pending.strengths)
                m_normalizedBuffers.insert(PlayerKey{pending.trackId, pending.sampleIndex, s, true}, buffer);
        } catch (const std::exception &error) {
            qCCritical(lcV3BlockSequencer, "Failed to normalize outro buffer for track %s sample %ld: %s",
                       qPrintable(pending.trackId), long(pending.sampleIndex), error.what());
            if (!undecodable.outros.contains(pending.path))
                undecodable.outros.append(pending.path);
        }
    }
    co_return undecodable;
}

void V3BlockSequencer::buildChains()
{
    m_players.clear();
    for (const auto &t : m_project.trackData.tracks)
        for (int j = 0; j < t.samples.size(); ++j)
            for (bool outro : {false, true})
                for (Strength s : strengthsFor(t.stem)) {
                    const PlayerKey key{t.id, j, s, outro};
                    if (auto buffer = m_normalizedBuffers.value(key))
                        buildChain(key, t, buffer);
                }
    if (auto any = std::find_if(m_normalizedBuffers.cbegin(), m_normalizedBuffers.cend(),
                                [](const PCMBufferPtr &b) { return b != nullptr; });
        any != m_normalizedBuffers.cend())
        m_blockFrames = (*any)->frameLength();
}

double V3BlockSequencer::chainShift(const PlayerKey &key) const
{
    const V3Track *t = track(key.trackId);
    return t ? keyShift(*t, key.sampleIndex) : 0.0;
}

QCoro::Task<> V3BlockSequencer::renderKeyLoop(QPointer<V3BlockSequencer> self, int generation, PlayerKey key,
                                              QCoro::Task<NormalizedBufferCache::Buffer> job)
{
    NormalizedBufferCache::Buffer buffer;
    try {
        auto done = co_await std::move(job);
        buffer = std::move(done);
    } catch (const std::exception &error) {
        qCCritical(lcV3BlockSequencer, "Failed to render %s in the new key: %s", qPrintable(key.description()),
                   error.what());
    }
    if (self && self->m_keyRenderGeneration == generation)
        self->keyLoopRendered(key, std::move(buffer));
}

void V3BlockSequencer::keyLoopRendered(const PlayerKey &key, PCMBufferPtr buffer)
{
    m_keyRendering.remove(key);
    if (buffer)
        m_keyReady.insert(key, Rendered{std::move(buffer), m_players.value(key).keyShift});
    // Loops done about together hand over at one sixteenth: those that finished before this turn of
    // the event loop ends join this one.
    if (m_keyReadyQueuedFor == m_keyRenderGeneration)
        return;
    m_keyReadyQueuedFor = m_keyRenderGeneration;
    QMetaObject::invokeMethod(
        this, [this, generation = m_keyRenderGeneration] { takeOverReadyKeyLoops(generation); }, Qt::QueuedConnection);
}

void V3BlockSequencer::takeOverReadyKeyLoops(int generation)
{
    if (generation != m_keyRenderGeneration)
        return;
    m_keyReadyQueuedFor = -1;
    if (m_keyRendering.isEmpty())
        m_isRenderingKey = false;
    takeOverRenderedKey(std::exchange(m_keyReady, {}));
}

void V3BlockSequencer::cancelKeyRender()
{
    ++m_keyRenderGeneration;
    m_isRenderingKey = false;
    m_keyRendering.clear();
    m_keyReady.clear();
}

int64_t V3BlockSequencer::keyHandOverMarginFrames() const
{
    const int cycle = m_engine ? m_engine->largestCycleFrames() : 0;
    return cycle > 0 ? 2 * int64_t(cycle) : kHandOverMarginFrames;
}

std::optional<int64_t> V3BlockSequencer::keyTakeoverFrame(const PlayerKey &key) const
{
    const auto pending = m_pendingBuffers.constFind(key);
    return pending == m_pendingBuffers.constEnd() ? std::nullopt : std::optional<int64_t>(pending->at);
}

std::optional<int64_t> V3BlockSequencer::playersFrame() const
{
    for (const auto &bundle : m_players)
        if (!bundle.isOutro)
            if (const auto stamp = bundle.player->playerNode->lastRenderTime(); stamp.playerFrame >= 0)
                return stamp.playerFrame;
    return std::nullopt;
}

int V3BlockSequencer::blockAtFrame(int64_t frame) const
{
    if (m_tempoSwitch && frame >= m_tempoSwitch->frame && m_tempoSwitch->blockFrames > 0)
        return m_tempoSwitch->block + int((frame - m_tempoSwitch->frame) / m_tempoSwitch->blockFrames);
    if (m_blockFrames <= 0)
        return m_playFirstBlock;
    return m_playFirstBlock + int((frame + m_playCutFrames) / m_blockFrames);
}

void V3BlockSequencer::takeOverRenderedKey(QHash<PlayerKey, Rendered> rendered)
{
    if (rendered.isEmpty())
        return;
    const auto now = m_isPlaying ? playersFrame() : std::nullopt;
    const int length = songLength();
    // The first sixteenth far enough ahead for the render thread to see the request before it gets there.
    std::optional<int64_t> at;
    int block = 0;
    const int64_t margin = keyHandOverMarginFrames();
    if (now && m_blockFrames > 0) {
        block = blockAtFrame(*now + margin);
        const int64_t start = boundaryFrame(block);
        const int64_t into = *now + margin - start;
        int step = int(std::ceil(double(into) * kHandOverSteps / double(m_blockFrames) - 1e-9));
        if (step >= int(kHandOverSteps)) {
            step = 0;
            ++block;
        }
        if (block < length)
            at = boundaryFrame(block) + std::llround(double(step) * double(m_blockFrames) / kHandOverSteps);
    }
    if (!at) {
        // Nothing plays (or nothing more will): the new loops are the chains' loops from now on.
        for (auto it = rendered.cbegin(); it != rendered.cend(); ++it)
            commitRendered(it.key(), *it);
        return;
    }
    // Each chain hands over from its real-time shift to its new loop, read from that sixteenth on, and
    // plays it until the first block not queued yet, from which the new loop is queued. Chains of
    // loops still rendering go on shifting in real time. Outros not started yet simply get theirs.
    const int queuedFrom = std::max(m_lastScheduledBlock + 1, block + 1);
    const int64_t offset = *at - boundaryFrame(block);
    bool handing = false;
    for (auto it = rendered.cbegin(); it != rendered.cend(); ++it) {
        auto bundle = m_players.find(it.key());
        if (bundle == m_players.end())
            continue;
        if (it.key().isOutro) {
            if (!m_outrosScheduled.contains(it.key().trackId))
                commitRendered(it.key(), *it);
            continue;
        }
        bundle->handOver->handOverAt(*at, it->buffer, offset, boundaryFrame(queuedFrom));
        m_pendingBuffers.insert(it.key(), PendingLoop{*it, *at, queuedFrom});
        handing = true;
    }
    if (handing) {
        m_takeOverFrame = *at;
        m_newLoopsFrom = queuedFrom;
    }
}

void V3BlockSequencer::commitRendered(const PlayerKey &key, const Rendered &rendered)
{
    m_normalizedBuffers.insert(key, rendered.buffer);
    if (auto bundle = m_players.find(key); bundle != m_players.end()) {
        bundle->bufferShift = rendered.shift;
        applyBridgeShifts({key});
    }
}

void V3BlockSequencer::commitPendingBuffers(std::optional<int> upToBlock)
{
    QList<PlayerKey> keys;
    for (auto it = m_pendingBuffers.cbegin(); it != m_pendingBuffers.cend(); ++it)
        if (!upToBlock || it->queuedFrom <= *upToBlock)
            keys.append(it.key());
    for (const auto &key : keys)
        commitRendered(key, m_pendingBuffers.take(key).rendered);
    if (m_pendingBuffers.isEmpty())
        m_takeOverFrame.reset();
}

void V3BlockSequencer::applyBridgeShifts(const QList<PlayerKey> &keys)
{
    std::vector<std::pair<TimePitchNode *, double>> changes;
    for (const auto &key : keys) {
        const auto bundle = m_players.constFind(key);
        if (bundle == m_players.constEnd())
            continue;
        const double shift = bundle->stem == V3Stem::drums ? 0.0 : bundle->keyShift - bundle->bufferShift;
        if (shift != bundle->timePitch->pitchShift())
            changes.emplace_back(bundle->timePitch.get(), shift);
    }
    // Each new pitch builds its stretcher on the calling thread: all chains at once, on every core.
    if (changes.size() == 1)
        changes.front().first->setPitchShift(changes.front().second);
    else if (!changes.empty())
        QtConcurrent::blockingMap(changes, [](const std::pair<TimePitchNode *, double> &change) {
            change.first->setPitchShift(change.second);
        });
    updateParallelPull();
}

void V3BlockSequencer::updateParallelPull()
{
    // A real-time shift costs a chain many times its plain work: while any bridges, the chains
    // render side by side on helper threads, so a block of eight shifted tracks still fits its period.
    const bool shifting = std::any_of(m_players.cbegin(), m_players.cend(),
                                      [](const PlayerBundle &b) { return b.timePitch->pitchShift() != 0; });
    m_mixer->setParallel(shifting);
}

void V3BlockSequencer::releaseBridgeAfterHandOver()
{
    // Once a new loop has faded in, its chain's real-time shift is heard no more: it stops working
    // (the chain plays the old loop unheard to the block's end).
    if (m_pendingBuffers.isEmpty())
        return;
    const auto now = playersFrame();
    if (!now)
        return;
    bool released = false;
    for (auto it = m_pendingBuffers.begin(); it != m_pendingBuffers.end(); ++it) {
        if (it->bridgeReleased || *now < it->at + AudioGraph::HandOverNode::kFadeFrames + kHandOverMarginFrames)
            continue;
        it->bridgeReleased = released = true;
        if (auto bundle = m_players.find(it.key()); bundle != m_players.end())
            bundle->timePitch->setPitchShiftAtOnce(0);
    }
    if (released)
        updateParallelPull();
}

PCMBufferPtr V3BlockSequencer::bufferFor(const PlayerKey &key, int block) const
{
    if (m_tempoSwitch && block >= m_tempoSwitch->block)
        if (auto loop = m_tempoLoops.rendered.constFind(key); loop != m_tempoLoops.rendered.constEnd())
            return loop->buffer;
    if (auto pending = m_pendingBuffers.constFind(key);
        pending != m_pendingBuffers.constEnd() && block >= pending->queuedFrom)
        return pending->rendered.buffer;
    return m_normalizedBuffers.value(key);
}

int64_t V3BlockSequencer::boundaryFrame(int block) const
{
    if (m_tempoSwitch && block >= m_tempoSwitch->block)
        return m_tempoSwitch->frame + int64_t(block - m_tempoSwitch->block) * m_tempoSwitch->blockFrames;
    return int64_t(block - m_playFirstBlock) * m_blockFrames - m_playCutFrames;
}

void V3BlockSequencer::buildChain(const PlayerKey &key, const V3Track &t, const PCMBufferPtr &buffer)
{
    PlayerBundle bundle;
    bundle.player = std::make_shared<AudioGraph::BufferPlayer>();
    bundle.player->connectionFormat = buffer->channelCount();
    // A key change is bridged on held notes too: the finer engine holds their level. Its short
    // window costs half as much and holds them as well, but not a bass note's low partials.
    bundle.timePitch = std::make_shared<TimePitchNode>(
        bundle.player->output(), t.stem == V3Stem::bass ? AudioGraph::TimePitchUnit::Engine::FinerForPitch
                                                        : AudioGraph::TimePitchUnit::Engine::ShortFinerForPitch);
    bundle.handOver = std::make_shared<AudioGraph::HandOverNode>(bundle.timePitch->output(), bundle.player->playerNode);
    bundle.effects = std::make_shared<TrackEffectNode>(bundle.handOver);
    bundle.effects->setBpm(m_projectBPM);
    m_mixer->addInput(bundle.effects->output());
    bundle.trackId = t.id;
    bundle.sampleIndex = key.sampleIndex;
    bundle.strength = key.strength;
    bundle.stem = t.stem;
    bundle.volume = std::clamp(t.volume, 0.0, 1.0);
    bundle.keyShift = keyShift(t, key.sampleIndex);
    bundle.bufferShift = bundle.keyShift;
    bundle.isOutro = key.isOutro;
    bundle.player->playerNode->setVolume(0.0f);
    m_players.insert(key, bundle);
}

double V3BlockSequencer::keyShift(const V3Track &t, int sampleIndex) const
{
    if (t.stem == V3Stem::drums)
        return 0.0;
    std::optional<ScaleKey> sampleKey;
    if (sampleIndex >= 0 && sampleIndex < t.samples.size() && t.samples[sampleIndex].chordProgression)
        sampleKey = t.samples[sampleIndex].chordProgression->key;
    for (int i = 0; !sampleKey && i < t.samples.size(); ++i)
        if (t.samples[i].chordProgression)
            sampleKey = t.samples[i].chordProgression->key;
    if (!sampleKey)
        return 0.0;
    return double(KeyStepperHelper::sampleShift(*sampleKey, m_projectKeyBaseline, m_projectKeySemitoneOffset));
}

const PlayerBundle *V3BlockSequencer::bundle(const PlayerKey &key) const
{
    auto it = m_players.constFind(key);
    return it == m_players.constEnd() ? nullptr : &*it;
}

double V3BlockSequencer::blockSeconds() const
{
    return kBlockBeats * 60.0 / m_projectBPM;
}

int V3BlockSequencer::songLength() const
{
    if (!m_project.composition)
        return 0;
    qsizetype length = 0;
    for (const auto &entries : *m_project.composition)
        length = std::max(length, entries.size());
    return int(length);
}

std::optional<std::pair<int, double>> V3BlockSequencer::startBlockPosition() const
{
    const auto clock = m_timeCoordinator->snapshot();
    if (!clock.startBeat || clock.bpm <= 0)
        return std::nullopt;
    const double seconds = *clock.startBeat * 60.0 / clock.bpm;
    const double d = blockSeconds();
    const int block = int(seconds / d);
    return std::pair{block, (seconds - d * block) / d};
}

void V3BlockSequencer::scheduleBuffer(PlayerBundle &bundle, const PlayerKey &key, PCMBufferPtr buffer, int block,
                                      int generation, std::optional<AudioGraph::AudioTime> at, PCMBufferPtr fadeFrom)
{
    if (block >= 0)
        m_lastScheduledBlock = std::max(m_lastScheduledBlock, block);
    std::weak_ptr<CompletionMailbox> mailbox = m_mailbox;
    bundle.player->playerNode->schedule(
        std::move(buffer), at,
        [mailbox, key, block, generation](AudioGraph::CompletionReason reason) {
            // A loop dropped from the queue (stopped, or replaced by one at a new tempo) queues nothing.
            if (reason == AudioGraph::CompletionReason::Played)
                if (auto box = mailbox.lock())
                    box->post({key, block, generation});
        },
        std::move(fadeFrom));
}

void V3BlockSequencer::play()
{
    const auto startHost = m_timeCoordinator->startHostTime();
    const auto position = startBlockPosition();
    if (!startHost || !position) {
        qCCritical(lcV3BlockSequencer, "Cannot play: missing time coordinator data");
        return;
    }
    stop();
    m_isPlaying = true;
    const int g = ++m_playbackGeneration;
    m_currentBlockIndex = position->first;
    m_outrosScheduled.clear();

    // A take-over that was waiting for a boundary is not needed: the new loops play from the start.
    for (auto it = m_pendingBuffers.cbegin(); it != m_pendingBuffers.cend(); ++it)
        if (auto bundle = m_players.find(it.key()); bundle != m_players.end())
            bundle->handOver->cancel();
    if (!m_pendingBuffers.isEmpty())
        commitPendingBuffers();
    // The same for loops at a new tempo: they play from the start, unstretched.
    m_isPlaying = false;
    commitTempo();
    if (m_readyTempo)
        takeOverRenderedTempo(*std::exchange(m_readyTempo, std::nullopt));
    m_isPlaying = true;

    const int length = songLength();
    const int c = m_currentBlockIndex;
    m_playFirstBlock = c;
    m_playCutFrames =
        position->second > floatPrecisionThreshold ? int64_t(uint32_t(position->second * double(m_blockFrames))) : 0;
    m_lastScheduledBlock = c - 1;
    for (auto it = m_players.begin(); it != m_players.end(); ++it) {
        if (it->isOutro)
            continue;
        const PCMBufferPtr buffer = m_normalizedBuffers.value(it.key());
        if (!buffer)
            continue;
        if (c >= 0 && c < length) {
            PCMBufferPtr first = buffer;
            if (m_playCutFrames > 0)
                if (auto cut = buffer->slice(m_playCutFrames))
                    first = cut;
            scheduleBuffer(*it, it.key(), first, c, g);
        }
        if (c + 1 < length)
            scheduleBuffer(*it, it.key(), buffer, c + 1, g);
    }
    replanBlocks();
    // Outro chains run on the same timeline, silent until an outro is queued at its boundary.
    const auto at = AudioGraph::AudioTime::hostTime(*startHost);
    for (auto &bundle : m_players)
        bundle.player->playerNode->play(at);
    m_monitorGeneration = g;
    m_monitor.start();
    logPlayDrift();
}

void V3BlockSequencer::stop()
{
    m_isPlaying = false;
    m_monitor.stop();
    m_mailbox->clear();
    for (auto &bundle : m_players) {
        bundle.player->playerNode->stop();
        bundle.handOver->cancel();
    }
}

void V3BlockSequencer::reset()
{
    ++m_keyRenderGeneration;
    ++m_tempoRenderGeneration;
    m_isRenderingTempo = false;
    if (m_tempoSwitch && m_master)
        m_master->timePitch()->cancelPass();
    m_tempoSwitch.reset();
    m_tempoLoops = {};
    m_readyTempo.reset();
    m_keyAfterTempo = false;
    cancelKeyRender();
    m_pendingBuffers.clear();
    m_takeOverFrame.reset();
    m_normalizedBuffers.clear();
    m_players.clear();
    m_appliedEffects.clear();
    m_mailbox->clear();
}

void V3BlockSequencer::drainCompletions()
{
    for (;;) {
        for (const auto &event : m_mailbox->take())
            processCompletion(event);
        if (m_mailbox->finishDrainIfEmpty())
            return;
    }
}

void V3BlockSequencer::processCompletion(const CompletionEvent &event)
{
    if (!m_isPlaying || event.generation != m_playbackGeneration || event.key.isOutro)
        return;
    auto it = m_players.find(event.key);
    if (it == m_players.end())
        return;
    const int ahead = event.blockIndex + 2;
    if (ahead >= 0 && ahead < songLength())
        if (auto buffer = bufferFor(event.key, ahead)) {
            // The first loop at a new tempo starts where the one before ends, not in phase with it:
            // it fades in over that one's own continuation.
            PCMBufferPtr fadeFrom;
            if (m_tempoSwitch && ahead == m_tempoSwitch->block)
                if (auto before = bufferFor(event.key, ahead - 1); before != buffer)
                    fadeFrom = before;
            scheduleBuffer(*it, event.key, buffer, ahead, event.generation, std::nullopt, fadeFrom);
        }
    if (m_project.composition && m_project.composition->contains(event.key.trackId)
        && event.blockIndex == m_project.composition->value(event.key.trackId).size() - 1)
        scheduleOutro(event.key.trackId, event.generation);
}

void V3BlockSequencer::monitorTick()
{
    if (!m_isPlaying || m_playbackGeneration != m_monitorGeneration) {
        m_monitor.stop();
        return;
    }
    advanceBlockIfNeeded(m_monitorGeneration, false);
}

void V3BlockSequencer::advanceBlockIfNeeded(int generation, bool force)
{
    if (!m_isPlaying || (!force && generation != m_playbackGeneration))
        return;
    releaseBridgeAfterHandOver();
    commitTempoIfPassed();
    const auto seconds = m_timeCoordinator->currentTimeSeconds();
    if (!seconds)
        return;
    const int target = int((*seconds + blockTransitionLeadSeconds) / blockSeconds());
    if (m_currentBlockIndex >= target)
        return;
    m_currentBlockIndex = target;
    commitPendingBuffers(target); // hand-overs being played out: their new loops are queued
    replanBlocks(true);
    logBlockDrift(target);
    emit blockChanged(target);
    if (!force && hasEndedTrack(m_currentBlockIndex))
        scheduleOutrosForEndedTracks(generation);
}

bool V3BlockSequencer::hasEndedTrack(int block) const
{
    if (!m_project.composition)
        return false;
    for (const auto &entries : *m_project.composition)
        if (entries.size() <= block)
            return true;
    return false;
}

void V3BlockSequencer::scheduleOutrosForEndedTracks(int generation)
{
    for (auto it = m_project.composition->cbegin(); it != m_project.composition->cend(); ++it)
        if (it->size() <= m_currentBlockIndex && !m_outrosScheduled.contains(it.key()))
            scheduleOutro(it.key(), generation);
}

QList<PlayerKey> V3BlockSequencer::outroCandidates(const QString &trackId) const
{
    QList<PlayerKey> keys;
    for (auto it = m_players.cbegin(); it != m_players.cend(); ++it)
        if (it.key().isOutro && it.key().trackId == trackId)
            keys.append(it.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::optional<PlayerKey> V3BlockSequencer::outroKey(const QString &trackId) const
{
    const auto candidates = outroCandidates(trackId);
    if (candidates.isEmpty())
        return std::nullopt;
    const V3Track *t = track(trackId);
    if (!t || !m_project.composition || !m_project.composition->contains(trackId))
        return candidates.first();
    const auto entries = m_project.composition->value(trackId);
    auto last = std::find_if(entries.crbegin(), entries.crend(),
                             [](const V3CompositionEntry &e) { return e.strength != Strength::mute; });
    if (last == entries.crend())
        return candidates.first();
    const Strength s = effectiveStrength(last->strength, t->stem);
    for (const auto &key : candidates)
        if (key.sampleIndex == last->sampleIndex && key.strength == s)
            return key;
    for (const auto &key : candidates)
        if (key.strength == s)
            return key;
    return candidates.first();
}

void V3BlockSequencer::scheduleOutro(const QString &trackId, int generation)
{
    if (m_outrosScheduled.contains(trackId) || !m_outroEnabledStates.value(trackId, true))
        return;
    const auto key = outroKey(trackId);
    if (!key)
        return;
    auto it = m_players.find(*key);
    const int end = m_project.composition && m_project.composition->contains(trackId)
                        ? int(m_project.composition->value(trackId).size())
                        : m_currentBlockIndex;
    const int block = std::max(end, m_currentBlockIndex);
    const PCMBufferPtr buffer = bufferFor(*key, block);
    if (it == m_players.end() || !buffer)
        return;
    m_outrosScheduled.insert(trackId);
    // From the boundary where the track ends, or the next one when switched on later; one already
    // past starts at once.
    scheduleBuffer(*it, *key, buffer, -1, generation, AudioGraph::AudioTime::sampleTime(boundaryFrame(block)));
    it->player->playerNode->play();
    emit outroStarted(trackId);
}

void V3BlockSequencer::replanBlocks(bool atBoundary)
{
    if (!m_project.composition)
        return;
    const auto &composition = *m_project.composition;
    // A block change is planned ahead and heard from the block's first frame: each volume is set
    // for that frame (one the players have passed applies at their next render). A live edit is
    // heard at once, ramped.
    const int64_t boundary = boundaryFrame(m_currentBlockIndex);
    const bool timed = atBoundary && m_isPlaying && m_currentBlockIndex > m_playFirstBlock;
    for (auto it = m_players.begin(); it != m_players.end(); ++it) {
        const PlayerKey &key = it.key();
        PlayerBundle &bundle = *it;
        auto &player = *bundle.player->playerNode;
        auto setVolume = [&](float volume) {
            if (timed)
                player.setVolumeAt(volume, AudioGraph::AudioTime::sampleTime(boundary));
            else
                player.setVolume(volume);
        };
        if (composition.isEmpty() || !composition.contains(key.trackId)) {
            setVolume(0.0f);
            if (m_appliedEffects.remove(key) > 0)
                bundle.effects->resetEffects();
            continue;
        }
        const auto &entries = composition[key.trackId];
        const bool ended = m_currentBlockIndex >= entries.size();
        if (key.isOutro) {
            // An outro sounds through the track's effects, as in the export.
            const bool audible = ended && m_outroEnabledStates.value(key.trackId, true);
            if (audible)
                applyTrackEffects(key, bundle);
            setVolume(audible ? float(bundle.volume) : 0.0f);
            continue;
        }
        if (ended) {
            setVolume(0.0f);
            continue;
        }
        const auto &entry = entries[m_currentBlockIndex];
        if (entry.strength != Strength::mute && entry.sampleIndex == key.sampleIndex
            && effectiveStrength(entry.strength, bundle.stem) == key.strength) {
            applyTrackEffects(key, bundle);
            setVolume(float(bundle.volume));
        } else {
            setVolume(0.0f);
        }
    }
}

void V3BlockSequencer::applyTrackEffects(const PlayerKey &key, PlayerBundle &bundle)
{
    const V3Track *t = track(bundle.trackId);
    if (!t) {
        if (m_appliedEffects.remove(key) > 0)
            bundle.effects->resetEffects();
        return;
    }
    const EffectAmounts amounts = EffectCodec::values(t->effects.value_or(QList<V3TrackEffect>{}));
    if (auto it = m_appliedEffects.constFind(key); it != m_appliedEffects.constEnd() && it->keys() == amounts.keys()) {
        bool same = true;
        for (auto a = amounts.cbegin(); a != amounts.cend(); ++a)
            same = same && std::abs(it->value(a.key()) - a.value()) <= 0.001;
        if (same)
            return;
    }
    bundle.effects->resetEffects();
    TrackEffectApplier::apply(amounts, *bundle.effects);
    m_appliedEffects.insert(key, amounts);
}

void V3BlockSequencer::setBPM(double requested)
{
    const double t = std::max(requested, 1.0);
    if (t == m_projectBPM)
        return;
    m_timeCoordinator->setBPM(t);
    m_projectBPM = t;
    m_project.bpm = qint64(std::llround(t));
    for (auto &bundle : m_players)
        bundle.effects->setBpm(t);
    // Heard at once through the master stage; the loops render at the new tempo in the background
    // and take over from it at a block's first frame.
    startTempoRender();
    advanceBlockIfNeeded(m_playbackGeneration, true);
}

void V3BlockSequencer::sortForRendering(std::vector<PlayerKey> &keys, bool heardNowFirst) const
{
    const int now = m_currentBlockIndex, next = m_currentBlockIndex + 1;
    auto rank = [&](const PlayerKey &k) {
        if (heardNowFirst && isAudibleIn(k, now))
            return 0;
        return isAudibleIn(k, next) ? 1 : isAudibleIn(k, now) ? 2 : k.isOutro ? 4 : 3;
    };
    std::stable_sort(keys.begin(), keys.end(), [&](const auto &a, const auto &b) { return rank(a) < rank(b); });
}

std::shared_ptr<const AudioGraph::PlayerNode> V3BlockSequencer::timelinePlayer() const
{
    for (const auto &bundle : m_players)
        if (!bundle.isOutro)
            return bundle.player->playerNode;
    return nullptr;
}

QHash<PlayerKey, V3BlockSequencer::BufferSource> V3BlockSequencer::tempoSources() const
{
    // Drums and fills play the tempo version nearest the new tempo; a loop whose file is not here
    // keeps the one it played.
    QHash<PlayerKey, BufferSource> sources;
    for (const auto &file : resolvedRegularFiles()) {
        if (!m_players.contains(file.key))
            continue;
        if (m_filePaths.contains(file.path))
            sources.insert(file.key, BufferSource{m_filePaths.value(file.path).toLocalFile(), double(file.sourceBPM)});
        else if (m_bufferSources.contains(file.key))
            sources.insert(file.key, m_bufferSources.value(file.key));
    }
    for (auto it = m_bufferSources.cbegin(); it != m_bufferSources.cend(); ++it)
        if (it.key().isOutro && m_players.contains(it.key()))
            sources.insert(it.key(), *it);
    return sources;
}

void V3BlockSequencer::startTempoRender()
{
    const int generation = ++m_tempoRenderGeneration;
    m_isRenderingTempo = false;
    m_readyTempo.reset();
    // The loops queued last are at this tempo already: nothing to render.
    if (m_projectBPM == (m_tempoSwitch ? m_tempoSwitch->bpm : m_normalizationBPM) || m_players.isEmpty())
        return;
    if (m_isRenderingKey) {
        // Its loops would come at the old tempo: the key renders once the tempo's loops have taken
        // over, bridged by the real-time shift until then (groups handed over already stay).
        cancelKeyRender();
        m_keyAfterTempo = true;
    }
    m_isRenderingTempo = true;
    m_tempoRender.emplace(renderTempo(QPointer<V3BlockSequencer>(this), generation));
}

QCoro::Task<> V3BlockSequencer::renderTempo(QPointer<V3BlockSequencer> self, int generation)
{
    auto current = [&] { return self && self->m_tempoRenderGeneration == generation; };
    if (const QStringList missing = self->missingAudioPaths();
        !missing.isEmpty() && self->m_source.fetchSampleAudioFile) {
        QHash<QString, QUrl> fetched;
        try {
            fetched = co_await self->m_source.fetchSampleAudioFile(missing);
        } catch (const std::exception &error) {
            qCWarning(lcV3BlockSequencer, "Tempo versions not fetched: %s", error.what());
        }
        if (!current())
            co_return;
        for (auto it = fetched.cbegin(); it != fetched.cend(); ++it)
            if (!self->m_filePaths.contains(it.key()))
                self->m_filePaths.insert(it.key(), it.value());
    }
    TempoLoops loops;
    loops.bpm = self->m_projectBPM;
    loops.sources = self->tempoSources();
    const QList<PlayerKey> sourceKeys = loops.sources.keys();
    std::vector<PlayerKey> keys(sourceKeys.begin(), sourceKeys.end());
    self->sortForRendering(keys);
    // Each loop in the key its chain plays it in at the switch (a key change since renders after).
    std::vector<std::pair<PlayerKey, QCoro::Task<NormalizedBufferCache::Buffer>>> jobs;
    std::vector<double> shifts;
    for (const PlayerKey &key : keys) {
        const PlayerBundle &bundle = *self->m_players.constFind(key);
        const auto pending = self->m_pendingBuffers.constFind(key);
        const double shift =
            pending != self->m_pendingBuffers.constEnd() ? pending->rendered.shift : bundle.bufferShift;
        if (shift != bundle.keyShift)
            self->m_keyAfterTempo = true;
        const BufferSource &source = loops.sources[key];
        shifts.push_back(shift);
        jobs.emplace_back(key, NormalizedBufferCache::shared().normalizedAsync(source.localFile, source.sourceBPM,
                                                                               loops.bpm, kBlockBeats, shift));
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        try {
            // Awaited in a statement of its own: with the await inside the aggregate's braces, GCC 12
            // left the buffer freed while still held.
            auto buffer = co_await std::move(jobs[i].second);
            loops.rendered.insert(jobs[i].first, Rendered{buffer, shifts[i]});
        } catch (const std::exception &error) {
            qCCritical(lcV3BlockSequencer, "Failed to render %s at the new tempo: %s",
                       qPrintable(jobs[i].first.description()), error.what());
        }
    }
    if (!current())
        co_return;
    self->m_isRenderingTempo = false;
    self->takeOverRenderedTempo(std::move(loops));
}

void V3BlockSequencer::takeOverRenderedTempo(TempoLoops loops)
{
    if (m_tempoSwitch) {
        // Another change's loops are queued: these follow once those have taken over.
        m_readyTempo = std::move(loops);
        return;
    }
    int64_t blockFrames = 0;
    for (const auto &r : loops.rendered)
        if (r.buffer) {
            blockFrames = r.buffer->frameLength();
            break;
        }
    if (blockFrames <= 0)
        return;
    // The first block far enough ahead for the render thread to see the change before it gets
    // there, replacing the blocks queued from it on.
    int block = std::max(m_lastScheduledBlock + 1, m_currentBlockIndex + 1);
    if (const auto now = m_isPlaying ? playersFrame() : std::nullopt; now && m_blockFrames > 0)
        block = std::min(block, blockAtFrame(*now + kHandOverMarginFrames) + 1);
    // A key change's loops queued from a later block are at the old tempo, and would be committed
    // over these: these (rendered in their key) take over from that block at the earliest.
    for (const PendingLoop &pending : std::as_const(m_pendingBuffers))
        block = std::max(block, pending.queuedFrom);
    const int queuedUntil = m_lastScheduledBlock;
    const auto timeline = timelinePlayer();
    if (m_isPlaying && (block >= songLength() || !timeline)) {
        // No block is queued after this one: the master stage plays the song out, and the next
        // Play starts with these loops.
        m_readyTempo = std::move(loops);
        return;
    }
    m_tempoLoops = std::move(loops);
    m_tempoSwitch = TempoSwitch{m_tempoLoops.bpm, block, boundaryFrame(block), blockFrames};
    if (!m_isPlaying) {
        // Nothing plays: the new loops are the chains' loops from now on.
        commitTempo();
        return;
    }
    // The blocks from the switch's on are queued with the new loops; the master stage stops
    // stretching at its first frame.
    if (block <= queuedUntil) {
        m_lastScheduledBlock = block - 1;
        for (auto it = m_players.begin(); it != m_players.end(); ++it) {
            if (it->isOutro)
                continue;
            it->player->playerNode->dropPending();
            for (int b = block; b <= queuedUntil && b < songLength(); ++b) {
                const PCMBufferPtr buffer = bufferFor(it.key(), b);
                if (!buffer)
                    continue;
                PCMBufferPtr fadeFrom;
                if (b == block)
                    if (auto before = bufferFor(it.key(), b - 1); before != buffer)
                        fadeFrom = before;
                scheduleBuffer(*it, it.key(), buffer, b, m_playbackGeneration, std::nullopt, fadeFrom);
            }
        }
    }
    if (m_master)
        m_master->timePitch()->passFrom(timeline, m_tempoSwitch->frame);
}

void V3BlockSequencer::commitTempoIfPassed()
{
    if (!m_tempoSwitch)
        return;
    const auto now = playersFrame();
    if (!now || *now < m_tempoSwitch->frame || (m_master && !m_master->timePitch()->hasPassed()))
        return;
    commitTempo();
}

void V3BlockSequencer::commitTempo()
{
    if (!m_tempoSwitch)
        return;
    const TempoSwitch change = *std::exchange(m_tempoSwitch, std::nullopt);
    // From the switch on, the grid is the new loops': blocks count from its block and frame.
    if (m_isPlaying) {
        m_playFirstBlock = change.block;
        m_playCutFrames = -change.frame;
    }
    m_blockFrames = change.blockFrames;
    m_normalizationBPM = change.bpm;
    QList<PlayerKey> keys;
    for (auto it = m_tempoLoops.rendered.cbegin(); it != m_tempoLoops.rendered.cend(); ++it) {
        m_normalizedBuffers.insert(it.key(), it->buffer);
        if (auto bundle = m_players.find(it.key()); bundle != m_players.end())
            bundle->bufferShift = it->shift;
        keys.append(it.key());
    }
    for (auto it = m_tempoLoops.sources.cbegin(); it != m_tempoLoops.sources.cend(); ++it)
        m_bufferSources.insert(it.key(), *it);
    m_tempoLoops = {};
    if (m_master) {
        // Nothing plays from a switch not reached: the stage need not wait for it.
        if (!m_master->timePitch()->hasPassed())
            m_master->timePitch()->cancelPass();
        m_master->configure(0, m_projectBPM, m_normalizationBPM);
    }
    applyBridgeShifts(keys);
    if (m_readyTempo)
        takeOverRenderedTempo(*std::exchange(m_readyTempo, std::nullopt));
    if (!m_tempoSwitch && !m_isRenderingTempo && std::exchange(m_keyAfterTempo, false))
        startKeyRender();
}

void V3BlockSequencer::updateKey(const ScaleKey &key, int semitoneOffset)
{
    if (m_project.key == key && m_projectKeySemitoneOffset == semitoneOffset)
        return;
    m_project.key = key;
    m_projectKeySemitoneOffset = semitoneOffset;
    for (auto it = m_players.begin(); it != m_players.end(); ++it) {
        const V3Track *t = track(it.key().trackId);
        if (!t)
            continue;
        it->keyShift = keyShift(*t, it.key().sampleIndex);
    }
    // Heard at once through each chain's real-time shift; the loops in the new key render on every
    // core, those of the coming blocks first, and take over at the first sixteenth after they are
    // ready. A later change supersedes this one.
    if (!m_pendingBuffers.isEmpty()) {
        // Loops of the change before are taking over, or about to: a hand-over under way ends
        // where its loop agrees with the chain's shift, which takes the new pitch at once (it is
        // not heard until then); one not begun yet is dropped, and the shift splices in as usual.
        // Those queued already are the chains' loops, shifted in real time from them.
        const auto now = playersFrame();
        for (auto it = m_pendingBuffers.cbegin(); it != m_pendingBuffers.cend(); ++it) {
            auto bundle = m_players.find(it.key());
            if (bundle == m_players.end())
                continue;
            if (!now || *now + AudioGraph::kMaxFrames >= it->at) {
                const double shift = bundle->stem == V3Stem::drums ? 0.0 : bundle->keyShift - bundle->bufferShift;
                bundle->timePitch->timePitch()->setPitchAtOnce(float(std::clamp(100.0 * shift, -2400.0, 2400.0)));
            }
            bundle->handOver->handBack();
        }
        m_pendingBuffers.clear();
        m_takeOverFrame.reset();
    }
    applyBridgeShifts(m_players.keys());
    cancelKeyRender();
    if (m_isRenderingTempo || m_tempoSwitch) {
        // Loops rendered now would be at the tempo on its way out: the key renders once the new
        // tempo's loops have taken over, the real-time shift bridging until then.
        m_keyAfterTempo = true;
        return;
    }
    startKeyRender();
}

void V3BlockSequencer::startKeyRender()
{
    cancelKeyRender();
    const int generation = m_keyRenderGeneration;
    std::vector<PlayerKey> changed;
    for (auto it = m_players.cbegin(); it != m_players.cend(); ++it)
        if (it->keyShift != it->bufferShift && m_bufferSources.contains(it.key()))
            changed.push_back(it.key());
    // The chains heard now take over at the next sixteenth once theirs are ready: they render first, and
    // ahead of the machine's other work where it may; the others yield to them.
    sortForRendering(changed, true);
    // Each chain takes over as soon as its own loop is ready (a render may finish at once).
    m_keyRenders.clear();
    m_isRenderingKey = !changed.empty();
    for (const auto &k : changed)
        m_keyRendering.insert(k);
    for (const auto &k : changed) {
        const BufferSource &source = *m_bufferSources.constFind(k);
        const auto urgency = isAudibleIn(k, m_currentBlockIndex) ? NormalizedBufferCache::Urgency::heardNow
                                                                 : NormalizedBufferCache::Urgency::afterHeardNow;
        m_keyRenders.push_back(renderKeyLoop(
            QPointer<V3BlockSequencer>(this), generation, k,
            NormalizedBufferCache::shared().normalizedAsync(source.localFile, source.sourceBPM, m_normalizationBPM,
                                                            kBlockBeats, m_players.value(k).keyShift, urgency)));
    }
}

bool V3BlockSequencer::isAudibleIn(const PlayerKey &key, int block) const
{
    if (!m_project.composition || !m_project.composition->contains(key.trackId))
        return false;
    const auto &entries = (*m_project.composition)[key.trackId];
    if (key.isOutro)
        return block >= entries.size();
    if (block < 0 || block >= entries.size())
        return false;
    const auto &entry = entries[block];
    const auto b = m_players.constFind(key);
    return entry.strength != Strength::mute && entry.sampleIndex == key.sampleIndex && b != m_players.constEnd()
           && effectiveStrength(entry.strength, b->stem) == key.strength;
}

void V3BlockSequencer::setTrackVolumes(const QHash<QString, double> &volumes)
{
    if (volumes.isEmpty())
        return;
    for (auto v = volumes.cbegin(); v != volumes.cend(); ++v) {
        const double clamped = std::clamp(v.value(), 0.0, 1.0);
        for (auto &bundle : m_players)
            if (bundle.trackId == v.key())
                bundle.volume = clamped;
    }
    replanBlocks();
}

void V3BlockSequencer::setOutroEnabledStates(const QHash<QString, bool> &states)
{
    if (states.isEmpty())
        return;
    for (auto s = states.cbegin(); s != states.cend(); ++s)
        m_outroEnabledStates.insert(s.key(), s.value());
    replanBlocks();
}

void V3BlockSequencer::updateProject(const V3Project &project)
{
    m_project = project;
    replanBlocks();
}

void V3BlockSequencer::logPlayDrift() const
{
    const PlayerBundle *any = nullptr;
    for (const auto &bundle : m_players)
        if (!bundle.isOutro) {
            any = &bundle;
            break;
        }
    if (!any || !m_engine)
        return;
    const long bufferRate = m_normalizedBuffers.isEmpty() ? 0 : long(AudioGraph::kSampleRate);
    qCInfo(lcV3BlockSequencer, "[drift] play: graphRate=%ldHz deviceRate=%ldHz bufferRate=%ldHz",
           long(AudioGraph::kSampleRate), long(m_engine->deviceSampleRate()), bufferRate);
}

void V3BlockSequencer::logBlockDrift(int block) const
{
    const auto clock = m_timeCoordinator->currentTimeSeconds();
    if (!clock)
        return;
    std::vector<double> positions;
    std::map<QString, std::pair<QString, double>> perTrack; // track id -> (lowest key text, position)
    for (auto it = m_players.cbegin(); it != m_players.cend(); ++it) {
        if (it->isOutro || !it->player->playerNode->isPlaying())
            continue;
        const auto stamp = it->player->playerNode->lastRenderTime();
        if (stamp.playerFrame < 0)
            continue;
        const double position = double(stamp.playerFrame) / AudioGraph::kSampleRate;
        positions.push_back(position);
        const QString text = it.key().description();
        auto found = perTrack.find(it->trackId);
        if (found == perTrack.end() || text < found->second.first)
            perTrack[it->trackId] = {text, position};
    }
    if (positions.size() < 2)
        return;
    const auto [low, high] = std::minmax_element(positions.begin(), positions.end());
    std::vector<std::pair<QString, double>> list;
    for (const auto &[id, entry] : perTrack)
        list.push_back(entry);
    std::sort(list.begin(), list.end());
    QStringList parts;
    for (const auto &[text, position] : list)
        parts.append(QStringLiteral("%1=%2").arg(text).arg(position, 0, 'f', 4));
    qCInfo(lcV3BlockSequencer, "[drift] block=%ld wallClock=%ss players=%ld spreadMs=%s %s", long(block),
           qPrintable(QString::number(*clock, 'f', 4)), long(positions.size()),
           qPrintable(QString::number((*high - *low) * 1000.0, 'f', 2)), qPrintable(parts.join(QLatin1Char(' '))));
}

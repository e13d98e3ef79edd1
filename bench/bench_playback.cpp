// Load time and render-callback cost while playing, on an offline engine pulled in 512-frame
// blocks (11.6 ms each) paced to real time as a device asks for them, for three projects: 5 tracks
// of stretched sine loops (no key shift, no effects), the export benchmark's project (stretched,
// key-shifted, with effects), and a realistic one: eight tracks, every one key-shifted and
// stretched, two effects each. In one run the key changes at 6 s, in another the tempo at 12 s. Per phase
// (before the key change, while the real-time shift bridges it, while some chains' loops have taken
// over, after all took over and after they are queued, the last two beside the same spans of a run
// without the change, as later blocks run more effect chains than the first; the same for the tempo
// change, bridged by the master stage): the share of one core (wall time of the render callback),
// the blocks over the period and the longest block (bridging also with the chains pulled one by
// one, without the helper threads); how long after the key change the new key is heard (the output
// leaves the old key's), the first chains' loops take over (each chain's once its own are
// rendered), all are rendered, and the last take over; the same delays for the tempo change, and whether the master stage still stretches at the end; and one loop's render
// alone, which bounds the take-over; when the chains heard at the change take over, and whether those of
// the next block are ready by its start; the machine's load and the files decoded again for the change. First, one chain's real-time shift per
// engine: its cost and how a held tone's level holds (`bench_playback engines` prints only that).
// The render callback asks for real-time priority as a device's does (`normal`: it stays at normal
// priority, as where the system grants none); `eight`: only the eight-track project.
#include "BenchProject.h"

#include "AudioGraph/AudioFileWriter.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/CompletionDispatcher.h"
#include "AudioGraph/PlayerNode.h"
#include "AudioGraph/RealTime.h"
#include "AudioGraph/TimePitchUnit.h"
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "Core/Audio/NormalizedBufferCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

class RenderClock final : public AudioGraph::HostClock {
public:
    int64_t nowNs() const override { return m_now.load(); }
    void sleepUntilNs(int64_t deadline) override { m_now.store(deadline); }
    std::atomic<int64_t> m_now{0};
};

void writeSineLoop(const QString &path, double hz, double seconds)
{
    const auto frames = int64_t(seconds * AudioGraph::kSampleRate);
    AudioGraph::PCMBuffer buffer(2, frames);
    for (int64_t f = 0; f < frames; ++f)
        buffer.channel(0)[f] = buffer.channel(1)[f] =
            0.2f * float(std::sin(2 * M_PI * hz * double(f) / AudioGraph::kSampleRate));
    buffer.setFrameLength(frames);
    auto writer = AudioGraph::makeWavWriter(path.toStdString());
    writer->write(buffer);
    writer->finish();
}

// 5 tracks x 8 blocks of sine loops made at 100 BPM, played at 120: no key, no effects.
BenchProject::Fixture sineProject(const QString &folder)
{
    const qint64 sourceBpm = 100;
    BenchProject::Fixture fixture;
    V3Project &project = fixture.project;
    project.bpm = 120;
    const QList<V3Stem> stems{V3Stem::drums, V3Stem::bass, V3Stem::chords, V3Stem::melody, V3Stem::melody};
    V3Composition composition;
    for (int t = 0; t < 5; ++t) {
        V3Track track;
        track.id = QString("t%1").arg(t);
        track.stem = stems[t];
        track.volume = 0.7;
        V3Sample sample;
        sample.originalBpm = sourceBpm;
        for (const char *strength : {"low", "high"}) {
            const QString name = QString("t%1_%2.wav").arg(t).arg(strength);
            writeSineLoop(QDir(folder).filePath(name), 200.0 + 100 * t + (strength[0] == 'h' ? 50 : 0),
                          16 * 60.0 / double(sourceBpm));
            fixture.files.insert(name, QUrl::fromLocalFile(QDir(folder).filePath(name)));
            sample.paths.append(name);
        }
        const QString outro = QString("t%1_outro.wav").arg(t);
        writeSineLoop(QDir(folder).filePath(outro), 150.0 + 100 * t, 2.0);
        fixture.files.insert(outro, QUrl::fromLocalFile(QDir(folder).filePath(outro)));
        sample.outroPath = outro;
        track.samples = {sample};
        QList<V3CompositionEntry> entries;
        for (int b = 0; b < 8; ++b) {
            V3CompositionEntry e;
            e.strength = (b + t) % 3 == 0
                             ? V3CompositionEntry::Strength::mute
                             : (b % 2 ? V3CompositionEntry::Strength::high : V3CompositionEntry::Strength::low);
            entries.append(e);
        }
        composition.insert(track.id, entries);
        project.trackData.tracks.append(track);
    }
    project.composition = composition;
    return fixture;
}

// Eight tracks (melody, chords, bass) in keys away from the project's, made at 100 and 110 BPM,
// two effects each: every chain shifted and stretched.
BenchProject::Fixture shiftedProject(const QString &folder)
{
    using S = V3CompositionEntry::Strength;
    BenchProject::Fixture fixture;
    V3Project &project = fixture.project;
    project.name = QStringLiteral("Shifted Song");
    project.bpm = BenchProject::kProjectBpm;
    project.key = ScaleKey::dMajor;
    const QList<V3Stem> stems{V3Stem::melody, V3Stem::chords, V3Stem::bass,   V3Stem::melody,
                              V3Stem::chords, V3Stem::bass,   V3Stem::melody, V3Stem::chords};
    const QList<ScaleKey::Named> keys{ScaleKey::cMajor, ScaleKey::aMinor, ScaleKey::eMinor, ScaleKey::gMajor};
    const QList<QList<V3TrackEffect>> effects{
        {V3TrackEffect::make("reverb", 0.35), V3TrackEffect::make("delay", 0.25)},
        {V3TrackEffect::make("chorus", 0.4), V3TrackEffect::make("high_cut", 0.2)},
        {V3TrackEffect::make("phaser", 0.3), V3TrackEffect::make("low_cut", 0.1)},
        {V3TrackEffect::make("flanger", 0.3), V3TrackEffect::make("reverb", 0.2)},
    };
    V3Composition composition;
    for (int t = 0; t < stems.size(); ++t) {
        V3Track track;
        track.id = QStringLiteral("track-%1").arg(t + 1);
        track.stem = stems[t];
        track.stemName = rawValue(stems[t]);
        track.volume = 0.6;
        track.effects = effects[t % effects.size()];
        V3Sample sample;
        sample.id = QStringLiteral("s%1").arg(t);
        sample.originalBpm = t % 2 ? 110 : 100;
        V3ChordProgression chords;
        chords.key = keys[t % keys.size()];
        sample.chordProgression = chords;
        for (int strength = 0; strength < 2; ++strength) {
            const QString name = QStringLiteral("shifted%1_%2.wav").arg(t).arg(strength);
            BenchProject::writeWav(QDir(folder).filePath(name),
                                   BenchProject::makeLoop(stems[t], double(sample.originalBpm),
                                                          t - 4 + (strength ? 12 : 0), t + strength));
            fixture.files.insert(name, QUrl::fromLocalFile(QDir(folder).filePath(name)));
            sample.paths.append(name);
        }
        track.samples = {sample};
        QList<V3CompositionEntry> entries;
        for (int b = 0; b < 8; ++b)
            entries.append(BenchProject::entry(b % 2 ? S::high : S::low, 0));
        composition.insert(track.id, entries);
        project.trackData.tracks.append(track);
    }
    project.composition = composition;
    return fixture;
}

struct Run {
    std::unique_ptr<AudioPlayerServiceLive> player;
    std::shared_ptr<RenderClock> clock = std::make_shared<RenderClock>();
    std::vector<float> output; // left channel, from play on
    std::vector<double> blockUs;
    std::vector<double> blockCpuUs; // the render thread's own time in it: less than blockUs when preempted
};

std::unique_ptr<AudioPlayerServiceLive> makePlayer(const BenchProject::Fixture &fixture,
                                                   const std::shared_ptr<RenderClock> &clock)
{
    QHash<QString, QUrl> files;
    for (auto it = fixture.files.cbegin(); it != fixture.files.cend(); ++it)
        files.insert(it.key(), it.value());
    PlaybackAudioSource source{
        [files](V3Project) -> QCoro::Task<QHash<QString, QUrl>> { co_return files; },
        [](QStringList) -> QCoro::Task<QHash<QString, QUrl>> { co_return {}; },
    };
    AudioPlayerServiceLive::Options options;
    options.engine.device = AudioGraph::DeviceKind::Null;
    options.engine.clock = clock;
    options.manualRendering = true;
    return std::make_unique<AudioPlayerServiceLive>(source, options);
}

// The machine's load over the last minute: the other processes the renders share the cores with.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1.0;
}

// Whether a chain is heard in a block of the song.
bool isHeardIn(const V3Project &project, const PlayerKey &key, int block)
{
    using S = V3CompositionEntry::Strength;
    if (key.isOutro || !project.composition || !project.composition->contains(key.trackId))
        return false;
    const auto &entries = (*project.composition)[key.trackId];
    if (block < 0 || block >= entries.size())
        return false;
    const auto &entry = entries[block];
    const V3Track *track = nullptr;
    for (const auto &t : project.trackData.tracks)
        if (t.id == key.trackId)
            track = &t;
    const S strength = entry.strength == S::special && track && !isFill(track->stem) ? S::high : entry.strength;
    return entry.strength != S::mute && entry.sampleIndex == key.sampleIndex && strength == key.strength;
}

constexpr int kBlock = 512;
constexpr double kChangeAt = 6.0, kLongest = 40.0;
// The tempo changes in the second block: from there on both strengths' chains run their effects
// (in the first only those heard so far), so the share before it is the one to compare with after.
constexpr double kTempoChangeAt = 12.0;
constexpr double kLead = 0.35; // the clock's lead from play to the song's first frame

double threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Plays at most `seconds` in 512-frame blocks; paced, each block waits for its period as a device
// would ask for it. `at(seconds)` runs before the block that starts there; false ends the run.
void play(Run &run, double seconds, bool paced, const std::function<bool(double)> &at)
{
    AudioGraph::PCMBuffer chunk(2, AudioGraph::kMaxFrames);
    const auto period = std::chrono::nanoseconds(std::llround(kBlock / AudioGraph::kSampleRate * 1e9));
    const auto start = std::chrono::steady_clock::now();
    QElapsedTimer timer;
    for (int64_t done = 0; done < int64_t(seconds * AudioGraph::kSampleRate); done += kBlock) {
        if (!at(double(done) / AudioGraph::kSampleRate))
            break;
        timer.restart();
        const double cpuBefore = threadCpuUs();
        run.player->engine().renderOffline(kBlock, chunk);
        run.blockUs.push_back(double(timer.nsecsElapsed()) / 1e3);
        run.blockCpuUs.push_back(threadCpuUs() - cpuBefore);
        run.output.insert(run.output.end(), chunk.channel(0), chunk.channel(0) + kBlock);
        run.clock->m_now.store(
            std::llround(double(run.player->engine().sampleTime()) * AudioGraph::kNanosecondsPerFrame));
        // Offline the pulls outrun the completion thread; let it catch up so every block is queued.
        AudioGraph::CompletionDispatcher::shared().flush();
        QCoreApplication::processEvents();
        if (auto *s = run.player->sequencer())
            s->advanceBlockIfNeeded(s->playbackGeneration(), false);
        if (paced)
            std::this_thread::sleep_until(start + period * int64_t(run.blockUs.size()));
    }
}

struct Phase {
    double share = 0; // of one core
    long over = 0;    // blocks over the period
    double maxUs = 0;
};

Phase phase(const Run &run, double from, double to)
{
    const double periodUs = kBlock / AudioGraph::kSampleRate * 1e6;
    Phase p;
    double total = 0;
    const auto first = size_t(from * AudioGraph::kSampleRate / kBlock),
               last = size_t(to * AudioGraph::kSampleRate / kBlock);
    for (size_t i = first; i < std::min(last, run.blockUs.size()); ++i) {
        total += run.blockUs[i];
        p.over += run.blockUs[i] > periodUs ? 1 : 0;
        p.maxUs = std::max(p.maxUs, run.blockUs[i]);
    }
    p.share = 100.0 * total / (double(std::min(last, run.blockUs.size()) - first) * periodUs);
    return p;
}

Run startRun(const BenchProject::Fixture &fixture)
{
    Run run;
    run.player = makePlayer(fixture, run.clock);
    QCoro::waitFor(run.player->load(fixture.project, false));
    run.player->play(0, false);
    return run;
}

void printPhase(const char *what, const Phase &p)
{
    std::printf("  %-26s %6.2f %% / %ld / %.0f us\n", what, p.share, p.over, p.maxUs);
}

// A tempo change at 12 s, in a run of its own: the master stage stretches the whole mix until the
// loops rendered at the new tempo take over at a block's first frame; the run ends 4 s after.
void tempoChange(const char *name, const BenchProject::Fixture &fixture)
{
    Run tempo = startRun(fixture);
    auto *tempoSequencer = tempo.player->sequencer();
    const double oldBpm = double(fixture.project.bpm), newBpm = oldBpm + 6;
    double tempoReadyAt = -1, tempoTakeoverAt = -1;
    double tempoAt = -1;       // when asked for
    bool tempoChanged = false; // and passed on to the sequencer (after the block it was asked before)
    play(tempo, kLongest, true, [&](double t) {
        if (tempoChanged && tempoReadyAt < 0 && !tempoSequencer->isRenderingTempo()) {
            tempoReadyAt = t;
            // The block's first frame on the grid continued from the change.
            if (const auto block = tempoSequencer->tempoTakeoverBlock())
                tempoTakeoverAt = tempoAt + (16.0 * *block - (tempoAt - kLead) * oldBpm / 60.0) * 60.0 / newBpm;
        }
        tempoChanged = tempoAt >= 0;
        if (std::abs(t - kTempoChangeAt) < 0.5 * kBlock / AudioGraph::kSampleRate) {
            tempoAt = t;
            tempo.player->setBPM(qint64(newBpm));
        }
        return !(tempoReadyAt > 0 && t > std::max(tempoTakeoverAt, tempoReadyAt) + 4.0);
    });
    const bool tempoStretches = tempo.player->masterTimePitch().timePitch()->isStretching();
    tempo.player->stop();
    const double tempoEnd = double(tempo.output.size()) / AudioGraph::kSampleRate;
    const double tempoBridgeEnd = tempoTakeoverAt > 0 ? tempoTakeoverAt : tempoEnd;

    std::printf("%s: a tempo change, share of a core / blocks over the period / longest block:\n", name);
    printPhase("before a tempo change", phase(tempo, kTempoChangeAt - 3.0, kTempoChangeAt));
    printPhase("bridging the new tempo", phase(tempo, kTempoChangeAt, tempoBridgeEnd));
    if (tempoTakeoverAt > 0)
        printPhase("after its loops took over", phase(tempo, tempoBridgeEnd + 0.5, tempoEnd));
    // Where the blocks over the period fell, from the change on (the first ten).
    const double periodUs = kBlock / AudioGraph::kSampleRate * 1e6;
    int listed = 0;
    for (size_t i = size_t(kTempoChangeAt * AudioGraph::kSampleRate / kBlock); i < tempo.blockUs.size() && listed < 10;
         ++i)
        if (tempo.blockUs[i] > periodUs) {
            std::printf("%s %.3f s: %.0f us (%.0f us on the thread)", listed++ ? "," : "  over the period at",
                        double(i) * kBlock / AudioGraph::kSampleRate, tempo.blockUs[i], tempo.blockCpuUs[i]);
        }
    if (listed)
        std::printf("\n");
    long overOnThread = 0;
    for (size_t i = size_t(kTempoChangeAt * AudioGraph::kSampleRate / kBlock);
         i < tempo.blockCpuUs.size() && double(i) * kBlock / AudioGraph::kSampleRate < tempoBridgeEnd; ++i)
        overOnThread += tempo.blockCpuUs[i] > periodUs ? 1 : 0;
    std::printf("  bridging, blocks over the period on the render thread's own time: %ld\n", overOnThread);
    auto sinceTempo = [&](double t) {
        return t < 0 ? QStringLiteral("never") : QStringLiteral("%1 s").arg(t - kTempoChangeAt, 0, 'f', 2);
    };
    std::printf("  tempo change at %.0f s (%.0f to %.0f BPM): loops rendered after %s; take-over after %s; the master "
                "stage %s at the end\n",
                kTempoChangeAt, oldBpm, newBpm, qPrintable(sinceTempo(tempoReadyAt)),
                qPrintable(sinceTempo(tempoTakeoverAt)), tempoStretches ? "still stretching" : "off");
}

void measure(const char *name, const BenchProject::Fixture &fixture)
{
    {
        Run run;
        run.player = makePlayer(fixture, run.clock);
        const qint64 normalisedBefore = NormalizedBufferCache::shared().normalizationCount();
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(run.player->load(fixture.project, false));
        const double coldMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        QCoro::waitFor(run.player->load(fixture.project, false));
        const double warmMs = double(timer.nsecsElapsed()) / 1e6;
        std::printf("%s: load, %zu chains: %.1f ms (normalising %lld loops), %.1f ms again from the cache\n", name,
                    size_t(run.player->sequencer()->playerKeys().size()), coldMs,
                    static_cast<long long>(NormalizedBufferCache::shared().normalizationCount() - normalisedBefore),
                    warmMs);
    }

    // A key change at 6 s: the real-time shift bridges until the rendered loops take over, in
    // groups as they are ready; the run ends 4 s after the last group's loops are queued.
    const double keyLoad = loadAverage();
    Run key = startRun(fixture);
    const int64_t decodesBefore = NormalizedBufferCache::shared().decodeCount();
    auto *sequencer = key.player->sequencer();
    double keyChangeMs = 0, readyAt = -1, firstTakeoverAt = -1, takeoverAt = -1, queuedAt = -1;
    int firstGroup = 0, rendering = 0;
    QHash<PlayerKey, double> chainTakeover; // each chain's, from the players' frame
    const double blockSeconds = 16 * 60.0 / double(fixture.project.bpm);
    play(key, kLongest, true, [&](double t) {
        if (std::abs(t - kChangeAt) < 0.5 * kBlock / AudioGraph::kSampleRate) {
            QElapsedTimer timer;
            timer.start();
            key.player->setKey(ScaleKey::eMajor, 2); // a tone up: every shifted loop renders again
            keyChangeMs = double(timer.nsecsElapsed()) / 1e6;
            for (const auto &k : sequencer->playerKeys())
                rendering += sequencer->isRenderingKey(k) ? 1 : 0;
        }
        if (t > kChangeAt)
            for (const auto &k : sequencer->playerKeys())
                if (const auto frame = sequencer->keyTakeoverFrame(k); frame && !chainTakeover.contains(k))
                    chainTakeover.insert(k, double(*frame) / AudioGraph::kSampleRate + kLead);
        if (t > kChangeAt && firstTakeoverAt < 0)
            if (const auto frame = sequencer->keyTakeoverFrame()) {
                firstTakeoverAt = double(*frame) / AudioGraph::kSampleRate + kLead;
                for (const auto &k : sequencer->playerKeys())
                    firstGroup += sequencer->keyTakeoverFrame(k) == frame ? 1 : 0;
            }
        if (t > kChangeAt && readyAt < 0 && !sequencer->isRenderingKey()) {
            readyAt = t;
            if (const auto frame = sequencer->keyTakeoverFrame()) {
                takeoverAt = double(*frame) / AudioGraph::kSampleRate + kLead;
                queuedAt = kLead + sequencer->keyQueuedFromBlock() * blockSeconds;
            }
        }
        return !(readyAt > 0 && t > std::max({takeoverAt, queuedAt, readyAt}) + 4.0);
    });
    key.player->stop();
    const int64_t keyDecodes = NormalizedBufferCache::shared().decodeCount() - decodesBefore;

    // The song without the change, paced alike: to hear when the new key arrives, and what the
    // same spans cost unchanged (later blocks run more effect chains than the first).
    Run reference = startRun(fixture);
    play(reference, double(key.output.size()) / AudioGraph::kSampleRate, true, [](double) { return true; });

    // The new key is heard from the first 10 ms where the output leaves the old key's.
    double heardAt = -1;
    for (auto at = size_t(kChangeAt * AudioGraph::kSampleRate); at + 441 < reference.output.size(); at += 441) {
        double difference = 0, level = 0;
        for (size_t i = at; i < at + 441; ++i) {
            difference += double(key.output[i] - reference.output[i]) * (key.output[i] - reference.output[i]);
            level += double(reference.output[i]) * reference.output[i];
        }
        if (level > 0 && difference > 0.25 * level) {
            heardAt = double(at) / AudioGraph::kSampleRate;
            break;
        }
    }
    const double keyEnd = double(key.output.size()) / AudioGraph::kSampleRate;
    const double bridgeEnd = takeoverAt > 0 ? takeoverAt : keyEnd;

    // The same bridge (to another key, so its loops are not in the cache) with the chains pulled one
    // by one on the render thread: what the helper threads save.
    Run serial = startRun(fixture);
    double serialTakeoverAt = -1;
    play(serial, kLongest, true, [&](double t) {
        auto *s = serial.player->sequencer();
        if (std::abs(t - kChangeAt) < 0.5 * kBlock / AudioGraph::kSampleRate) {
            serial.player->setKey(ScaleKey::fMajor, 3);
            s->mixer()->setParallel(false);
        }
        if (t > kChangeAt && serialTakeoverAt < 0 && !s->isRenderingKey())
            serialTakeoverAt =
                s->keyTakeoverFrame() ? double(*s->keyTakeoverFrame()) / AudioGraph::kSampleRate + kLead : t;
        return serialTakeoverAt < 0 || t < serialTakeoverAt;
    });
    serial.player->stop();

    const double periodUs = kBlock / AudioGraph::kSampleRate * 1e6;
    std::printf("%s: paced render callback, %d-frame blocks (period %.0f us), share of a core / blocks over the period "
                "/ longest block:\n",
                name, kBlock, periodUs);
    const double firstEnd = firstTakeoverAt > 0 ? firstTakeoverAt : keyEnd;
    printPhase("before the key change", phase(key, 2.0, kChangeAt));
    printPhase("bridging the new key", phase(key, kChangeAt, firstEnd));
    printPhase("  the same, one by one",
               phase(serial, kChangeAt, std::min(firstEnd, double(serial.output.size()) / AudioGraph::kSampleRate)));
    if (takeoverAt > firstEnd + 0.01)
        printPhase("some groups taken over", phase(key, firstEnd, bridgeEnd));
    if (takeoverAt > 0) {
        const double queuedEnd = std::max(queuedAt, bridgeEnd + 0.5);
        printPhase("after the take-over", phase(key, bridgeEnd + 0.5, queuedEnd));
        printPhase("  the same span unchanged", phase(reference, bridgeEnd + 0.5, queuedEnd));
        printPhase("after the loops queued", phase(key, queuedEnd + 0.5, keyEnd));
        printPhase("  the same span unchanged", phase(reference, queuedEnd + 0.5, keyEnd));
    }
    auto since = [&](double t) {
        return t < 0 ? QStringLiteral("never") : QStringLiteral("%1 s").arg(t - kChangeAt, 0, 'f', 2);
    };
    std::printf("  machine load (1 min) at the start of the key run: %.1f; files decoded for the change: %lld\n",
                keyLoad, static_cast<long long>(keyDecodes));
    std::printf("  key change at %.0f s: %.1f ms on the calling thread; new key heard after %s; loops rendered after "
                "%s; first take-over after %s (%d of %d chains); take-over after %s\n",
                kChangeAt, keyChangeMs, qPrintable(since(heardAt)), qPrintable(since(readyAt)),
                qPrintable(since(firstTakeoverAt)), firstGroup, rendering, qPrintable(since(takeoverAt)));
    {
        // What is heard: the chains of the change's block take over within it; those of the next
        // block play their rendered loops from its start if they are ready by then.
        const int changeBlock = int((kChangeAt - kLead) / blockSeconds);
        const double nextStart = kLead + (changeBlock + 1) * blockSeconds;
        double heardTakeover = -1, nextReady = -1;
        int heardCount = 0, heardTaken = 0, nextCount = 0;
        for (const auto &k : sequencer->playerKeys()) {
            const bool heard = isHeardIn(fixture.project, k, changeBlock),
                       next = !heard && isHeardIn(fixture.project, k, changeBlock + 1);
            if (!heard && !next)
                continue;
            const bool rerendered = chainTakeover.contains(k);
            if (heard) {
                ++heardCount;
                if (rerendered) {
                    ++heardTaken;
                    heardTakeover = std::max(heardTakeover, chainTakeover.value(k));
                }
            } else if (rerendered) {
                ++nextCount;
                nextReady = std::max(nextReady, chainTakeover.value(k));
            }
        }
        std::printf("  the %d chains heard at the change: %d took over, the last after %s; the %d of the next block: "
                    "the last ready after %s (%s its start)\n",
                    heardCount, heardTaken, qPrintable(since(heardTakeover)), nextCount, qPrintable(since(nextReady)),
                    nextReady >= 0 && nextReady <= nextStart ? "before" : "after");
    }
    tempoChange(name, fixture);

    // What bounds the take-over: one loop's render alone, on an otherwise idle pool.
    const V3Track &first = fixture.project.trackData.tracks.first();
    if (!first.samples.isEmpty() && !first.samples.first().paths.isEmpty()) {
        const V3Sample &sample = first.samples.first();
        QElapsedTimer timer;
        timer.start();
        // On the pool, as the player's renders run (this thread may be at real-time priority).
        QCoro::waitFor(NormalizedBufferCache::shared().normalizedAsync(
            fixture.files.value(sample.paths.first()).toLocalFile(), double(sample.originalBpm),
            double(fixture.project.bpm), 16.0, 0.5)); // a shift no run asked for: rendered afresh
        std::printf("  one loop rendered alone: %.2f s\n", double(timer.nsecsElapsed()) / 1e9);
    }
}

// One chain's real-time shift (+2 semitones) per engine, unpaced in 512-frame blocks: the share of a
// core it takes, and how far a held 220 Hz tone's level (over four periods) strays from its mean.
void bridgeEngines()
{
    using Engine = AudioGraph::TimePitchUnit::Engine;
    std::printf("a key change's real-time shift, one chain (+2 semitones, 512-frame blocks, unpaced):\n");
    for (const auto &[engine, name] : {std::pair{Engine::Faster, "faster"}, std::pair{Engine::FinerForPitch, "finer"},
                                       std::pair{Engine::ShortFinerForPitch, "finer, short window"}}) {
        constexpr double seconds = 10.0;
        auto tone = std::make_shared<AudioGraph::PCMBuffer>(2, int64_t(seconds * AudioGraph::kSampleRate));
        for (int64_t f = 0; f < tone->frameCapacity(); ++f)
            tone->channel(0)[f] = tone->channel(1)[f] = 0.3f * float(std::sin(2 * M_PI * 220.0 * double(f) / 44100.0));
        tone->setFrameLength(tone->frameCapacity());
        auto player = std::make_shared<AudioGraph::PlayerNode>();
        player->schedule(tone);
        player->play();
        auto unit = std::make_shared<AudioGraph::TimePitchUnit>(player, 1.0f, 200.0f, 8.0f, engine);
        AudioGraph::Engine graph;
        graph.setOutput(unit);
        graph.enableManualRenderingMode();
        graph.start();
        AudioGraph::PCMBuffer chunk(2, AudioGraph::kMaxFrames);
        std::vector<float> out;
        QElapsedTimer timer;
        double ns = 0;
        const int blocks = int((seconds - 1.0) * AudioGraph::kSampleRate / kBlock);
        for (int b = 0; b < blocks; ++b) {
            timer.restart();
            graph.renderOffline(kBlock, chunk);
            ns += double(timer.nsecsElapsed());
            out.insert(out.end(), chunk.channel(0), chunk.channel(0) + kBlock);
        }
        // RMS over four periods of the shifted tone (247 Hz), every 2.5 ms past the first second.
        constexpr size_t window = 714;
        std::vector<double> levels;
        for (size_t at = 44100; at + window < out.size(); at += 110) {
            double e = 0;
            for (size_t i = at; i < at + window; ++i)
                e += double(out[i]) * out[i];
            levels.push_back(std::sqrt(e / double(window)));
        }
        double mean = 0;
        for (double l : levels)
            mean += l;
        mean /= double(levels.size());
        const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
        std::printf("  %-22s %5.2f %% of a core; held tone %.2f ... %.2f of its mean level\n", name,
                    100.0 * ns / (double(blocks) * kBlock / AudioGraph::kSampleRate * 1e9), *low / mean, *high / mean);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    // The render callback asks for real-time priority, as a device's does (and the background
    // renders then run at normal priority); `normal` keeps it at normal priority, as where the
    // system grants none.
    const bool normal = app.arguments().contains(QStringLiteral("normal"));
    if (!normal)
        AudioGraph::RealTime::noteCallback(AudioGraph::RealTime::raiseThisThread());
    std::printf("render callback at %s priority\n",
                AudioGraph::RealTime::callbackIsRealTime() ? "real-time" : "normal");
    bridgeEngines();
    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("engines")))
        return 0; // only the engines' table
    if (argc > 1 && QByteArray(argv[1]) == "tempo") {
        // Only the tempo change, in the eight-track project.
        QTemporaryDir folder;
        tempoChange("eight shifted tracks, two effects each", shiftedProject(folder.path()));
        return 0;
    }
    QTemporaryDir sineFolder, exportFolder;
    if (!arguments.contains(QStringLiteral("eight"))) { // `eight`: only the eight-track project
        measure("sine loops", sineProject(sineFolder.path()));
        measure("key-shifted, effects", BenchProject::makeFixture(exportFolder.path(), 24));
    }
    QTemporaryDir shiftedFolder;
    measure("eight shifted tracks, two effects each", shiftedProject(shiftedFolder.path()));
    return 0;
}

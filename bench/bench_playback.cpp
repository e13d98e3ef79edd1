// Load time and render-callback cost while playing, on an offline engine pulled in 512-frame
// blocks (11.6 ms each), for three projects: 5 tracks of stretched sine loops (no key shift, no
// effects), the export benchmark's project (stretched, key-shifted, with effects), and a realistic
// one: eight tracks, every one key-shifted and stretched, two effects each. Per block: the first
// block after play, the block after the key change, the 99th percentile and the maximum against
// the block period, and how many blocks ran over it; over the whole run: the share of one core.
// At 10 s the key changes (the time that takes on the calling thread is printed), at 15 s the tempo.
#include "BenchProject.h"

#include "AudioGraph/AudioFileWriter.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/CompletionDispatcher.h"
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "Core/Audio/NormalizedBufferCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

void measure(const char *name, const BenchProject::Fixture &fixture)
{
    QHash<QString, QUrl> files;
    for (auto it = fixture.files.cbegin(); it != fixture.files.cend(); ++it)
        files.insert(it.key(), it.value());
    PlaybackAudioSource source{
        [files](V3Project) -> QCoro::Task<QHash<QString, QUrl>> { co_return files; },
        [](QStringList) -> QCoro::Task<QHash<QString, QUrl>> { co_return {}; },
    };
    auto clock = std::make_shared<RenderClock>();
    AudioPlayerServiceLive::Options options;
    options.engine.device = AudioGraph::DeviceKind::Null;
    options.engine.clock = clock;
    options.manualRendering = true;
    AudioPlayerServiceLive player(source, options);

    const qint64 normalisedBefore = NormalizedBufferCache::shared().normalizationCount();
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(player.load(fixture.project, false));
    const double coldMs = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    QCoro::waitFor(player.load(fixture.project, false));
    const double warmMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%s: load, %zu chains: %.1f ms (normalising %lld loops), %.1f ms again from the cache\n", name,
                size_t(player.sequencer()->playerKeys().size()), coldMs,
                static_cast<long long>(NormalizedBufferCache::shared().normalizationCount() - normalisedBefore),
                warmMs);

    player.play(0, false);
    AudioGraph::PCMBuffer chunk(2, AudioGraph::kMaxFrames);
    const int block = 512;
    const double seconds = 20.0;
    const double periodUs = block / AudioGraph::kSampleRate * 1e6;
    std::vector<double> blockUs;
    double keyChangeMs = 0;
    constexpr size_t keyChangeBlock = 861;
    for (int64_t done = 0; done < int64_t(seconds * AudioGraph::kSampleRate); done += block) {
        if (blockUs.size() == keyChangeBlock) { // at 10 s the key moves up a tone: every shifted loop renders again
            timer.restart();
            player.setKey(ScaleKey::eMajor, 2);
            keyChangeMs = double(timer.nsecsElapsed()) / 1e6;
        }
        if (blockUs.size() == 1292) // at 15 s the tempo moves
            player.setBPM(126);
        timer.restart();
        player.engine().renderOffline(block, chunk);
        blockUs.push_back(double(timer.nsecsElapsed()) / 1e3);
        clock->m_now.store(std::llround(double(player.engine().sampleTime()) * AudioGraph::kNanosecondsPerFrame));
        // Offline the pulls outrun the completion thread; let it catch up so every block is queued.
        AudioGraph::CompletionDispatcher::shared().flush();
        QCoreApplication::processEvents();
        if (auto *s = player.sequencer())
            s->advanceBlockIfNeeded(s->playbackGeneration(), false);
    }
    double total = 0;
    for (double us : blockUs)
        total += us;
    const long over = long(std::count_if(blockUs.begin(), blockUs.end(), [&](double us) { return us > periodUs; }));
    const double first = blockUs.front();
    std::vector<double> sorted = blockUs;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted[size_t(double(sorted.size() - 1) * 0.99)];
    const double worst = sorted.back();
    const auto worstAt = std::max_element(blockUs.begin(), blockUs.end()) - blockUs.begin();
    std::printf(
        "%s: render callback, %zu blocks of %d frames (period %.0f us): first %.0f us, after the key change %.0f us, "
        "p99 %.0f us, max %.0f us (block %ld), %ld over the period; %.2f%% of a core; a key change at 10 s took %.1f "
        "ms "
        "on the calling thread\n",
        name, blockUs.size(), block, periodUs, first, blockUs[keyChangeBlock], p99, worst, long(worstAt), over,
        100.0 * total / (seconds * 1e6), keyChangeMs);
    player.stop();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    QTemporaryDir sineFolder, exportFolder;
    measure("sine loops", sineProject(sineFolder.path()));
    measure("key-shifted, effects", BenchProject::makeFixture(exportFolder.path(), 24));
    QTemporaryDir shiftedFolder;
    measure("eight shifted tracks, two effects each", shiftedProject(shiftedFolder.path()));
    return 0;
}

// Load time of a 5-track, 8-block project (normalisation included) and the render callback's share
// of real time while it plays, on an offline engine.
#include "AudioGraph/AudioFileWriter.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/CompletionDispatcher.h"
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "Core/Audio/NormalizedBufferCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

class RenderClock final : public AudioGraph::HostClock {
public:
    int64_t nowNs() const override { return m_now.load(); }
    void sleepUntilNs(int64_t deadline) override { m_now.store(deadline); }
    std::atomic<int64_t> m_now{0};
};

void writeLoop(const QString &path, double hz, double seconds)
{
    const auto frames = int64_t(seconds * AudioGraph::kSampleRate);
    AudioGraph::PCMBuffer buffer(2, frames);
    for (int64_t f = 0; f < frames; ++f)
        buffer.channel(0)[f] = buffer.channel(1)[f] = 0.2f * float(std::sin(2 * M_PI * hz * double(f) / AudioGraph::kSampleRate));
    buffer.setFrameLength(frames);
    auto writer = AudioGraph::makeWavWriter(path.toStdString());
    writer->write(buffer);
    writer->finish();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const qint64 sourceBpm = 100, projectBpm = 120;   // every loop is stretched
    V3Project project;
    project.bpm = projectBpm;
    QHash<QString, QUrl> files;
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
            writeLoop(dir.filePath(name), 200.0 + 100 * t + (strength[0] == 'h' ? 50 : 0), 16 * 60.0 / double(sourceBpm));
            files.insert(name, QUrl::fromLocalFile(dir.filePath(name)));
            sample.paths.append(name);
        }
        const QString outro = QString("t%1_outro.wav").arg(t);
        writeLoop(dir.filePath(outro), 150.0 + 100 * t, 2.0);
        files.insert(outro, QUrl::fromLocalFile(dir.filePath(outro)));
        sample.outroPath = outro;
        track.samples = {sample};
        QList<V3CompositionEntry> entries;
        for (int b = 0; b < 8; ++b) {
            V3CompositionEntry e;
            e.strength = (b + t) % 3 == 0 ? V3CompositionEntry::Strength::mute
                                          : (b % 2 ? V3CompositionEntry::Strength::high : V3CompositionEntry::Strength::low);
            entries.append(e);
        }
        composition.insert(track.id, entries);
        project.trackData.tracks.append(track);
    }
    project.composition = composition;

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

    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(player.load(project, false));
    const double coldMs = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    QCoro::waitFor(player.load(project, false));
    const double warmMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("load 5 tracks x 8 blocks, %zu chains: %.1f ms (normalising %lld loops), %.1f ms again from the cache\n",
                size_t(player.sequencer()->playerKeys().size()), coldMs,
                static_cast<long long>(NormalizedBufferCache::shared().normalizationCount()), warmMs);

    player.play(0);
    AudioGraph::PCMBuffer chunk(2, AudioGraph::kMaxFrames);
    const int block = 512;
    const double seconds = 20.0;
    int64_t renderNs = 0;
    for (int64_t done = 0; done < int64_t(seconds * AudioGraph::kSampleRate); done += block) {
        timer.restart();
        player.engine().renderOffline(block, chunk);
        renderNs += timer.nsecsElapsed();
        clock->m_now.store(std::llround(double(player.engine().sampleTime()) * AudioGraph::kNanosecondsPerFrame));
        // Offline the pulls outrun the completion thread; let it catch up so every block is queued.
        AudioGraph::CompletionDispatcher::shared().flush();
        QCoreApplication::processEvents();
        if (auto *s = player.sequencer())
            s->advanceBlockIfNeeded(s->playbackGeneration(), false);
    }
    std::printf("render callback while playing (%d-frame blocks): %.2f%% of real time (%.1f us per block of %.1f us)\n",
                block, 100.0 * double(renderNs) / (seconds * 1e9),
                double(renderNs) / 1e3 / (seconds * AudioGraph::kSampleRate / block), block / AudioGraph::kSampleRate * 1e6);
    return 0;
}

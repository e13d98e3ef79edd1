// Cost of an audio cache hit and of saving a 40-block, 8-track project to the
// local store (first insert, then the in-place update of a changed copy).

#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/CoreData/LocalStore.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Times three things in one process and prints averages: repeated fetches of one file already in
// the audio cache, saves of a made-up project, and reads that turn the stored row back into a
// project. main sets the order: the cache file is written before the first fetch, and the first
// save comes before the updates and reads, which look the project up by the same id. Files on disk
// sit in one temporary directory.
V3Project project(int tracks, int blocks)
{
    V3Project p;
    p.name = "Benchmark";
    p.bpm = 120;
    p.composition = V3Composition{};
    p.compositionForExtension = V3Composition{};
    for (int t = 0; t < tracks; ++t) {
        V3Track track;
        track.id = QStringLiteral("track-%1").arg(t);
        track.stem = V3Stem::drums;
        track.stemName = "Drums";
        for (int s = 0; s < 4; ++s) {
            V3Sample sample;
            sample.id = QStringLiteral("%1-%2").arg(t).arg(s);
            sample.name = sample.stemName = sample.packId = sample.packName = sample.chordId = "x";
            sample.instrumentId = sample.instrumentName = sample.phraseId = "x";
            sample.paths = {"https://h/a_120_dr_h1_001.wav", "https://h/a_120_dr_h2_001.wav"};
            sample.genres = {{"funk", "Funk"}};
            track.samples.append(sample);
        }
        track.effects = QList<V3TrackEffect>{V3TrackEffect::make("reverb", 0.4)};
        QList<V3CompositionEntry> list;
        for (int b = 0; b < blocks; ++b) {
            V3CompositionEntry e;
            // The casts cycle through three strengths, and b % 4 stays within the four samples
            // added above: block 7 gets strength 1 and sample 3.
            e.strength = V3CompositionEntry::Strength(b % 3);
            e.sampleIndex = b % 4;
            list.append(e);
        }
        p.trackData.tracks.append(track);
        p.composition->insert(track.id, list);
        p.compositionForExtension->insert(track.id, list);
    }
    return p;
}

QCoro::Task<double> cacheHits(TrackAudioFileFetcher &fetcher, QUrl url, int rounds)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        co_await fetcher.fetchAudioFile(url);
    // Mean time per round in microseconds: 4,000,000 ns over 2000 rounds gives 2.0.
    co_return double(timer.nsecsElapsed()) / rounds / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;

    TrackAudioFileFetcher fetcher(dir.filePath("Melvaron.AudioCache"));
    const QUrl url("https://cdn.example/sample_120_dr_h1_001.wav");
    // Written at the path the fetcher itself derives from the URL, so the fetches find it there.
    // The content is filler, not audio.
    QFile cached(fetcher.cacheFilePath(url));
    cached.open(QIODevice::WriteOnly);
    cached.write(QByteArray(512 * 1024, 'a'));
    cached.close();
    const int rounds = 2000;
    double perHit = 0;
    bool done = false;
    QEventLoop loop;
    // The coroutine reaches its captures through this closure object, so the closure must stay in
    // a named variable that outlives the coroutine.
    auto run = [&]() -> QCoro::Task<> {
        perHit = co_await cacheHits(fetcher, url, rounds);
        done = true;
        loop.quit();
    };
    auto task = run();
    // A quit() issued before exec() has no effect, so entering the loop after the task has
    // finished would wait forever.
    if (!done) // hits may all complete at once
        loop.exec();
    std::printf("audio cache hit: %.1f us per fetch (%d fetches)\n", perHit, rounds);

    LocalStore store(dir.filePath("bench.sqlite"));
    V3Project p = project(8, 40);
    QElapsedTimer timer;
    timer.start();
    store.saveProject(p);
    std::printf("store insert, 8 tracks x 40 blocks: %.2f ms\n", timer.nsecsElapsed() / 1e6);
    const int saves = 50;
    timer.restart();
    for (int i = 0; i < saves; ++i) {
        // The tempo differs in each round, so no save repeats the one before it: round 45 stores
        // 145 BPM and mutes block 5 of the first track in the map.
        p.bpm = 100 + i;
        p.composition->first()[i % 40].strength = V3CompositionEntry::Strength::mute;
        store.saveProject(p);
    }
    std::printf("store update, 8 tracks x 40 blocks: %.2f ms per save (%d saves)\n", timer.nsecsElapsed() / 1e6 / saves,
                saves);
    timer.restart();
    for (int i = 0; i < saves; ++i)
        store.fetchProjectEntity(p.id)->toV3Project();
    std::printf("store read back: %.2f ms per project\n", timer.nsecsElapsed() / 1e6 / saves);
    return 0;
}

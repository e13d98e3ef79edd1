// The live output against a private sound server (a virtual 48 kHz output, ALSA routed to it, its
// monitor recorded): play-to-sound over 20 plays after the device idled, then a 3-minute song
// through the project player: underruns, silent gaps heard, and the callback thread's share of a
// core. Arguments: [latency seconds] [song seconds] [busy threads beside it].
#include "../tests/LiveAudio/SoundServer.h"
#include "BenchProject.h"

#include "AudioGraph/Engine.h"
#include "AudioGraph/PCMBuffer.h"
#include "AudioGraph/PlayerNode.h"
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "Core/Audio/AudioSessionCoordinator.h"
#include "Core/Audio/DeviceIdler.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Keeps the event loop turning while it waits, so queued events and timers are still delivered.
// The short sleep keeps the wait itself from filling a core, which would disturb the figures. It
// can overrun by a few milliseconds; zero or a negative time returns at once.
void waitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// CPU seconds of one thread of this process (user + system).
double threadCpuSeconds(int tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses and may itself hold spaces or a closing one, so
    // fields are counted from the last ")". A stat file that can't be read leaves the text empty
    // and gives 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // The text now begins at field 3, the state; user time is field 14 and system time field 15,
    // both in clock ticks. At 100 ticks a second, 250 ticks are 2.5 s.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::shared_ptr<AudioGraph::PCMBuffer> tone(double seconds)
{
    const auto frames = int64_t(seconds * AudioGraph::kSampleRate);
    auto buffer = std::make_shared<AudioGraph::PCMBuffer>(2, frames);
    for (int64_t f = 0; f < frames; ++f)
        buffer->channel(0)[f] = buffer->channel(1)[f] =
            0.3f * float(std::sin(2.0 * M_PI * 440.0 * double(f) / AudioGraph::kSampleRate));
    buffer->setFrameLength(frames);
    return buffer;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double latency = argc > 1 ? std::atof(argv[1]) : AudioGraph::kDefaultOutputLatency;
    const double songSeconds = argc > 2 ? std::atof(argv[2]) : 180.0;
    const int busyThreads = argc > 3 ? std::atoi(argv[3]) : 0;

    // Declared before the engine and the player, so it is destroyed after both.
    LiveAudio::SoundServer server;
    if (const QString failure = server.start(); !failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    if (const QString failure = server.startRecording(); !failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    AudioSessionCoordinator::shared().activateSession();
    std::atomic<bool> quit{false};
    // Both early returns come before this, while no thread runs. A return added further down must
    // set the flag and join first, as destroying a joinable std::thread ends the process.
    std::vector<std::thread> busy;
    for (int i = 0; i < busyThreads; ++i)
        busy.emplace_back([&quit] {
            // Volatile, so the additions can't be optimised away and the thread really loads a
            // core.
            volatile double x = 0;
            while (!quit.load(std::memory_order_relaxed))
                x = x + 1.0;
        });
    std::printf("asked latency %.1f ms, %d busy threads beside the player\n", latency * 1000, busyThreads);

    {
        // Play-to-sound: the idled device starts again and a player starts at once.
        AudioGraph::Engine::Options options;
        options.outputLatencySeconds = latency;
        AudioGraph::Engine engine(options);
        auto player = std::make_shared<AudioGraph::PlayerNode>();
        engine.setOutput(player);
        DeviceIdler idler(engine);
        engine.start();
        const auto buffer = tone(1.0);
        std::vector<double> ms;
        // One play first, not counted: the recorder's own start can drop frames, which skews its
        // timeline for the first measurement.
        for (int attempt = -1; attempt < 20; ++attempt) {
            player->stop();
            idler.idle();
            waitMs(1500);
            // Taken before the wake, so the device's restart counts in the delay. The delay is
            // measured in recorded frames, not by the timer, which only sets the 5 s limit: 4410
            // frames at 44.1 kHz are 100 ms.
            const int64_t from = server.recordedFrames();
            QElapsedTimer timer;
            timer.start();
            idler.wake();
            player->schedule(buffer);
            player->play();
            int64_t heard = -1;
            while (heard < 0 && timer.elapsed() < 5000) {
                waitMs(2);
                heard = LiveAudio::firstSound(server.recorded(), from);
            }
            // Frames recorded since the play, less nothing for the recorder's own delay (an upper bound).
            if (attempt >= 0)
                ms.push_back(heard < 0 ? 5000.0 : double(heard - from) * 1000.0 / AudioGraph::kSampleRate);
        }
        // Sorted in a copy, so the single delays still print in the order they were played.
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        // With 20 plays this is index 10, the upper of the two middle values.
        std::printf("play-to-sound over %zu plays: median %.0f ms, max %.0f ms (each:", ms.size(),
                    sorted[sorted.size() / 2], sorted.back());
        for (double v : ms)
            std::printf(" %.0f", v);
        std::printf(")\nopened latency %.1f ms, callback at real-time priority: %s, %llu underruns over the 20 plays\n",
                    engine.deviceStatus().latencySeconds * 1000, engine.deviceStatus().realTimePriority ? "yes" : "no",
                    static_cast<unsigned long long>(engine.deviceStatus().underruns));
        player->stop();
        engine.stop();
    }

    {
        // A song through the project player.
        QTemporaryDir folder;
        // A block is 16 beats, 960 / BPM seconds. At 120 BPM that is 8 s, so 180 s would need 22.5
        // blocks, rounded up to 23 so the song doesn't end early.
        const int blocks = std::max(1, int(std::ceil(songSeconds / (960.0 / double(BenchProject::kProjectBpm)))));
        BenchProject::Fixture fixture = BenchProject::makeFixture(folder.path(), blocks);
        const PlaybackAudioSource source = BenchProject::fixtureSource(fixture);
        AudioPlayerServiceLive::Options options;
        options.engine.outputLatencySeconds = latency;
        AudioPlayerServiceLive player(source, options);
        QCoro::waitFor(player.load(fixture.project, false));
        const int64_t from = server.recordedFrames();
        player.play(0.0);
        waitMs(1000);
        // Read after a second of playing; the start stays out of the CPU share, and its underruns
        // are reported apart.
        const int tid = player.engine().deviceStatus().callbackThread;
        const uint64_t startUnderruns = player.engine().deviceStatus().underruns;
        const double cpuBefore = threadCpuSeconds(tid);
        QElapsedTimer timer;
        timer.start();
        // With the second already waited, this ends half a second before the asked length: for 180
        // s it waits 178.5 s. The song must be longer than 1.5 s for a span to measure.
        waitMs(int(songSeconds * 1000) - 1500);
        const double cpu = threadCpuSeconds(tid) - cpuBefore;
        const double wall = double(timer.nsecsElapsed()) / 1e9;
        // Copied before the stop, so the stop can't add to the underruns.
        const AudioGraph::DeviceStatus status = player.engine().deviceStatus();
        player.stop();
        const std::vector<float> &x = server.recorded();
        const int64_t first = LiveAudio::firstSound(x, from);
        int gaps = 0;
        int64_t longest = 0, run = 0;
        // Ends 2 s short of the asked length, counted from the first sound, so the song's end
        // isn't taken for a gap. If nothing was heard the loop doesn't run, and both figures stay
        // zero.
        for (int64_t i = std::max<int64_t>(first, 0);
             first >= 0 && i < std::min<int64_t>(int64_t(x.size()), first + int64_t((songSeconds - 2) * 44100)); ++i) {
            if (std::abs(x[size_t(i)]) < 1e-4f) {
                ++run;
            } else {
                // A gap counts once, when sound returns after more than 441 quiet samples (10 ms),
                // so a waveform's zero crossings don't count. A silence still open at the end adds
                // no gap but does show in the longest.
                if (run > 441)
                    ++gaps;
                run = 0;
            }
            longest = std::max(longest, run);
        }
        std::printf("song of %.0f s (%d blocks, %zu tracks): %llu underruns in its first second, %llu after, %d silent "
                    "gaps over 10 ms heard (longest %.1f ms), "
                    "callback thread %.2f %% of a core, real-time priority: %s\n",
                    songSeconds, blocks, size_t(fixture.project.trackData.tracks.size()),
                    static_cast<unsigned long long>(startUnderruns),
                    static_cast<unsigned long long>(status.underruns - startUnderruns), gaps,
                    double(longest) * 1000.0 / 44100.0, 100.0 * cpu / wall, status.realTimePriority ? "yes" : "no");
    }
    // Must come before the joins, as the busy threads leave their loops only on this flag.
    quit.store(true);
    for (auto &t : busy)
        t.join();
    return 0;
}

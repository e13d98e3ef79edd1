/*
 * Tests the audio graph from single nodes up to a running engine. Most tests build a small graph,
 * pull it in manual rendering mode and compare the captured samples with known input, which makes
 * them independent of time; the others let the null device pull the graph on its own thread, on
 * the real clock or on one that jumps. Whatever that thread or the completion thread reports is
 * collected through atomics or under a mutex, and is waited for before it is judged. A graph is
 * set up in a fixed order: output first, then manual mode where it is used, then start.
 */
#include "AudioTestSupport.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/BufferPlayer.h"
#include "AudioGraph/CompletionDispatcher.h"
#include "AudioGraph/Device.h"
#include "AudioGraph/DryWetMixer.h"
#include "AudioGraph/EffectStage.h"
#include "AudioGraph/Fader.h"
#include "AudioGraph/HandOverNode.h"
#include "AudioGraph/LockFree.h"
#include "AudioGraph/Mixer.h"
#include "AudioGraph/OfflineRender.h"
#include "AudioGraph/AudioError.h"
#include "AudioGraph/PlayerNode.h"
#include "AudioGraph/StepSequencer.h"
#include "AudioGraph/TimePitchUnit.h"

#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace AudioGraph;
using namespace AudioTest;

namespace {

// A clock that never sleeps: each sleep jumps to its deadline, so the null device runs flat out
// while believing it keeps real time.
class JumpingClock final : public HostClock {
public:
    // Atomic because the test thread reads the time while the device's thread moves it.
    int64_t nowNs() const override { return m_now.load(); }
    void sleepUntilNs(int64_t deadline) override
    {
        {
            std::lock_guard lock(m_mutex);
            // Only the first 64 deadlines are kept, so a device running flat out does not grow the
            // list without bound.
            if (m_deadlines.size() < 64)
                m_deadlines.push_back(deadline);
        }
        // Taking the maximum keeps the clock from running backwards when a deadline has already
        // passed. The load and the store are separate steps, which relies on a single thread
        // sleeping on this clock.
        m_now.store(std::max(m_now.load(), deadline));
        // Gives the test thread a chance to run, since no sleep ever really blocks.
        std::this_thread::yield();
    }
    // Returns a copy taken under the lock, so the caller can walk it while the device keeps adding
    // deadlines.
    std::vector<int64_t> deadlines()
    {
        std::lock_guard lock(m_mutex);
        return m_deadlines;
    }

private:
    std::atomic<int64_t> m_now{1'000'000'000};
    std::mutex m_mutex;
    std::vector<int64_t> m_deadlines;
};

// A source that never runs out, however fast an unpaced clock lets the device render.
class ConstantSource final : public Node {
public:
    explicit ConstantSource(float value)
        : m_value(value)
    {
    }

protected:
    void render(const RenderContext &context, float *const *out) override
    {
        for (int c = 0; c < kChannels; ++c)
            std::fill(out[c], out[c] + context.frames, m_value);
    }

private:
    float m_value;
};

std::shared_ptr<PCMBuffer> constant(float value, int64_t frames)
{
    auto b = std::make_shared<PCMBuffer>(2, frames);
    for (int c = 0; c < 2; ++c)
        std::fill(b->channel(c), b->channel(c) + frames, value);
    // The constructor's second argument is only the capacity; until the length is set the buffer
    // counts as empty, whatever was written to it.
    b->setFrameLength(frames);
    return b;
}

// An engine in manual rendering mode, started, pulling `output`.
std::unique_ptr<Engine> manualEngine(NodePtr output)
{
    auto engine = std::make_unique<Engine>();
    engine->setOutput(std::move(output));
    // Manual mode is chosen before start(), so the engine starts with the caller doing the pulling
    // and no device involved.
    engine->enableManualRenderingMode();
    engine->start();
    return engine;
}

// Looks at the left channel only and returns -1 when it is silent throughout.
int64_t firstNonZero(const PCMBuffer &b)
{
    for (int64_t f = 0; f < b.frameLength(); ++f)
        if (b.channel(0)[f] != 0.0f)
            return f;
    return -1;
}

} // namespace

// Each private slot builds its own graph, because players are used up by rendering and engines
// keep a running sample time.
class TestEngine : public QObject {
    Q_OBJECT

private slots:
    void aHandOverFadesInEvenWhenSeenAfterItsFrame_data()
    {
        QTest::addColumn<int>("late"); // frames the render is past the hand-over's frame when it sees it
        // A negative value puts the hand-over 2000 frames ahead of what has been rendered;
        // positive values place it in audio that has already gone out.
        QTest::newRow("seen before its frame") << -2000;
        QTest::newRow("a little late") << 1000;
        QTest::newRow("a 4096-frame device block late") << 4096;
    }
    // A 220 Hz tone hands over to a 330 Hz loop: however late the render thread sees the request,
    // the loop fades in (no step much larger than the tones' own) and plays on from there.
    void aHandOverFadesInEvenWhenSeenAfterItsFrame()
    {
        QFETCH(int, late);
        auto player = std::make_shared<PlayerNode>();
        player->schedule(sine(220, 3.0, 0.3f));
        player->play();
        auto handOver = std::make_shared<HandOverNode>(player, player);
        auto engine = manualEngine(handOver);
        PCMBuffer capture(2, int64_t(3 * kSampleRate)), chunk(2, kMaxFrames);
        // Appends blocks of 512 frames to the capture until it holds at least `until`. The length
        // is thus always a multiple of 512 and may overshoot.
        auto pull = [&](int64_t until) {
            while (capture.frameLength() < until) {
                QCOMPARE(engine->renderOffline(512, chunk), RenderStatus::Success);
                const int64_t at = capture.frameLength();
                for (int c = 0; c < 2; ++c)
                    std::copy(chunk.channel(c), chunk.channel(c) + 512, capture.channel(c) + at);
                capture.setFrameLength(at + 512);
            }
        };
        // 44032 is 86 * 512, so the capture ends exactly here and `seen` is the next frame to be
        // rendered.
        pull(44032);
        // For the row that is 4096 late, the hand-over frame is 44032 - 4096 = 39936; for the
        // early row it is 46032.
        const int64_t seen = capture.frameLength(), at = seen - late;
        const auto loop = sine(330, 1.0, 0.3f);
        handOver->handOverAt(at, loop, 0, at + loop->frameLength());
        pull(seen + 22050);

        // The earliest frame at which the change can be heard: the requested one if it is still to
        // come, otherwise the first one not yet rendered.
        const int64_t from = std::max(at, seen);
        // The largest sample-to-sample step of each tone by itself, measured clear of the
        // transition on both sides. For 330 Hz at 0.3 that is about 0.3 * 2π * 330 / 44100 =
        // 0.014, whereas a hard cut could jump by 0.3 or more.
        const double steady =
            std::max(largestStep(capture, seen - 4410, seen - 441), largestStep(capture, from + 4410, from + 8820));
        const double step = largestStep(capture, from - 441, from + 882);
        QVERIFY2(step <= 1.6 * steady, qPrintable(QStringLiteral("a step of %1 (%2 away)").arg(step).arg(steady)));
        // The loop plays from there on, the input no more.
        QVERIFY(toneLevel(capture, 330, from + 2205, from + 11025) > 0.9 * 0.3 / std::sqrt(2.0));
        // From 50 ms after the transition the loop has to be near its full RMS level, 0.3 / √2 =
        // 0.212, and the 220 Hz input practically gone.
        QVERIFY(toneLevel(capture, 220, from + 2205, from + 11025) < 0.01);
    }

    void playerPlaysQueuedBuffersBackToBackBitExact()
    {
        auto player = std::make_shared<PlayerNode>();
        // Two different seeds, so buffers played in the wrong order or twice would not compare
        // equal.
        auto a = noise(0.05, 0.5f, 1);
        auto b = noise(0.07, 0.5f, 2);
        std::atomic<int> played{0};
        QVERIFY(
            player->schedule(a, std::nullopt, [&](CompletionReason r) { played += r == CompletionReason::Played; }));
        QVERIFY(
            player->schedule(b, std::nullopt, [&](CompletionReason r) { played += r == CompletionReason::Played; }));
        player->play();
        const int64_t total = a->frameLength() + b->frameLength();
        // The first buffer has 2205 frames, so the third pull of 1000 takes 205 from it and the
        // remaining 795 from the second; a gap or overlap at the join would shift all that
        // follows.
        auto out = renderOffline(player, total + 1000, 1000); // pulls that straddle the buffer boundary
        for (int c = 0; c < 2; ++c) {
            QVERIFY(std::equal(a->channel(c), a->channel(c) + a->frameLength(), out->channel(c)));
            QVERIFY(std::equal(b->channel(c), b->channel(c) + b->frameLength(), out->channel(c) + a->frameLength()));
        }
        QCOMPARE(peak(*out, total), 0.0);
        // Completions arrive on another thread after the render has returned, so they are waited
        // for. This also keeps the callbacks from outliving the counter they refer to.
        QTRY_COMPARE(played.load(), 2);
    }

    void monoBufferPlaysOnBothChannels()
    {
        auto player = std::make_shared<PlayerNode>();
        auto mono = sine(440, 0.05, 0.5f, 1);
        player->schedule(mono);
        player->play();
        auto out = renderOffline(player, mono->frameLength());
        // The single channel is copied unchanged to both sides, with no level correction for the
        // doubling.
        QVERIFY(std::equal(mono->channel(0), mono->channel(0) + mono->frameLength(), out->channel(0)));
        QVERIFY(std::equal(mono->channel(0), mono->channel(0) + mono->frameLength(), out->channel(1)));
    }

    void scheduledTimesStartOnTheirFrame_data()
    {
        QTest::addColumn<bool>("hostTime");
        QTest::addColumn<int64_t>("frame");
        // With pulls of 4096 frames, 5000 lies 904 frames into the second one, while 4096 is the
        // very first frame of it.
        QTest::newRow("host time mid-pull") << true << int64_t(5000);
        QTest::newRow("host time on a pull boundary") << true << int64_t(4096);
        QTest::newRow("sample time") << false << int64_t(777);
    }

    void scheduledTimesStartOnTheirFrame()
    {
        QFETCH(bool, hostTime);
        QFETCH(int64_t, frame);
        auto player = std::make_shared<PlayerNode>();
        player->schedule(constant(0.25f, 100));
        // Offline, host time runs from 0 at sample time 0.
        const AudioTime at = hostTime ? AudioTime::hostTime(std::llround(double(frame) * kNanosecondsPerFrame))
                                      : AudioTime::sampleTime(frame);
        player->play(at);
        auto out = renderOffline(player, 12000);
        // Onset, level and end are all checked: 100 frames at exactly 0.25, and nothing before or
        // after them.
        QCOMPARE(firstNonZero(*out), frame);
        QCOMPARE(rms(*out, 0, frame, frame + 100), 0.25);
        QCOMPARE(peak(*out, frame + 100), 0.0);
    }

    void bufferScheduledAtAPlayerTimeLeavesAGap()
    {
        auto player = std::make_shared<PlayerNode>();
        player->schedule(constant(0.5f, 100));
        // The time counts on the player's own timeline, which here begins with the render. Frame
        // 1000 is 488 frames into the second 512-frame pull, so the gap spans a pull boundary.
        player->schedule(constant(0.25f, 100), AudioTime::sampleTime(1000));
        player->play();
        auto out = renderOffline(player, 3000, 512);
        QCOMPARE(rms(*out, 0, 0, 100), 0.5);
        QCOMPARE(peak(*out, 100, 1000), 0.0);
        QCOMPARE(rms(*out, 0, 1000, 1100), 0.25);
        QCOMPARE(peak(*out, 1100), 0.0);
    }

    void stopDropsTheQueueAndReportsStopped()
    {
        auto player = std::make_shared<PlayerNode>();
        std::atomic<int> played{0}, stopped{0};
        // Any reason other than Played counts as stopped, so the two totals together account for
        // every callback.
        auto count = [&](CompletionReason r) { (r == CompletionReason::Played ? played : stopped)++; };
        for (int i = 0; i < 3; ++i)
            player->schedule(constant(0.5f, 1000), std::nullopt, count);
        player->play();
        auto engine = manualEngine(player);
        PCMBuffer chunk(2, kMaxFrames);
        // Pulling 1500 frames finishes the first buffer and half of the second, while the third is
        // untouched. That gives one Played and two Stopped once stop() clears the queue.
        QCOMPARE(engine->renderOffline(1500, chunk), RenderStatus::Success);
        player->stop();
        QVERIFY(!player->isPlaying());
        QCOMPARE(engine->renderOffline(1000, chunk), RenderStatus::Success);
        QCOMPARE(peak(chunk), 0.0);
        // Waits for the sum first; after three callbacks the separate counts can no longer change.
        QTRY_COMPARE(played.load() + stopped.load(), 3);
        QCOMPARE(played.load(), 1);
        QCOMPARE(stopped.load(), 2);

        // After a stop the player starts afresh.
        player->schedule(constant(0.5f, 10));
        // The engine is 2500 frames in by now, yet a buffer without a time starts on the first
        // frame of the next pull: stop() has reset the player's timeline.
        player->play();
        QCOMPARE(engine->renderOffline(100, chunk), RenderStatus::Success);
        QCOMPARE(firstNonZero(chunk), int64_t(0));
    }

    void volumeRampsAndUnityIsExact()
    {
        auto player = std::make_shared<PlayerNode>();
        auto tone = sine(1000, 0.2);
        player->schedule(tone);
        player->play();
        player->setVolume(0.5f);
        auto out = renderOffline(player, tone->frameLength());
        // The gain moves from 1 to 0.5 over 256 frames, so the first frame is already one step
        // down, at 1 - 0.5 / 256 = 0.998.
        QCOMPARE(out->channel(0)[0], tone->channel(0)[0] * (1.0f + -0.5f / 256.0f)); // first frame of the ramp
        // Measured from frame 1000, well after the ramp has settled.
        QVERIFY(std::abs(rms(*out, 0, 1000) - rms(*tone, 0, 1000) * 0.5) < 1e-4);
    }

    void mixerSumsAndTakesInputsBetweenPulls()
    {
        auto mixer = std::make_shared<Mixer>();
        auto first = std::make_shared<PlayerNode>();
        first->schedule(constant(0.25f, 20000));
        first->play();
        mixer->addInput(first);
        mixer->addInput(first); // added once only
        QCOMPARE(mixer->inputs().size(), size_t(1));

        Engine engine;
        engine.setOutput(mixer);
        engine.enableManualRenderingMode();
        engine.start();
        PCMBuffer chunk(2, kMaxFrames);
        engine.renderOffline(1000, chunk);
        QCOMPARE(rms(chunk), 0.25);

        auto second = std::make_shared<PlayerNode>();
        second->schedule(constant(0.5f, 20000));
        second->play();
        mixer->addInput(second);
        engine.renderOffline(1000, chunk);
        // The input joins in full on the next pull: 0.25 + 0.5 = 0.75.
        QCOMPARE(rms(chunk), 0.75);

        mixer->setVolume(0.5f);
        mixer->removeInput(first);
        engine.renderOffline(1000, chunk);
        // Only the second input is left, at half volume: 0.5 * 0.5. The average covers the whole
        // pull, so the removal and the new gain must hold from its first frame.
        QCOMPARE(rms(chunk), 0.25);
        mixer->bypass(); // bypassed: plain sum
        engine.renderOffline(1000, chunk);
        QCOMPARE(rms(chunk), 0.5);

        // The output node can be swapped between pulls of a running engine.
        auto other = std::make_shared<Fader>(first, 2.0f);
        // Bypassed, the fader's gain of 2 is ignored and 0.25 comes through. The first player has
        // used just 2000 of its 20000 frames, so it can still feed a new parent after leaving the
        // mixer.
        other->bypass();
        engine.setOutput(other);
        engine.renderOffline(1000, chunk);
        QCOMPARE(rms(chunk), 0.25);
        QCOMPARE(engine.output(), NodePtr(other));
    }

    // Chains shifted in real time, pulled on helper threads and summed: the same to the sample as
    // pulled one after another, also when the mixer turns parallel or back while it renders.
    void parallelMixerSumsWhatASerialOneSums()
    {
        // Builds a complete new graph on every call. Players and shifters advance as they render,
        // so the two mixers cannot share them. The six tones run from 180 to 530 Hz, shifted by
        // -200 to +300 cents.
        auto chains = [] {
            auto mixer = std::make_shared<Mixer>(0.5f);
            for (int k = 0; k < 6; ++k) {
                auto player = std::make_shared<PlayerNode>();
                player->schedule(sine(180.0 + 70.0 * k, 3.0, 0.2f));
                player->play();
                mixer->addInput(std::make_shared<TimePitchUnit>(player, 1.0f, 100.0f * (k - 2), 8.0f,
                                                                TimePitchUnit::Engine::FinerForPitch));
            }
            return mixer;
        };
        auto serial = chains(), parallel = chains();
        parallel->setParallel(true);
        QVERIFY(parallel->isParallel());
        Engine a, b;
        a.setOutput(serial);
        b.setOutput(parallel);
        for (Engine *engine : {&a, &b}) {
            engine->enableManualRenderingMode();
            engine->start();
        }
        PCMBuffer x(2, kMaxFrames), y(2, kMaxFrames);
        double level = 0;
        // The 200 pulls take 92957 frames in all, less than the 3 s of tone, so no chain runs dry.
        // The mixer is serial from pull 120 to 159 and parallel otherwise.
        for (int pull = 0; pull < 200; ++pull) {
            if (pull == 120)
                parallel->setParallel(false);
            if (pull == 160)
                parallel->setParallel(true);
            // Block sizes alternate so that the shifters' internal buffering never settles into
            // one pattern; both engines must get the same size in each pull.
            const int frames = pull % 3 == 0 ? 512 : 441;
            QCOMPARE(a.renderOffline(frames, x), RenderStatus::Success);
            QCOMPARE(b.renderOffline(frames, y), RenderStatus::Success);
            // Floating-point sums depend on the order of addition, so exact equality also requires
            // the parallel mixer to add its chains in the serial order, whichever helper finishes
            // first.
            for (int c = 0; c < 2; ++c)
                QVERIFY2(std::equal(x.channel(c), x.channel(c) + frames, y.channel(c)),
                         qPrintable(QStringLiteral("pull %1 differs").arg(pull)));
            level = std::max(level, rms(y, 0, 0, frames));
        }
        // Two silent outputs would be equal as well; this makes sure there was something to
        // compare.
        QVERIFY(level > 0.1);
    }

    void sliceKeepsTheTail()
    {
        auto tone = sine(100, 0.01, 0.5f, 1);
        // The tone has 441 frames. Slicing at its end leaves nothing and gives null, while slicing
        // at 100 leaves 341.
        QVERIFY(!tone->slice(tone->frameLength()));
        auto tail = tone->slice(100);
        QCOMPARE(tail->frameLength(), tone->frameLength() - 100);
        QCOMPARE(tail->channelCount(), 1);
        QVERIFY(std::equal(tail->channel(0), tail->channel(0) + tail->frameLength(), tone->channel(0) + 100));
    }

    void seqLockedValuesAreNeverReadTorn()
    {
        // The fields are tied together: b is twice a, and c is -a, except for the initial value,
        // where a is 0 and c is -1. A read mixing two writes, such as {5, 10, -4}, breaks the rule
        // and is counted as torn.
        struct Stamp {
            int64_t a = 0, b = 0, c = -1;
        };
        SeqLocked<Stamp> stamp;
        QCOMPARE(stamp.load().c, int64_t(-1));
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int64_t i = 1; i <= 200000; ++i)
                stamp.store({i, 2 * i, -i});
            done.store(true);
        });
        int64_t torn = 0, last = 0;
        bool backwards = false;
        while (!done.load()) {
            const Stamp s = stamp.load();
            if (s.b != 2 * s.a || s.c != (s.a == 0 ? -1 : -s.a))
                ++torn;
            // With one writer counting upwards, a reader must never see an older value after a
            // newer one.
            backwards = backwards || s.a < last;
            last = s.a;
        }
        writer.join();
        QCOMPARE(torn, int64_t(0));
        QVERIFY(!backwards);
        // The writer has been joined, so the last value stored is the one that must be read.
        QCOMPARE(stamp.load().a, int64_t(200000));
    }

    void mixerInputsChangeWhileTheNullDeviceRuns()
    {
        Engine::Options options;
        options.device = DeviceKind::Null;
        options.clock = std::make_shared<JumpingClock>();
        Engine engine(options);
        auto mixer = std::make_shared<Mixer>();
        auto steady = std::make_shared<ConstantSource>(0.125f);
        mixer->addInput(steady);
        engine.setOutput(mixer);
        std::atomic<int64_t> wrong{0};
        // The transient inputs are empty mixers and add only silence, so the sum can fall below
        // 0.124 only if the steady source is missing from a block.
        engine.setOutputTap([&](Block block, int frames, int64_t) {
            for (int f = 0; f < frames; ++f)
                if (block[0][f] < 0.124f)
                    ++wrong;
        });
        engine.start();
        QCOMPARE(engine.activeDevice(), DeviceKind::Null);
        // Transient inputs come and go from this thread while the device renders; the steady one
        // must never drop out and nothing may crash or leak.
        for (int i = 0; i < 300; ++i) {
            auto extra = std::make_shared<Mixer>();
            mixer->addInput(extra);
            // The pause lets the device render while the extra input is attached, so both the
            // adding and the removing meet a live render thread.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            mixer->removeInput(extra);
        }
        const int64_t before = engine.sampleTime();
        // Another second of frames has to pass after the last change, so the final input list is
        // rendered as well before the count is read.
        QTRY_VERIFY(engine.sampleTime() > before + 44100);
        engine.stop();
        QCOMPARE(wrong.load(), int64_t(0));
        QCOMPARE(mixer->inputs().size(), size_t(1));
    }

    void nullDeviceKeepsRealTimePaceOnItsClock()
    {
        auto clock = std::make_shared<JumpingClock>();
        Engine::Options options;
        options.device = DeviceKind::Null;
        options.clock = clock;
        options.nullDeviceBlockFrames = 441;
        Engine engine(options);
        std::vector<int64_t> hosts;
        hosts.reserve(64);
        std::mutex hostsMutex;
        engine.setOutputTap([&](Block, int, int64_t) {
            std::lock_guard lock(hostsMutex); // test-side only
            if (hosts.size() < 64)
                hosts.push_back(0);
        });
        // Read before start(): the clock moves only when someone sleeps on it, so the device
        // begins from this same instant.
        const int64_t origin = clock->nowNs();
        engine.start();
        // The device runs freely, so the test waits until enough deadlines have been recorded and
        // compares only the first 20.
        QTRY_VERIFY(clock->deadlines().size() >= 20);
        engine.stop();
        const auto deadlines = clock->deadlines();
        // Each block of 441 frames is 10 ms: the device sleeps until exactly the end of each block.
        for (size_t i = 0; i < 20; ++i)
            QCOMPARE(deadlines[i], origin + int64_t(i + 1) * 10'000'000);
        // The stamp is still available after stop(). For a block starting at frame 441 it has to
        // say origin plus 882 frames, which is 20 ms.
        const auto stamp = engine.lastRenderTime();
        QVERIFY(stamp.has_value());
        // A block is heard one block after it is rendered.
        QCOMPARE(stamp->hostTimeNs, origin + std::llround(double(stamp->sampleTime + 441) * kNanosecondsPerFrame));
    }

    // Where the output's cycles reach it against the frames they carry: the time it played nothing
    // (a stall), and the time it played more than its length (a server taking what it missed in a
    // rush once it wakes), so that the song clock follows the frames.
    void silenceFollowsTheFramesTheOutputTook_data()
    {
        QTest::addColumn<QList<qint64>>("gaps");      // ns from one cycle's start to the next
        QTest::addColumn<qint64>("silentMs");         // over the whole run
        QTest::addColumn<qint64>("midStallSilentMs"); // up to 300 ms into the first long gap, if any
        // One cycle carries 441 frames, 10 ms of sound. Silence is the sum of the gaps less 10 ms
        // per gap, so gaps of 10 ms each give zero.
        const qint64 cycle = 10'000'000;              // 441 frames
        auto steady = [&](int n) { return QList<qint64>(n, cycle); };
        QTest::newRow("steady") << steady(100) << qint64(0) << qint64(-1);
        // Each cycle a few ms either way of its place: nothing counts.
        QList<qint64> jitter;
        // The gaps alternate between 4 and 16 ms, so a cycle is never more than 6 ms from its
        // place and each pair makes up for itself.
        for (int i = 0; i < 100; ++i)
            jitter << cycle + (i % 2 ? 6'000'000 : -6'000'000);
        QTest::newRow("jitter") << jitter << qint64(0) << qint64(-1);
        // The single gap of 1010 ms is one normal cycle plus a second in which nothing played. In
        // the rush row, 50 cycles carrying 500 ms then arrive within 50 ms, which takes 450 ms off
        // the second and leaves 550.
        QTest::newRow("stall") << steady(20) + QList<qint64>{cycle + 1'000'000'000} + steady(20) << qint64(1000)
                               << qint64(300);
        // After a second's stall, half a second of frames taken in 50 ms.
        QTest::newRow("stall, then a rush")
            << steady(20) + QList<qint64>{cycle + 1'000'000'000} + QList<qint64>(50, 1'000'000) + steady(20)
            << qint64(550) << qint64(300);
        // A hair early each cycle, 60 ms in all: small shifts add up.
        QTest::newRow("drift") << QList<qint64>(200, cycle - 300'000) << qint64(-60) << qint64(-1);
    }

    void silenceFollowsTheFramesTheOutputTook()
    {
        QFETCH(QList<qint64>, gaps);
        QFETCH(qint64, silentMs);
        QFETCH(qint64, midStallSilentMs);
        // The engine is never started. Cycles are handed to it directly with invented host times,
        // so seconds of playback are checked without waiting for them.
        Engine engine(Engine::Options{.device = DeviceKind::Null});
        std::vector<float> left(441), right(441);
        float *out[2] = {left.data(), right.data()};
        const int64_t origin = 1'000'000'000;
        int64_t host = origin;
        int64_t stallAt = -1;
        for (const qint64 gap : gaps) {
            engine.renderCycle(out, 441, host);
            // Marks where the output of the cycle before the first long gap ends, which is where
            // the silence begins.
            if (gap > 100'000'000 && stallAt < 0)
                stallAt = host + 10'000'000;
            host += gap;
        }
        // The gaps lie between cycles, so one more cycle is needed to close the last gap.
        engine.renderCycle(out, 441, host);
        const int64_t end = host + 10'000'000; // the last cycle's output ends here
        auto ms = [](int64_t ns) { return double(ns) / 1e6; };
        const double silent = ms(engine.silentNsWithin(origin, end));
        QVERIFY2(std::abs(silent - double(silentMs)) <= 20.0, qPrintable(QString::number(silent)));
        // Asks about a window that ends in the middle of the stall, after later cycles have been
        // rendered: the answer must come from the history and not from the present total. Rows
        // with -1 have no stall to look into.
        if (midStallSilentMs >= 0) {
            const double part = ms(engine.silentNsWithin(origin, stallAt + 300'000'000));
            QVERIFY2(std::abs(part - double(midStallSilentMs)) <= 20.0, qPrintable(QString::number(part)));
        }
        // Nothing since the last cycle: the output plays nothing from where it ended.
        QVERIFY(std::abs(ms(engine.silentNsWithin(end, end + 500'000'000)) - 500.0) <= 20.0);
        // An empty window contains no silence, even where the output has ended.
        QCOMPARE(engine.silentNsWithin(end, end), int64_t(0));
    }

    void nullDeviceRunsAtRealTimeOnTheMonotonicClock()
    {
        Engine::Options options;
        options.device = DeviceKind::Null;
        Engine engine(options);
        // An empty mixer gives the device something silent to pull.
        engine.setOutput(std::make_shared<Mixer>());
        const auto begin = std::chrono::steady_clock::now();
        engine.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int64_t frames = engine.sampleTime();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        engine.stop();
        // Frames rendered, as seconds, over seconds elapsed: 13230 frames in 0.3 s give 1. The
        // wide limits allow for thread start-up and a busy machine.
        const double ratio = double(frames) / kSampleRate / seconds;
        QVERIFY2(ratio > 0.7 && ratio < 1.3, qPrintable(QString::number(ratio)));
    }

    void automaticDeviceWithoutAnOutputStaysSilentUntilOneOpens()
    {
        // The default output where there is one; otherwise (as on build machines) the engine runs
        // without pulling, and each resume looks for an output again and says that there is none.
        const QByteArray forced = qgetenv("MELVARON_AUDIO_DEVICE");
        // The variable can force a device, so it is cleared to let the automatic choice take
        // effect.
        qunsetenv("MELVARON_AUDIO_DEVICE");
        // A scope guard, because a failed check returns early and later tests would otherwise run
        // without the forced device.
        const auto restore = qScopeGuard([forced] {
            if (!forced.isEmpty())
                qputenv("MELVARON_AUDIO_DEVICE", forced);
        });
        Engine engine;
        engine.setOutput(std::make_shared<Mixer>());
        engine.start();
        QVERIFY(engine.isRunning());
        // The kind is reported as PortAudio whether or not an output could be opened;
        // isDevicePulling() tells the two cases apart.
        QCOMPARE(engine.activeDevice(), DeviceKind::PortAudio);
        if (engine.isDevicePulling()) {
            QTRY_VERIFY(engine.sampleTime() > 4096);
        } else {
            QVERIFY(engine.isDeviceSuspended());
            // A failed resume must leave the device suspended, so that it can be tried again
            // later.
            QVERIFY_THROWS_EXCEPTION(NoAudioOutputError, engine.resumeDevice());
            QVERIFY(engine.isDeviceSuspended());
            QCOMPARE(engine.checkDevice(), DeviceHealth::Idle);
            // Gives a stray pull time to show up before the sample time is confirmed to be still
            // zero.
            QTest::qWait(100);
            QCOMPARE(engine.sampleTime(), 0);
        }
        engine.stop();
        QVERIFY(!engine.isRunning());
    }

    void inputStartFailureNamesTheFailingCall_data()
    {
        QTest::addColumn<std::optional<int>>("device");
        QTest::addColumn<QString>("failingCall"); // empty: whatever fails on this machine, if anything
        // Index 1048576 is far beyond the devices a machine offers, so opening fails the same way
        // everywhere and the message can be compared in full.
        QTest::newRow("no such device") << std::optional<int>(1 << 20)
                                        << QString("Pa_OpenStream failed: Invalid device");
        QTest::newRow("default input") << std::optional<int>() << QString();
    }

    void inputStartFailureNamesTheFailingCall()
    {
        QFETCH(std::optional<int>, device);
        QFETCH(QString, failingCall);
        auto input = InputDevice::portAudio(device);
        try {
            input->start([](const float *, int) {});
            // Starting is acceptable only in the row that names no failing call, where the machine
            // may really have an input.
            QVERIFY2(failingCall.isEmpty(), "started on a device that does not exist");
            input->stop();
        } catch (const AudioError &error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.startsWith("Cannot open the audio input: Pa_")
                         || text.startsWith("Cannot start the audio input: Pa_"),
                     qPrintable(text));
            // PortAudio's text for "no error" is Success; finding it here would mean the message
            // was built from the wrong result code.
            QVERIFY2(!text.contains("Success"), qPrintable(text));
            if (!failingCall.isEmpty())
                QVERIFY2(text.endsWith(failingCall), qPrintable(text));
            // For the default input, the message about a missing device must appear exactly when
            // the query finds no input. A device that exists but fails to open has to report
            // something else.
            if (!device)
                QCOMPARE(InputDevice::hasPortAudioInput(), !text.contains("found no input device"));
        }
    }

    void playerStartsAtTheFrameItsHostTimeMapsToOnTheNullDevice_data()
    {
        QTest::addColumn<bool>("suspendFirst");
        QTest::newRow("running device") << false;
        QTest::newRow("resumed after a suspension") << true;
    }

    void playerStartsAtTheFrameItsHostTimeMapsToOnTheNullDevice()
    {
        QFETCH(bool, suspendFirst);
        Engine::Options options;
        options.device = DeviceKind::Null;
        Engine engine(options);
        auto player = std::make_shared<PlayerNode>();
        engine.setOutput(player);
        const int64_t capacity = 44100 * 3;
        // Allocated in full beforehand, so the tap only writes samples and never allocates while
        // the device renders.
        std::vector<float> captured(static_cast<size_t>(capacity), 0.0f);
        // Each sample is stored at its own sample time, so an index in the capture is an engine
        // frame even across a suspension. Frames past the 3 s capacity are dropped.
        engine.setOutputTap([&](Block block, int frames, int64_t sampleTime) {
            for (int f = 0; f < frames && sampleTime + f < capacity; ++f)
                captured[static_cast<size_t>(sampleTime + f)] = block[0][f];
        });
        engine.start();
        // Host time can be mapped to frames only once a block has been rendered and stamped.
        QTRY_VERIFY(engine.lastRenderTime().has_value());
        if (suspendFirst) {
            // Suspended, the device pulls nothing, a restart included, while the engine keeps its
            // place; resumed, it maps host time afresh.
            engine.suspendDevice();
            // Stopping and starting again must not lift the suspension, nor move the sample time.
            engine.stop();
            engine.start();
            const int64_t at = engine.sampleTime();
            QVERIFY(referenceDeviceRendered(44100 / 2));
            QCOMPARE(engine.sampleTime(), at);
            QVERIFY(engine.isRunning());
            // The old stamp is discarded while suspended; using it would map host times as if the
            // device had never paused.
            QVERIFY(!engine.lastRenderTime());
            engine.resumeDevice();
            QTRY_VERIFY(engine.lastRenderTime().has_value());
            QVERIFY(engine.lastRenderTime()->sampleTime >= at);
        }
        // A quarter of a second ahead, which leaves time to schedule the buffer before the device
        // reaches the target.
        const int64_t target = engine.lastRenderTime()->sampleTime + 44100 / 4;
        const int64_t hostTime = *engine.hostTimeForSampleTime(target);
        player->schedule(constant(0.5f, 1000));
        player->play(AudioTime::hostTime(hostTime));
        // Goes past the end of the 1000-frame buffer before stopping, so its onset is certainly in
        // the capture.
        QTRY_VERIFY(engine.sampleTime() > target + 2000);
        engine.stop();
        int64_t first = -1;
        for (int64_t f = 0; f < capacity && first < 0; ++f)
            if (captured[static_cast<size_t>(f)] != 0.0f)
                first = f;
        // The frame was turned into host time by the engine and back by the player; the round trip
        // must be exact to the frame.
        QCOMPARE(first, target);
    }

    void renderFramesDeliversExactlyWhatWasAsked()
    {
        auto player = std::make_shared<PlayerNode>();
        player->schedule(constant(0.5f, 20000));
        player->play();
        Engine engine;
        engine.setOutput(player);
        // Refused because the engine is neither started nor in manual mode; the last check in this
        // test covers an engine that has been stopped.
        QVERIFY_THROWS_EXCEPTION(AudioError, renderFrames(engine, 10, [](const PCMBuffer &) {}));
        engine.enableManualRenderingMode();
        engine.suspendDevice(); // no device here: the caller pulls regardless
        engine.start();
        std::vector<int64_t> blocks;
        renderFrames(engine, 10000, [&](const PCMBuffer &block) { blocks.push_back(block.frameLength()); });
        // 10000 frames are split into blocks of at most 4096, and the last one is shortened to
        // 1808 instead of being padded.
        QCOMPARE(blocks, (std::vector<int64_t>{4096, 4096, 1808}));
        QCOMPARE(engine.manualRenderingSampleTime(), int64_t(10000));
        // A sink that throws (a cancelled export) ends the render with that error.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, renderFrames(engine, 10000, [](const PCMBuffer &) {
                                     throw std::runtime_error("cancelled");
                                 }));
        engine.stop();
        QVERIFY_THROWS_EXCEPTION(AudioError, renderFrames(engine, 10, [](const PCMBuffer &) {}));
    }

    void offlineRenderRejectsOversizedPulls()
    {
        Engine engine;
        engine.setOutput(std::make_shared<Mixer>());
        PCMBuffer chunk(2, 8192);
        QCOMPARE(engine.renderOffline(16, chunk), RenderStatus::Error); // not in manual mode
        engine.enableManualRenderingMode(1024);
        engine.start();
        // The limit is the 1024 given to manual mode, not the 8192 frames the buffer has room for.
        // A refused pull does not advance the engine, so the sample time is 1024 after the one
        // that succeeds.
        QCOMPARE(engine.renderOffline(1025, chunk), RenderStatus::Error);
        QCOMPARE(engine.renderOffline(1024, chunk), RenderStatus::Success);
        QCOMPARE(engine.manualRenderingSampleTime(), int64_t(1024));
        engine.reset();
        QCOMPARE(engine.manualRenderingSampleTime(), int64_t(0));
    }

    void faderAndDryWetMixer()
    {
        auto player = std::make_shared<PlayerNode>();
        auto tone = sine(500, 0.2);
        player->schedule(tone);
        player->play();
        auto fader = std::make_shared<Fader>(player, 0.5f);
        auto silent = std::make_shared<Mixer>();
        auto dryWet = std::make_shared<DryWetMixer>(fader, silent, 0.25f);
        auto out = renderOffline(dryWet, tone->frameLength());
        // The fader halves the tone and the mix of 0.25 keeps 0.75 of the dry side, while the wet
        // side is silent: 0.375 of the tone remains.
        QVERIFY(std::abs(rms(*out) - rms(*tone) * 0.5 * 0.75) < 1e-4);
        dryWet->bypass();
        fader->bypass();
        // The first player has played its whole buffer, so the bypass case needs a new one.
        auto player2 = std::make_shared<PlayerNode>();
        player2->schedule(tone);
        player2->play();
        // A mix of 1.0 would give only the silent wet input, so hearing the tone at half level
        // proves that the bypass selects the dry side.
        auto dryWet2 = std::make_shared<DryWetMixer>(std::make_shared<Fader>(player2, 0.5f), silent, 1.0f);
        dryWet2->bypass();
        auto out2 = renderOffline(dryWet2, tone->frameLength());
        QVERIFY(std::abs(rms(*out2) - rms(*tone) * 0.5) < 1e-4); // bypassed: the dry input only
    }

    void bypassedStagesPassInputBitExact_data()
    {
        QTest::addColumn<int>("kind");
        // Walks the enum by number, which relies on its values running from 0 without gaps and on
        // Delay being the last; a kind added after Delay would not be covered.
        for (int k = 0; k <= int(EffectKind::Delay); ++k)
            QTest::newRow(effectKindName(EffectKind(k))) << k;
    }

    void bypassedStagesPassInputBitExact()
    {
        QFETCH(int, kind);
        auto input = noise(0.2, 0.5f, 11);
        auto player = std::make_shared<PlayerNode>();
        player->schedule(input);
        player->play();
        auto stage = std::make_shared<EffectStage>(EffectKind(kind), player);
        stage->bypass();
        // Pulls of 1000 leave a shorter one of 820 at the end of the 8820 frames, so an odd block
        // size is covered too.
        auto out = renderOffline(stage, input->frameLength(), 1000);
        for (int c = 0; c < 2; ++c)
            QVERIFY(std::equal(input->channel(c), input->channel(c) + input->frameLength(), out->channel(c)));

        // Started, each stage renders finite audio.
        auto player2 = std::make_shared<PlayerNode>();
        player2->schedule(input);
        player2->play();
        auto started = std::make_shared<EffectStage>(EffectKind(kind), player2);
        // A stage is started as soon as it is constructed, which is why the first half of this
        // test had to bypass it.
        QVERIFY(started->isStarted());
        auto processed = renderOffline(started, input->frameLength());
        // A single NaN or infinity from an unstable filter would show up here.
        for (int64_t f = 0; f < processed->frameLength(); ++f)
            QVERIFY(std::isfinite(processed->channel(0)[f]));
    }

    void bufferPlayerConnectsOnceAndStopsOnlyItsPlayer()
    {
        BufferPlayer pair;
        QVERIFY(pair.isPlayerConnectedToMixer());
        // Construction has already connected the player, so asking again must leave a single input
        // and not double the sound.
        pair.makeInternalConnections();
        QCOMPARE(pair.mixerNode->inputs().size(), size_t(1));
        QVERIFY(!pair.connectionFormat.has_value());
        pair.playerNode->schedule(constant(0.5f, 10000));
        pair.playerNode->play();
        pair.playerNode->setVolume(0.5f);
        Engine engine;
        engine.setOutput(pair.output());
        engine.enableManualRenderingMode();
        engine.start();
        PCMBuffer chunk(2, kMaxFrames);
        engine.renderOffline(1000, chunk);
        // Measured from frame 300, after the player's 256-frame volume ramp: 0.5 * 0.5 = 0.25.
        QVERIFY(std::abs(rms(chunk, 0, 300) - 0.25) < 1e-6);
        pair.stop();
        engine.renderOffline(1000, chunk);
        // 9000 frames of the buffer were still to come, so the silence is due to the stop and not
        // to the buffer running out.
        QCOMPARE(peak(chunk), 0.0);
        QVERIFY(pair.isPlayerConnectedToMixer());
        QVERIFY(pair.isStarted());
    }

    void restingStageWakesForTheNextSound()
    {
        // A reverb fed 5 s of silence after a burst rests, then processes the next burst from a
        // clean state exactly as a fresh reverb does.
        auto burst = noise(0.05, 0.5f, 5);
        auto player = std::make_shared<PlayerNode>();
        player->schedule(burst);
        // The second burst starts at 8 s, leaving the first one's tail time to die away and the
        // stage time to rest.
        player->schedule(burst, AudioTime::sampleTime(44100 * 8));
        player->play();
        auto reverb = std::make_shared<EffectStage>(EffectKind::ZitaReverb, player);
        reverb->setParameter("lowReleaseTime", 1.0f);
        reverb->setParameter("midReleaseTime", 1.0f);
        auto out = renderOffline(reverb, 44100 * 9);

        auto freshPlayer = std::make_shared<PlayerNode>();
        freshPlayer->schedule(burst);
        freshPlayer->play();
        auto fresh = std::make_shared<EffectStage>(EffectKind::ZitaReverb, freshPlayer);
        fresh->setParameter("lowReleaseTime", 1.0f);
        fresh->setParameter("midReleaseTime", 1.0f);
        auto reference = renderOffline(fresh, 44100);
        QCOMPARE(peak(*out, 44100 * 7, 44100 * 8), 0.0); // resting: exact silence
        double worst = 0.0;
        // The second after the late burst is compared frame by frame with the first second of a
        // reverb that has heard nothing before. Any leftover in the delay lines would make the
        // difference nonzero.
        for (int64_t f = 0; f < 44100; ++f)
            worst = std::max(worst, double(std::abs(out->channel(0)[44100 * 8 + f] - reference->channel(0)[f])));
        QCOMPARE(worst, 0.0);
    }

    void stepSequencerStampsEachLoopPassExactly()
    {
        std::mutex mutex;
        std::vector<MidiEvent> events;
        // Events are delivered off the render path, so the list is guarded and its size is polled
        // below.
        auto sequencer = std::make_shared<StepSequencer>([&](const MidiEvent &event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        });
        sequencer->setTempo(120);
        sequencer->setLength(16);
        // One note fills the whole 16-beat loop, so its end falls on the frame where the next pass
        // starts it again. The other begins between beats and lasts one beat.
        sequencer->setNotes({{40, 127, 0, 0.0, 16.0}, {41, 100, 0, 4.5, 1.0}});
        sequencer->rewind();
        sequencer->play();
        auto mixer = std::make_shared<Mixer>();
        // The sequencer advances only when it is pulled, so it has to sit in the graph although it
        // contributes silence.
        mixer->addInput(sequencer);
        auto out = renderOffline(mixer, 44100 * 9);
        QCOMPARE(peak(*out), 0.0);
        // Five events fit in 9 s: two notes on and off in the first pass, then the long note
        // again. The short note's second start would be at frame 452025, past the 396900 rendered.
        QTRY_COMPARE(
            [&] {
                std::lock_guard lock(mutex);
                return events.size();
            }(),
            size_t(5));
        std::lock_guard lock(mutex);
        // 16 beats at 120 BPM are 352800 frames; beat 4.5 is frame 99225.
        QCOMPARE(events[0].status, uint8_t(0x90));
        QCOMPARE(events[0].data1, uint8_t(40));
        QCOMPARE(events[0].sampleTime, int64_t(0));
        QCOMPARE(events[1].data1, uint8_t(41));
        QCOMPARE(events[1].sampleTime, int64_t(99225));
        QCOMPARE(events[2].status, uint8_t(0x80));
        QCOMPARE(events[2].sampleTime, int64_t(99225 + 22050));
        QCOMPARE(events[3].status, uint8_t(0x80)); // the loop's off, then the next pass's on
        // Both events carry the same frame, so their order matters: with the note-on first, the
        // note-off would silence the new pass.
        QCOMPARE(events[3].sampleTime, int64_t(352800));
        QCOMPARE(events[4].status, uint8_t(0x90));
        QCOMPARE(events[4].sampleTime, int64_t(352800));
        // Offline host time starts at zero, so frame 352800 is 8000000000 ns.
        QCOMPARE(events[4].hostTimeNs, std::llround(352800 * kNanosecondsPerFrame));
        QVERIFY(std::abs(sequencer->currentPosition() - 2.0) < 1e-9); // 9 s is one pass and 2 beats
    }

    void flushDeliversEveryCompletionOfAPullBeforeTheNext()
    {
        // An offline caller pulls far faster than the completion thread can be relied on to keep
        // up; after flush() every buffer the pull finished has reported, however busy the machine.
        // A callback may flush too: on the completion thread it returns at once.
        auto player = std::make_shared<PlayerNode>();
        std::atomic<int> played{0};
        constexpr int kBuffers = 300;
        for (int i = 0; i < kBuffers; ++i)
            QVERIFY(player->schedule(constant(0.5f, 100), std::nullopt, [&](CompletionReason reason) {
                // Flushing here would wait for itself if it blocked. The count is raised only
                // after it returns, so a callback stuck in it would fail the test.
                CompletionDispatcher::shared().flush();
                played += reason == CompletionReason::Played;
            }));
        player->play();
        auto engine = manualEngine(player);
        PCMBuffer chunk(2, kMaxFrames);
        for (int i = 1; i <= kBuffers; ++i) {
            // Buffer and pull are both 100 frames, so every pull completes exactly one buffer.
            QCOMPARE(engine->renderOffline(100, chunk), RenderStatus::Success);
            CompletionDispatcher::shared().flush();
            // Compared without waiting or retrying: the guarantee is that the callback has
            // finished by the time flush() returns.
            QCOMPARE(played.load(), i);
        }
        CompletionDispatcher::shared().flush(); // nothing marked since the last pass: returns at once
        QCOMPARE(played.load(), kBuffers);
    }

    void unknownParameterIsRejected()
    {
        // No input is needed, since nothing is rendered here.
        EffectStage stage(EffectKind::LowPassFilter, nullptr);
        // Names must match exactly; a misspelt one throws instead of being ignored.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, stage.setParameter("cutof", 1.0f));
        // 30000 Hz is above half the sample rate, 22050, and the getter still returns the value it
        // was given.
        stage.setParameter("cutoffFrequency", 30000.0f); // stored as given, clamped at the DSP
        QCOMPARE(stage.parameter("cutoffFrequency"), 30000.0f);
    }
};

// Gives this test class a main function of its own with a QCoreApplication and no GUI, so it is
// built as a separate program.
QTEST_GUILESS_MAIN(TestEngine)
#include "tst_Engine.moc"

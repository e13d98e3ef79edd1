/*
 * Drives the player service and its song clock without a sound card and checks status, position,
 * tempo and key. The offline tests write their sample files, build a project, make the player and
 * load it; output and clock then advance together, only as the test renders. Tests about device
 * timing use the null device at real-time pace instead. The song clock is also tested alone, by a
 * script of steps on a hand-moved clock, and the mock service without any engine.
 */
#include "OfflinePlayer.h"

#include "AudioPlayerServiceLive/TimeCoordinator.h"
#include "Core/Audio/NormalizedBufferCache.h"
#include "Core/AudioPlayerService/AudioPlayerService.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <thread>

using namespace PlaybackTest;
using Strength = V3CompositionEntry::Strength;

namespace {

// One track with two composition entries of the same sample. A block is 16 beats, so at the
// default 480 BPM it lasts 16 * 60 / 480 = 2 s, exactly the length of the WAV, and the song lasts
// 4 s. The sample's tempo is the project's, so loading has no tempo to change.
V3Project oneTrackProject(OfflinePlayer &player, qint64 bpm = 480)
{
    player.files.add("a.wav", *AudioTest::sine(440, 2.0, 0.3f));
    V3Project p;
    p.bpm = bpm;
    p.trackData.tracks = {track("t", V3Stem::melody, {sample("s", {"a.wav"}, bpm)})};
    p.composition = V3Composition{{"t", {entry(Strength::low), entry(Strength::low)}}};
    return p;
}

// Real time, except that the output's own thread, at its first reading, waits for the test and
// then finds the clock a second on: the stream's first cycle reaches the output a second after
// the device was started.
class LateStreamClock final : public HostClock {
public:
    // The exchange lets only one reading, the first from a thread other than the constructing one,
    // take the waiting path. Until it is released the offset stays zero, so the test's thread goes
    // on reading plain real time.
    int64_t nowNs() const override
    {
        if (std::this_thread::get_id() != m_owner && !m_late.exchange(true)) {
            while (!m_released.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Added after the wait, so the held reading itself returns the later time. The offset
            // is shared: from here on the test's thread and the song clock see the extra second
            // too.
            m_offset.fetch_add(1'000'000'000);
        }
        return hostTimeNow() + m_offset.load();
    }
    void sleepUntilNs(int64_t deadline) override
    {
        // Polls in short naps instead of sleeping for the difference once, since the offset can
        // jump forward by a second in the meantime. The reading in the condition can itself be the
        // one that is held.
        while (nowNs() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Has to be called in any run in which the output thread has read the clock, or that thread
    // stays in its loop and cannot be joined.
    void release() { m_released.store(true); }

private:
    // The thread that constructs the clock is the one that is not held, so the test must construct
    // it itself.
    const std::thread::id m_owner = std::this_thread::get_id();
    mutable std::atomic<bool> m_late{false};
    std::atomic<bool> m_released{false};
    mutable std::atomic<int64_t> m_offset{0};
};

} // namespace

class TestPlayerService : public QObject {
    Q_OBJECT

private slots:
    // A script is a list of steps separated by commas, each with its value after a colon. The lead
    // is 0.35 s: after a start at 10 s, 1.35 s of clock time give 11 s, while 0.3 s still give 10
    // s. Until a script sets a tempo, 120 BPM holds.
    void timeCoordinator_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<double>("advance");         // seconds after the script
        QTest::addColumn<double>("expectedSeconds"); // -1: no position
        QTest::newRow("new") << "" << 0.0 << -1.0;
        QTest::newRow("start 90 s") << "start:90" << 0.0 << 90.0;
        QTest::newRow("start negative") << "start:-5" << 0.0 << 0.0;
        QTest::newRow("lead-in holds the position") << "start:10" << 0.3 << 10.0;
        QTest::newRow("runs after the lead") << "start:10" << 1.35 << 11.0;
        // After the lead, 2 s at 120 BPM are 4 beats. At 60 BPM those 4 beats lie at 4 s, and 2
        // more seconds give 6 s.
        QTest::newRow("halving the tempo keeps the beat") << "start:0,wait:2.35,bpm:60" << 2.0 << 6.0;
        QTest::newRow("tempo in the lead-in") << "start:4,bpm:60" << 0.0 << 8.0;
        // 16 s at 120 BPM are 32 beats, which lie at 32 s at 60 BPM. The 5 s that follow add
        // nothing, as the clock is paused.
        QTest::newRow("frozen beat across a tempo change") << "start:16,wait:0.35,pause,bpm:60" << 5.0 << 32.0;
        QTest::newRow("resume holds for the lead") << "start:16,wait:0.35,pause,resume" << 0.3 << 16.0;
        QTest::newRow("pause without start") << "pause,resume" << 1.0 << -1.0;
        QTest::newRow("reset") << "start:3,reset" << 0.0 << -1.0;
    }

    void timeCoordinator()
    {
        QFETCH(QString, script);
        QFETCH(double, advance);
        QFETCH(double, expectedSeconds);
        auto clock = std::make_shared<RenderClock>();
        int64_t frames = 0;
        auto wait = [&](double s) {
            // The clock is set in whole frames. Rounding moves a wait by at most half a frame,
            // about 11 microseconds, well inside the 1e-4 s allowed below.
            frames += int64_t(std::llround(s * kSampleRate));
            clock->setFrames(frames);
        };
        TimeCoordinator tc(clock);
        // Empty parts are skipped, so the empty script of the first row runs no step at all.
        for (const auto &step : script.split(',', Qt::SkipEmptyParts)) {
            const auto parts = step.split(':');
            if (parts[0] == "start")
                tc.start(parts[1].toDouble());
            else if (parts[0] == "wait")
                wait(parts[1].toDouble());
            else if (parts[0] == "bpm")
                tc.setBPM(parts[1].toDouble());
            else if (parts[0] == "pause")
                tc.pause();
            else if (parts[0] == "resume")
                tc.resume();
            else if (parts[0] == "reset")
                tc.reset();
        }
        wait(advance);
        const auto seconds = tc.currentTimeSeconds();
        // A negative expectation stands for no position, which is an empty optional and not a
        // zero.
        if (expectedSeconds < 0)
            QVERIFY(!seconds);
        else
            QVERIFY2(seconds && std::abs(*seconds - expectedSeconds) < 1e-4,
                     qPrintable(QString::number(seconds.value_or(-1))));
    }

    // A stream whose first cycle reaches the output after the clock's lead: the song clock holds
    // until then and starts from that first frame, not a second ahead of what is heard.
    void theClockStartsFromTheFirstFrameALateStreamPlays()
    {
        auto clock = std::make_shared<LateStreamClock>();
        // The engine and the song clock read the same clock, so the second added on the output
        // thread reaches both.
        Engine engine(Engine::Options{.device = DeviceKind::Null, .clock = clock});
        engine.setOutput(std::make_shared<Mixer>());
        const auto releaseOnFailure = qScopeGuard([&] { clock->release(); }); // before the engine joins its thread
        TimeCoordinator tc(clock);
        // Lets the song clock ask the engine how much of a span of host time was silent. Without
        // it, only the fixed lead would hold the position back. The engine is declared first and
        // so outlives the reference kept here.
        tc.setSilentWithin([&engine](int64_t from, int64_t to) { return engine.silentNsWithin(from, to); });
        engine.start();
        tc.start(0);
        // The lead of 0.35 s is over after this wait, so only the held output thread can still
        // keep the position at zero.
        QTest::qWait(500); // past the lead, and nothing played yet
        QCOMPARE(tc.currentTimeSeconds(), std::optional<double>(0.0));
        clock->release();
        QTRY_VERIFY(engine.sampleTime() > int64_t(0.5 * kSampleRate));
        const auto first = engine.hostTimeForSampleTime(0);
        QVERIFY(first);
        // What is heard began at the host time of frame 0, so the time since then is the position
        // a listener is at.
        const double heard = double(clock->nowNs() - *first) / 1e9;
        const double playing = tc.currentTimeSeconds().value_or(-1);
        // The two positions are read one after the other, hence the 10 ms of tolerance. A song
        // clock that ran from the end of its lead would be ahead by far more.
        QVERIFY2(std::abs(playing - heard) < 0.01,
                 qPrintable(QStringLiteral("the clock at %1 s, %2 s heard").arg(playing).arg(heard)));
    }

    // Zero and negative tempos both become 1 BPM, which keeps the 60 / BPM seconds of a beat
    // finite and positive. A reset goes back to 120 BPM, not to the last tempo set.
    void timeCoordinatorTempoFloor()
    {
        TimeCoordinator tc(std::make_shared<RenderClock>());
        tc.setBPM(0);
        QCOMPARE(tc.bpm(), 1.0);
        tc.setBPM(-20);
        QCOMPARE(tc.bpm(), 1.0);
        tc.reset();
        QCOMPARE(tc.bpm(), 120.0);
    }

    void mockFollowsItsTable()
    {
        AudioPlayerServiceMock mock;
        QSignalSpy status(&mock, &AudioPlayerService::statusChanged);
        QSignalSpy content(&mock, &AudioPlayerService::contentChanged);
        // With nothing loaded there is no project to edit, so tempo and key changes pass without a
        // content signal.
        mock.setBPM(90);
        mock.setKey(ScaleKey::fromName("D"), 0);
        QCOMPARE(content.size(), 0);
        QVERIFY(!mock.currentProject());
        // Unlike the live player, the mock plays with no project loaded.
        mock.play(3.0);
        QCOMPARE(mock.status(), AudioPlayerStatus::playing);
        V3Project p;
        p.bpm = 100;
        // The second argument says whether to play after loading. Here it is false, so the load
        // ends the playback that was running.
        QCoro::waitFor(mock.load(p, false));
        QCOMPARE(mock.status(), AudioPlayerStatus::stopped);
        QCOMPARE(mock.currentProject()->bpm, 100);
        // The tempo goes into the mock's own project; `p` keeps its 100 BPM, which the next load
        // brings back.
        mock.setBPM(90);
        QCOMPARE(mock.currentProject()->bpm, 90);
        QCoro::waitFor(mock.load(p, true));
        QCOMPARE(mock.status(), AudioPlayerStatus::playing);
        QCoro::waitFor(mock.unload());
        QVERIFY(!mock.content());
        QCOMPARE(mock.status(), AudioPlayerStatus::stopped);
    }

    void loadedBlocksAreTheSixteenBeatBuffersEveryoneShares_data()
    {
        QTest::addColumn<qint64>("bpm");
        QTest::newRow("120 BPM") << qint64(120);
        // Tempos at which 16 beats worked out through a block's seconds is not exactly 16.
        QTest::newRow("110 BPM") << qint64(110);
        QTest::newRow("13 BPM") << qint64(13);
    }

    void loadedBlocksAreTheSixteenBeatBuffersEveryoneShares()
    {
        QFETCH(qint64, bpm);
        OfflinePlayer player;
        player.files.add("a.wav", *AudioTest::sine(440, 2.0, 0.3f));
        V3Project p;
        p.bpm = bpm;
        p.trackData.tracks = {track("t", V3Stem::melody, {sample("s", {"a.wav"}, 100)})};
        p.composition = V3Composition{{"t", {entry(Strength::low)}}};
        player.make();
        player.load(p);
        auto &cache = NormalizedBufferCache::shared();
        // Read after the load, so the loop the player made is already counted and only a second
        // pass would raise it. The cache is shared by the process, so only the difference means
        // anything.
        const int64_t before = cache.normalizationCount();
        // The lookup hits only if path, both tempos and beat count all match. A player that had
        // asked for a hair under 16 beats would have made another entry, and this call would
        // stretch again.
        const auto buffer = cache.normalized(player.files.written.value("a.wav"), 100, double(bpm), 16.0);
        QCOMPARE(cache.normalizationCount(), before); // the player's buffer, not a second stretch
        // The fraction of a frame is cut off: at 110 BPM 16 beats are 384872.7 frames and the
        // buffer has 384872; at 120 BPM they are exactly 352800.
        QCOMPARE(buffer->frameLength(), int64_t(16 * 60.0 / double(bpm) * kSampleRate));
    }

    void failedLoadLeavesThePlayerStoppedAndPlayRefuses_data()
    {
        QTest::addColumn<bool>("fetchFails");
        QTest::newRow("the fetch fails") << true;
        // A track would play silence: the load fails rather than pass for whole.
        QTest::newRow("one file does not come") << false;
    }
    void failedLoadLeavesThePlayerStoppedAndPlayRefuses()
    {
        QFETCH(bool, fetchFails);
        OfflinePlayer player;
        V3Project p = oneTrackProject(player);
        if (fetchFails) {
            player.files.failComposition = true;
        } else {
            // This file is not written, so the source answers without it instead of throwing. The
            // load has to notice the gap itself.
            p.trackData.tracks.append(track("u", V3Stem::bass, {sample("m", {"missing.wav"}, p.bpm)}));
            p.composition->insert("u", {entry(Strength::low), entry(Strength::low)});
        }
        player.make();
        // Turns the exception into a value, so the test can check that the load threw and then go
        // on to look at the player's state.
        auto attempt = [&]() -> QCoro::Task<bool> {
            try {
                // Loading is asked to play at the end, so the stopped status below also shows that
                // a failed load starts nothing.
                co_await player.service->load(p, true);
            } catch (const std::exception &) {
                co_return true;
            }
            co_return false;
        };
        QVERIFY(QCoro::waitFor(attempt()));
        QCOMPARE(player.service->status(), AudioPlayerStatus::stopped);
        QVERIFY(!player.service->sequencer());
        // This is a check as well: the test fails if the message does not come.
        QTest::ignoreMessage(QtCriticalMsg, "Cannot play: no project is loaded");
        player.service->play(0);
        QCOMPARE(player.service->status(), AudioPlayerStatus::stopped);
    }

    void transportStateMachine()
    {
        OfflinePlayer player;
        const V3Project p = oneTrackProject(player);
        player.make();
        QSignalSpy statuses(player.service.get(), &AudioPlayerService::statusChanged);
        player.load(p);
        QCOMPARE(player.service->status(), AudioPlayerStatus::stopped);
        QCOMPARE(statuses.size(), 2); // loading, then stopped
        // A pause while stopped changes nothing; in particular it does not lead to paused.
        player.service->pause();
        QCOMPARE(player.service->status(), AudioPlayerStatus::stopped);

        player.service->play(-3);
        QCOMPARE(player.service->status(), AudioPlayerStatus::playing);
        QCOMPARE(*player.service->playingTime(), 0.0);
        // The generation goes up when playback starts anew, so an equal number after the second
        // call shows that the call was ignored.
        const int generation = player.service->sequencer()->playbackGeneration();
        player.service->play(5); // no seek while playing
        QCOMPARE(player.service->sequencer()->playbackGeneration(), generation);
        // The capture is still empty when playback starts, so 1.35 s of output are the lead of
        // 0.35 s and 1 s of song. The tolerance is more than one 20 ms step, by which the
        // rendering can overshoot.
        player.renderUntil(1.35);
        QVERIFY(std::abs(*player.service->playingTime() - 1.0) < 0.03);

        player.service->pause();
        QCOMPARE(player.service->status(), AudioPlayerStatus::paused);
        const double paused = *player.service->playingTime();
        // The target is the capture's total length, so about 0.65 s more are rendered here. The
        // clock moves on through them, and the position must not change at all.
        player.renderUntil(2.0);
        QCOMPARE(*player.service->playingTime(), paused);
        QVERIFY(!player.service->sequencer()->isPlaying());
        player.service->resume();
        QCOMPARE(player.service->status(), AudioPlayerStatus::playing);
        QCOMPARE(player.service->sequencer()->playbackGeneration(), generation + 1);
        // A block lasts 2 s at 480 BPM, so a pause at about 1 s resumes in block 0.
        QCOMPARE(player.service->sequencer()->currentBlockIndex(), int(paused / 2.0));

        player.service->stop();
        QCOMPARE(player.service->status(), AudioPlayerStatus::stopped);
        // A stop gives up the position, where a pause keeps it.
        QVERIFY(!player.service->playingTime());

        // Playing again first, so that the unload has something to stop.
        player.service->play(0);
        QCoro::waitFor(player.service->unload()); // unload stops
        QCOMPARE(player.service->status(), AudioPlayerStatus::stopped);
        QVERIFY(!player.service->content());
        QVERIFY(!player.service->engine().isRunning());
    }

    void idlePlayerLeavesItsDeviceIdle_data() { addRestRows(); }

    void idlePlayerLeavesItsDeviceIdle()
    {
        QFETCH(QString, rest);
        OfflinePlayer player;
        const V3Project p = oneTrackProject(player);
        // Real-time pace, because a device that suspends itself can only be seen where a device
        // does the pulling.
        player.make(true);
        player.load(p);
        AudioPlayerServiceLive &service = *player.service;
        QVERIFY(service.engine().isRunning());
        if (!rest.isEmpty()) {
            service.play(0);
            const int64_t start = service.engine().sampleTime();
            // Half a second of output has to pass first, so that the player comes to rest from
            // real playback.
            QTRY_VERIFY(service.engine().sampleTime() > start + 44100 / 2);
            rest == "pause" ? service.pause() : service.stop();
        }
        // At rest the render loop does not run, and the position stays where it was.
        QTRY_VERIFY(service.engine().isDeviceSuspended()); // at once, or once the output is quiet
        const int64_t at = service.engine().sampleTime();
        const auto position = service.playingTime();
        // Time has to pass between the two readings of the position in the output, or their being
        // equal would prove nothing.
        QVERIFY(referenceDeviceRendered(44100 / 2));
        QCOMPARE(service.engine().sampleTime(), at);
        QCOMPARE(service.playingTime(), position);
        rest == "pause" ? service.resume() : service.play(0);
        QCOMPARE(service.status(), AudioPlayerStatus::playing);
        QTRY_VERIFY(service.engine().sampleTime() > at + 44100 / 2);
        // Only the paused player still has a position at rest. Resuming must go on from it and not
        // start over.
        if (position)
            QVERIFY(*service.playingTime() >= *position);
    }

    void tempoBurstAppliesTheLatest()
    {
        OfflinePlayer player;
        const V3Project p = oneTrackProject(player, 120);
        player.make();
        player.load(p);
        player.service->setBPM(120); // unchanged: nothing
        player.service->setBPM(100);
        player.service->setBPM(110);
        player.service->setBPM(60);
        // The project takes each tempo at once, before the event loop has run.
        QCOMPARE(player.service->currentProject()->bpm, 60);
        // The sequencer gets its tempo through the event loop. By then the three changes have come
        // down to the last one, and 100 and 110 do not show.
        QCoreApplication::processEvents();
        auto *sequencer = player.service->sequencer();
        QCOMPARE(sequencer->projectBPM(), 60.0);
        // Stopped, the loops render at the last tempo and are the chains' own once ready: nothing
        // stretches the mix then.
        QTRY_VERIFY_WITH_TIMEOUT(!sequencer->isRenderingTempo(), 60000);
        // The loops are now rendered at the tempo they are played at, so the unit on the mix has a
        // ratio of 60 / 60 to make up, which is 1.
        QCOMPARE(sequencer->normalizationBPM(), 60.0);
        QCOMPARE(player.service->masterTimePitch().timePitch()->rate(), 1.0f);
    }

    void aLoadSupersededByUnloadInstallsNothing()
    {
        OfflinePlayer player;
        const V3Project p = oneTrackProject(player);
        player.make();
        // The load starts with the call and is not awaited yet, so the unload overtakes it.
        auto loading = player.service->load(p, true);
        QCoro::waitFor(player.service->unload());
        // The older load still has to end, and without an exception, since awaiting it would pass
        // one on. Although it was asked to play, it must leave the player empty and stopped.
        QCoro::waitFor(std::move(loading));
        QVERIFY(!player.service->sequencer());
        QCOMPARE(player.service->status(), AudioPlayerStatus::stopped);
        QVERIFY(!player.service->content());
    }

    // The shift is the way from the sample's key to the project's plus the offset, folded to the
    // nearest octave. From A up to C is 3 semitones; an offset of 4 makes 7, which folds to -5,
    // and an offset of 12 makes 15, which folds back to 3.
    void keyShiftFoldsAndFollowsTheOffset_data()
    {
        QTest::addColumn<QString>("projectKey");
        QTest::addColumn<QString>("sampleKey");
        QTest::addColumn<int>("offset");
        QTest::addColumn<V3Stem>("stem");
        QTest::addColumn<double>("shift");
        QTest::newRow("C over A") << "C"
                                  << "A" << 0 << V3Stem::melody << 3.0;
        QTest::newRow("A over C") << "A"
                                  << "C" << 0 << V3Stem::bass << -3.0;
        QTest::newRow("offset 2") << "C"
                                  << "A" << 2 << V3Stem::melody << 5.0;
        // Past the tritone the nearest way is down: the key heard, not the steps taken, decides.
        QTest::newRow("offset 4 folds") << "C"
                                        << "A" << 4 << V3Stem::melody << -5.0;
        QTest::newRow("offset 12") << "C"
                                   << "A" << 12 << V3Stem::chords << 3.0;
        QTest::newRow("offset -7") << "C"
                                   << "A" << -7 << V3Stem::bass << -4.0;
        // The same keys and offset give 5 on a melody track, so the stem alone makes this zero.
        QTest::newRow("drums never") << "C"
                                     << "A" << 2 << V3Stem::drums << 0.0;
    }

    void keyShiftFoldsAndFollowsTheOffset()
    {
        QFETCH(QString, projectKey);
        QFETCH(QString, sampleKey);
        QFETCH(int, offset);
        QFETCH(V3Stem, stem);
        QFETCH(double, shift);
        OfflinePlayer player;
        V3Project p = oneTrackProject(player);
        p.key = ScaleKey::fromName(projectKey);
        p.trackData.tracks[0].stem = stem;
        V3ChordProgression progression;
        progression.key = ScaleKey::fromName(sampleKey);
        // The sample states its key through its chord progression, so without one the shift would
        // have no key to start from.
        p.trackData.tracks[0].samples[0].chordProgression = progression;
        player.make();
        player.load(p);
        player.service->setKey(p.key, offset);
        const auto *bundle = player.service->sequencer()->bundle({"t", 0, Strength::low, false});
        QVERIFY(bundle);
        // The wanted shift is known as soon as the key is set; the shift of the loop in use
        // follows when its rendering is ready.
        QCOMPARE(bundle->keyShift, shift);
        // The loop is rendered again in the new key off this thread; stopped, it takes over when ready.
        QTRY_COMPARE_WITH_TIMEOUT(bundle->bufferShift, shift, 60000);
        // Once the loop carries the shift, the live pitch unit must add none. A loop rendered 3
        // semitones up and shifted by 3 again would sound 6 too high.
        QCOMPARE(bundle->timePitch->pitchShift(), 0.0);
    }
};

// The tempo changes and the offline rendering loop rely on an event loop, which a core application
// provides without a display.
QTEST_GUILESS_MAIN(TestPlayerService)
#include "tst_PlayerService.moc"

/*
 * Exercises the playback helpers built on the audio graph: suspending an idle device, session
 * listeners and activation, the tempo and pitch node, and rendering a loop file to an exact
 * length. Device tests run the engine on the null device and wait for its sample time to move,
 * while the tempo node and normalizer are judged on buffers rendered without a device. Several
 * tests touch process-wide state, namely the shared session coordinator, the configured sample
 * rate and the Qt message handler. Listener counts are therefore taken relative to a starting
 * value, and the activation test ends with the rate back at 44100.
 */
#include "AudioTestSupport.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/PlayerNode.h"
#include "AudioGraph/Settings.h"
#include "Core/Audio/AudioNormalizer.h"
#include "Core/Audio/AudioSessionCoordinator.h"
#include "Core/Audio/DeviceIdler.h"
#include "Core/Audio/TimePitchNode.h"

#include <QTemporaryDir>
#include <sndfile.h>
#include <QtTest>

#include <thread>

using namespace AudioGraph;
using namespace AudioTest;

namespace {

int g_messages = 0;
// Holds the handler that countInfo replaced, so that counted messages still reach the test log.
QtMessageHandler g_previous = nullptr;
void countInfo(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category arrives as a C string; wrapping it in a QByteArray compares the text and not
    // the pointers.
    if (type == QtInfoMsg && QByteArray(context.category) == "com.melvaron.core.AudioSessionCoordinator")
        ++g_messages;
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot it is named after. A failed check returns from its slot at once,
// so anything that must be undone has to be undone before the check.
class TestCoreAudio : public QObject {
    Q_OBJECT

private slots:
    void deviceIdlerLetsTheTailPlayOut_data()
    {
        QTest::addColumn<double>("tailSeconds"); // what still sounds when the idle is asked for
        QTest::newRow("silent") << 0.0;
        QTest::newRow("half a second of tail") << 0.5;
    }

    void deviceIdlerLetsTheTailPlayOut()
    {
        QFETCH(double, tailSeconds);
        Engine engine(Engine::Options{.device = DeviceKind::Null});
        auto player = std::make_shared<PlayerNode>();
        engine.setOutput(player);
        // The tap runs while the device renders, hence the atomic. Starting at -1 lets the silent
        // row pass the later check, since its tailEnd is also -1 and -1 >= -2.
        std::atomic<int64_t> lastSound{-1};
        engine.setOutputTap([&](Block block, int frames, int64_t sampleTime) {
            for (int f = 0; f < frames; ++f)
                if (block[0][f] != 0.0f)
                    lastSound.store(sampleTime + f);
        });
        int64_t tailEnd = -1;
        if (tailSeconds > 0) {
            const auto tail = sine(440, tailSeconds);
            player->schedule(tail);
            player->play();
            tailEnd = tail->frameLength() - 1;
        }
        engine.start();
        // Idling is requested only once the engine has rendered past frame 1024, so the idler
        // meets a device that is really pulling.
        QTRY_VERIFY(engine.sampleTime() > 1024);
        DeviceIdler idler(engine);
        idler.idle();
        // With nothing sounding, idle() suspends within the call; with a tail it has to return
        // while the device still runs and leave the suspension for later.
        QCOMPARE(engine.isDeviceSuspended(), tailSeconds == 0);
        QTRY_VERIFY_WITH_TIMEOUT(engine.isDeviceSuspended(), 20000);
        QVERIFY(!idler.isIdlePending());
        // The whole tail was heard, then a quiet moment, before the device stopped pulling.
        QVERIFY(lastSound.load() >= tailEnd - 1);
        if (tailSeconds > 0)
            QVERIFY(engine.sampleTime() >= tailEnd + DeviceIdler::kQuietFrames);
        // Sample time must stand still while a reference device renders a quarter of a second
        // (11025 frames), which proves the suspension without relying on a fixed sleep.
        const int64_t at = engine.sampleTime();
        QVERIFY(referenceDeviceRendered(44100 / 4));
        QCOMPARE(engine.sampleTime(), at);
        idler.wake();
        QTRY_VERIFY(engine.sampleTime() > at);
        engine.stop();
    }

    void sessionListenersAreKeptAndRemovedByToken()
    {
        auto &coordinator = AudioSessionCoordinator::shared();
        // The coordinator is shared by the whole process, so the counts are checked as differences
        // from this value.
        const int before = coordinator.listenerCount();
        bool called = false;
        AudioSessionListenerCallbacks callbacks;
        callbacks.onInterruptionBegan = [&] { called = true; };
        const auto a = coordinator.addListener(callbacks);
        const auto b = coordinator.addListener(callbacks);
        // The same callbacks added twice give two registrations with their own tokens. Removing a
        // token again, or one that was never issued, changes nothing, so the count falls by one
        // and not by three.
        QVERIFY(!(a == b));
        QCOMPARE(coordinator.listenerCount(), before + 2);
        coordinator.removeListener(a);
        coordinator.removeListener(a);
        coordinator.removeListener(AudioSessionListenerToken{QUuid::createUuid()});
        QCOMPARE(coordinator.listenerCount(), before + 1);
        coordinator.removeListener(b);
        QCOMPARE(coordinator.listenerCount(), before);
        QVERIFY(!called);
    }

    void queuedListenerCallbacksRunOnTheMainThreadWhileTheOwnerLives()
    {
        auto owner = std::make_unique<QObject>();
        QList<QString> calls;
        const auto mainThread = QThread::currentThread();
        // Builds a callback that takes the name by value, because the argument is gone by the time
        // the queued call runs, while the list is shared by reference.
        auto record = [&](const QString &name) {
            return [&calls, mainThread, name] {
                QCOMPARE(QThread::currentThread(), mainThread);
                calls.append(name);
            };
        };
        const auto callbacks = AudioSessionListenerCallbacks::queuedTo(owner.get(), record("began"), record("ended"),
                                                                       record("disconnected"));
        // Joining before the list is read means all four calls have been made. The last one has no
        // handler behind it: it must be callable and leave no entry.
        std::thread([&] {
            callbacks.onInterruptionBegan();
            callbacks.onInterruptionEnded(true);
            callbacks.onRouteChangedDeviceDisconnected();
            callbacks.onRouteChangedDeviceConnected();
        }).join();
        QVERIFY(calls.isEmpty()); // queued, not run on the caller's thread
        QCoreApplication::processEvents();
        QCOMPARE(calls, (QList<QString>{"began", "ended", "disconnected"}));

        // The call is already queued when the owner is destroyed, so running the event loop must
        // drop it and not run it against a dead owner.
        callbacks.onInterruptionBegan();
        owner.reset();
        QCoreApplication::processEvents();
        QCOMPARE(calls.size(), 3); // the owner went away before the call ran
    }

    void activationPinsTheSampleRateAndLogsOnce()
    {
        Settings::setSampleRate(48000);
        Engine::Options options;
        options.device = DeviceKind::Null;
        Engine engine(options);
        QVERIFY_THROWS_EXCEPTION(AudioError, engine.start()); // the graph cannot run at another rate

        g_messages = 0;
        g_previous = qInstallMessageHandler(countInfo);
        // Enables info messages for this category so that they get as far as the message handler.
        QLoggingCategory::setFilterRules("com.melvaron.core.AudioSessionCoordinator.info=true");
        AudioSessionCoordinator::shared().activateSession();
        // The earlier handler goes back before the count is compared; a failing comparison returns
        // at once and would otherwise leave countInfo installed.
        qInstallMessageHandler(g_previous);
        QCOMPARE(g_messages, 1);
        QCOMPARE(Settings::sampleRate(), 44100.0);
        // The engine that refused to start at 48000 is started again, so a failed start must leave
        // it usable.
        engine.start();
        QVERIFY(engine.isRunning());
        engine.stop();
    }

    void timePitchNodeStartsNeutral()
    {
        TimePitchNode node(nullptr);
        QCOMPARE(node.timePitch()->rate(), 1.0f);
        QCOMPARE(node.timePitch()->pitch(), 0.0f);
        QCOMPARE(node.timePitch()->overlap(), 12.0f);
        QVERIFY(node.timePitch()->isStarted());
        QCOMPARE(node.targetBPM(), 120.0);
        QCOMPARE(node.originalBPM(), 120.0);
        QCOMPARE(node.tempoMultiplier(), 1.0);
        QCOMPARE(node.output(), AudioGraph::NodePtr(node.timePitch()));
    }

    void timePitchNodeMapsTemposAndSemitones()
    {
        TimePitchNode node(nullptr);
        // The multiplier is the second argument over the third: 90 / 120 = 0.75.
        node.configure(0, 90, 120);
        QCOMPARE(node.tempoMultiplier(), 0.75);
        QCOMPARE(node.timePitch()->rate(), 0.75f);

        // An original tempo of zero gives no ratio, so the last multiplier, 0.75, stays in force
        // even when the target changes to 100.
        node.setOriginalBPM(0);
        node.setTargetBPM(100);
        QCOMPARE(node.tempoMultiplier(), 0.75);
        QCOMPARE(node.timePitch()->rate(), 0.75f);

        // The unit's rate is limited to 1/32 through 32, so 40 becomes 32 and 0.01 becomes
        // 0.03125, while the node goes on reporting the multiplier it was given.
        node.setTempoMultiplier(40);
        QCOMPARE(node.timePitch()->rate(), 32.0f);
        node.setTempoMultiplier(0.01);
        QCOMPARE(node.tempoMultiplier(), 0.01);
        QCOMPARE(node.timePitch()->rate(), 0.03125f);

        // Semitones become cents: 7 gives 700. A shift of -30 would be -3000 and is held at -2400,
        // though pitchShift() still returns -30.
        node.setPitchShift(7);
        QCOMPARE(node.timePitch()->pitch(), 700.0f);
        node.setPitchShift(-30);
        QCOMPARE(node.timePitch()->pitch(), -2400.0f);
        QCOMPARE(node.pitchShift(), -30.0);

        node.setOriginalBPM(120);
        node.setTargetBPM(0);
        QCOMPARE(node.tempoMultiplier(), 0.0);
        QCOMPARE(node.timePitch()->rate(), 0.03125f);
    }

    void timePitchNodeShiftsAnOctave()
    {
        auto tone = sine(330, 0.8);
        auto player = std::make_shared<PlayerNode>();
        player->schedule(tone);
        player->play();
        TimePitchNode node(player);
        node.setPitchShift(12);
        auto out = renderOffline(node.output(), tone->frameLength());
        // An octave above 330 Hz is 660 Hz. The window leaves out the first 8000 frames and the
        // end of the 35280, where the shifter is starting or running out.
        QVERIFY(std::abs(zeroCrossingFrequency(*out, 8000, 30000) / 660.0 - 1.0) < 0.01);
    }

    void normalizerLengthIsExact_data()
    {
        QTest::addColumn<double>("source");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("beats");
        QTest::addColumn<int64_t>("frames");
        // The length is beats * 60 / target * 44100: 16 beats at 120 last 8 s, or 352800 frames.
        // At 130 the result is 325661.54 and the fraction is dropped; 0.00001 beats give 0.22 of a
        // frame, raised to the minimum of one.
        QTest::newRow("16 beats at 120") << 120.0 << 120.0 << 16.0 << int64_t(352800);
        QTest::newRow("16 beats at 90, from 100") << 100.0 << 90.0 << 16.0 << int64_t(470400);
        QTest::newRow("16 beats at 130 truncates") << 130.0 << 130.0 << 16.0 << int64_t(325661);
        QTest::newRow("no source tempo") << 0.0 << 120.0 << 16.0 << int64_t(352800);
        QTest::newRow("under one frame") << 120.0 << 120.0 << 0.00001 << int64_t(1);
    }

    void normalizerLengthIsExact()
    {
        QFETCH(double, source);
        QFETCH(double, target);
        QFETCH(double, beats);
        QFETCH(int64_t, frames);
        QTemporaryDir dir;
        AudioFile file(writeWav(dir.filePath("loop.wav"), *sine(440, 0.5)).toStdString());
        auto result = AudioNormalizer::normalize(file, source, target, beats, 44100);
        QCOMPARE(result->frameLength(), frames);
        QCOMPARE(result->channelCount(), 2);
        // Normalizing must leave the caller's read position at the start of the file.
        QCOMPARE(file.framePosition(), int64_t(0));
        // The half-second source is followed by silence.
        if (frames > 44100)
            QCOMPARE(peak(*result, frames - 1000), 0.0);
    }

    void normalizerStretchesAtUnchangedPitch()
    {
        QTemporaryDir dir;
        // Two seconds made at 100 BPM, rendered at 120: the first 1.667 s hold the whole source.
        AudioFile file(writeWav(dir.filePath("loop.wav"), *sine(500, 2.0)).toStdString());
        auto result = AudioNormalizer::normalize(file, 100, 120, 4, 44100);
        QCOMPARE(result->frameLength(), int64_t(88200));
        // Speeding up by plain resampling would raise the tone to 600 Hz, far outside the 0.5 %
        // allowed here.
        QVERIFY(std::abs(zeroCrossingFrequency(*result, 4000, 70000) / 500.0 - 1.0) < 0.005);
        QVERIFY(rms(*result, 0, 4000, 70000) > 0.3);
        // The stretched source ends near frame 73500 (2 s * 100 / 120), so from 75000 to the end
        // at 88200 only padding is left.
        QVERIFY(rms(*result, 0, 75000, 88200) < 0.01);
    }

    void normalizerKeepsMono()
    {
        QTemporaryDir dir;
        auto mono = sine(440, 0.5, 0.5f, 1);
        const QString path = dir.filePath("mono.wav");
        {
            // A mono file: the WAV writer always writes stereo, so write this one by hand.
            SF_INFO info{};
            info.samplerate = 44100;
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            SNDFILE *f = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
            QVERIFY(f);
            sf_writef_float(f, mono->channel(0), mono->frameLength());
            // Closing finishes the file before AudioFile opens it by path.
            sf_close(f);
        }
        AudioFile file(path.toStdString());
        auto result = AudioNormalizer::normalize(file, 110, 120, 1, 44100);
        QCOMPARE(result->channelCount(), 1);
        // One beat at 120 BPM is half a second, 22050 frames.
        QCOMPARE(result->frameLength(), int64_t(22050));
    }

    void normalizerRejectsBadRequests_data()
    {
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("beats");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("code");
        const int render = int(AudioNormalizerError::Code::RenderFailed);
        QTest::newRow("no beats") << 120.0 << 0.0 << 44100.0 << render;
        QTest::newRow("no tempo") << 0.0 << 16.0 << 44100.0 << render;
        QTest::newRow("tempo not a number") << std::nan("") << 16.0 << 44100.0 << render;
        // A million beats at 0.0001 BPM come to about 2.6e16 frames, far beyond a 32-bit count.
        QTest::newRow("longer than 32 bits") << 0.0001 << 1.0e6 << 44100.0 << render;
        QTest::newRow("another sample rate")
            << 120.0 << 16.0 << 48000.0 << int(AudioNormalizerError::Code::UnsupportedAudioFormat);
    }

    void normalizerRejectsBadRequests()
    {
        QFETCH(double, target);
        QFETCH(double, beats);
        QFETCH(double, rate);
        QFETCH(int, code);
        QTemporaryDir dir;
        AudioFile file(writeWav(dir.filePath("loop.wav"), *sine(440, 0.1)).toStdString());
        try {
            AudioNormalizer::normalize(file, 120, target, beats, rate);
            // Reached only if normalize returns. An exception of another type passes the catch
            // below and also fails the test.
            QFAIL("normalize should fail");
        } catch (const AudioNormalizerError &error) {
            QCOMPARE(int(error.code()), code);
            QVERIFY(!error.localizedDescription().isEmpty());
        }
    }
};

// Creates a QCoreApplication without a GUI; the queued-callback test needs it to process events.
QTEST_GUILESS_MAIN(TestCoreAudio)
#include "tst_CoreAudio.moc"

/*
 * Writes short sine WAVs into a temporary directory, asks a cache of tempo-stretched loops for
 * them, and judges the cache by its counters (passes, decodes, bytes) and by whether two answers
 * are the same buffer. Tests build their own cache over their own directory, so counts start at
 * zero and nothing leaks between them. The last two tests also install a hook that runs on the
 * pool thread of a pass, to hold passes back or to read the thread's priority. That hook writes to
 * the test's locals under a mutex, so a scope guard takes it out before those locals go.
 */
#include "PlaybackTestSupport.h"

#include "Core/Audio/AudioNormalizer.h"
#include "Core/Audio/NormalizedBufferCache.h"
#include "tests/support/Waits.h"

#include <QtConcurrent>
#include <QtTest>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace PlaybackTest;

class TestNormalizedBufferCache : public QObject {
    Q_OBJECT

private slots:
    void eachDistinctKeyIsNormalisedOnceAndShared()
    {
        QTemporaryDir dir;
        const QString a = writeWav(dir.filePath("a.wav"), *AudioTest::sine(440, 1.0, 0.3f));
        const QString b = writeWav(dir.filePath("b.wav"), *AudioTest::sine(660, 1.0, 0.3f));
        NormalizedBufferCache cache;
        // Eight threads ask for the same loop at once: one normalisation, one buffer.
        QList<QFuture<NormalizedBufferCache::Buffer>> jobs;
        for (int i = 0; i < 8; ++i)
            jobs.append(QtConcurrent::run([&] { return cache.normalized(a, 120, 240, 4); }));
        // Every job is finished before the count is read, so a second pass started late could not
        // slip past the check. The jobs also hold references to the cache and the path, which must
        // outlive them.
        for (auto &job : jobs)
            job.waitForFinished();
        QCOMPARE(cache.normalizationCount(), 1);
        for (auto &job : jobs)
            QCOMPARE(job.result().get(), jobs.first().result().get());
        QCOMPARE(jobs.first().result()->frameLength(), 44100); // 4 beats at 240

        // Another target tempo, another file: each its own entry.
        QCOMPARE(cache.normalized(a, 120, 120, 4)->frameLength(), 88200);
        cache.normalized(b, 120, 240, 4);
        // Three keys so far: the first file at 240, the same file at 120, and the second file at
        // 240.
        QCOMPARE(cache.normalizationCount(), 3);
        // The awaited call and the plain one look up the same entries: this key exists, so no
        // fourth pass runs and both give the same pointer.
        auto viaTask = QCoro::waitFor(cache.normalizedAsync(b, 120, 240, 4));
        QCOMPARE(cache.normalizationCount(), 3);
        QCOMPARE(viaTask.get(), cache.normalized(b, 120, 240, 4).get());

        // Busy from the moment a job is handed to the pool until it is done.
        QVERIFY(!cache.isBusy());
        // 96 BPM is a new key, so there is real work to be busy with: 4 beats last 4 * 60 / 96 =
        // 2.5 s, or 110250 frames. The task runs from the call on, before anyone awaits it.
        auto pending = cache.normalizedAsync(b, 120, 96, 4);
        QVERIFY(cache.isBusy());
        QCOMPARE(QCoro::waitFor(std::move(pending))->frameLength(), 110250);
        // Polled, because having the result in hand does not by itself mean the cache has already
        // gone idle.
        QTRY_VERIFY(!cache.isBusy());
    }

    // At 120 the target equals the source tempo, so only the pitch changes. At 150 the same pass
    // has to stretch as well: 4 beats shrink from 2 s to 1.6 s.
    void aKeyShiftIsItsOwnEntry_data()
    {
        QTest::addColumn<double>("targetBpm");
        QTest::newRow("tempo kept") << 120.0;
        QTest::newRow("stretched") << 150.0;
    }
    // The export shifts in the stretch's pass: the shifted loop is cached apart from the plain one
    // the player uses, at its own pitch, and made once.
    void aKeyShiftIsItsOwnEntry()
    {
        QFETCH(double, targetBpm);
        QTemporaryDir dir;
        const QString a = writeWav(dir.filePath("a.wav"), *AudioTest::sine(440, 2.0, 0.3f));
        NormalizedBufferCache cache;
        const auto plain = cache.normalized(a, 120, targetBpm, 4);
        const auto shifted = cache.normalized(a, 120, targetBpm, 4, 3);
        QCOMPARE(cache.normalizationCount(), 2);
        QCOMPARE(shifted->frameLength(), plain->frameLength());
        // The first and last 4000 frames are left out, so that the loop's edges do not disturb the
        // count of zero crossings.
        const int64_t end = plain->frameLength() - 4000;
        QVERIFY(std::abs(AudioTest::zeroCrossingFrequency(*plain, 4000, end) / 440 - 1) < 0.002);
        // Three semitones up from 440 Hz is 440 * 2^(3/12), about 523.25 Hz. The tolerance of 0.2
        // % is about 3.5 cents, far less than a semitone.
        QVERIFY(std::abs(AudioTest::zeroCrossingFrequency(*shifted, 4000, end) / (440 * std::pow(2.0, 3.0 / 12)) - 1)
                < 0.002);
        QCOMPARE(cache.normalized(a, 120, targetBpm, 4, 3).get(), shifted.get());
        QCOMPARE(QCoro::waitFor(cache.normalizedAsync(a, 120, targetBpm, 4, 3)).get(), shifted.get());
        QCOMPARE(cache.normalizationCount(), 2);
    }

    // The file does not exist at the first request. Were the failure stored under its key, the
    // second request would throw again although the file is there by then.
    void aFailureIsNotKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("late.wav");
        NormalizedBufferCache cache;
        QVERIFY_THROWS_EXCEPTION(std::exception, cache.normalized(path, 120, 120, 4));
        writeWav(path, *AudioTest::sine(440, 1.0, 0.3f));
        QCOMPARE(cache.normalized(path, 120, 120, 4)->frameLength(), 88200);
        // The count covers attempts, not successes: the one that threw and the one that worked.
        QCOMPARE(cache.normalizationCount(), 2);
    }

    void theByteLimitForgetsTheLeastRecentlyUsed()
    {
        QTemporaryDir dir;
        const QString a = writeWav(dir.filePath("a.wav"), *AudioTest::sine(440, 1.0, 0.3f));
        // 4 beats at 120 BPM are 2 s, or 88200 frames; in two float channels that makes 705600
        // bytes.
        const int64_t oneLoop = 88200 * 2 * int64_t(sizeof(float));
        // Room for two loops. The loops at 121 and 122 BPM are slightly shorter than the first, so
        // these two fit together while all three do not.
        NormalizedBufferCache cache(2 * oneLoop);
        auto first = cache.normalized(a, 120, 120, 4);
        cache.normalized(a, 120, 121, 4);
        cache.normalized(a, 120, 122, 4); // over the limit: the first goes
        QVERIFY(cache.byteCount() <= 2 * oneLoop + oneLoop / 50);
        QCOMPARE(first->frameLength(), 88200); // a holder keeps its buffer
        // The dropped key is made again even though its old buffer is still alive in the test: the
        // cache does not find buffers through their holders.
        cache.normalized(a, 120, 120, 4);
        QCOMPARE(cache.normalizationCount(), 4);
    }

    // When a player goes, what only the cache still holds is forgotten; a loop someone plays stays.
    void releasingForgetsOnlyWhatNoOneHolds()
    {
        QTemporaryDir dir;
        const QString a = writeWav(dir.filePath("a.wav"), *AudioTest::sine(440, 1.0, 0.3f));
        const int64_t oneLoop = 88200 * 2 * int64_t(sizeof(float));
        NormalizedBufferCache cache;
        const auto held = cache.normalized(a, 120, 120, 4);
        cache.normalized(a, 120, 121, 4);
        cache.normalized(a, 120, 122, 4);
        const int64_t before = cache.byteCount();
        const int64_t released = cache.releaseUnheld();
        // Two loops go, those at 121 and 122 BPM, whose results were discarded. Each is a little
        // shorter than the loop at 120, but together they exceed it.
        QVERIFY(released > oneLoop);
        QCOMPARE(cache.byteCount(), before - released);
        // What stays is the one held loop, at least one loop's bytes and less than two.
        QVERIFY(cache.byteCount() >= oneLoop && cache.byteCount() < 2 * oneLoop);
        QCOMPARE(cache.normalized(a, 120, 120, 4).get(), held.get());
        QCOMPARE(cache.normalizationCount(), 3);
        cache.normalized(a, 120, 121, 4);
        QCOMPARE(cache.normalizationCount(), 4); // made again
        QCOMPARE(cache.releaseUnheld(), cache.byteCount() - held->frameLength() * 2 * int64_t(sizeof(float)));
    }

    // The totals include the first decode. With another file in between, the first is decoded, the
    // second takes its place, and the first is decoded again, which makes three.
    void aFileIsDecodedOnceWhileItStaysTheSame_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<int>("decodes");
        QTest::newRow("nothing") << QStringLiteral("nothing") << 1;
        QTest::newRow("the file rewritten") << QStringLiteral("rewritten") << 2;
        QTest::newRow("the players gone") << QStringLiteral("released") << 2;
        QTest::newRow("another file over the limit") << QStringLiteral("another") << 3;
    }
    // A loop's key shifts are passes of their own over the file decoded once, each sample for sample
    // what a fresh decode renders; the file changed on disk, the players gone or the limit reached
    // by another file, it is decoded again (and the change is heard).
    void aFileIsDecodedOnceWhileItStaysTheSame()
    {
        QFETCH(QString, between);
        QFETCH(int, decodes);
        QTemporaryDir dir;
        const QString a = writeWav(dir.filePath("a.wav"), *AudioTest::sine(440, 1.0, 0.3f));
        const QString b = writeWav(dir.filePath("b.wav"), *AudioTest::sine(660, 1.0, 0.3f));
        int64_t oneFile = 0;
        {
            // The decoded size is measured on a cache of its own, since the limit below is set in
            // terms of it and the counters of the cache under test must start at zero.
            NormalizedBufferCache probe;
            probe.normalized(a, 120, 120, 2, 1.0);
            oneFile = probe.decodedByteCount();
        }
        QVERIFY(oneFile >= 44100 * 2 * int64_t(sizeof(float)));
        // The decoded files may take one and a half files' bytes, so one fits and two do not. The
        // limit of the finished loops is set far out of reach, so that only this one acts.
        NormalizedBufferCache cache(int64_t(1) << 30, NormalizedBufferCache::defaultPassBudget(), oneFile * 3 / 2);
        cache.normalized(a, 120, 120, 2, 1.0);
        QCOMPARE(cache.decodeCount(), 1);
        if (between == "rewritten") {
            // Both pitch and length differ from the first version, so stale audio would show in
            // the comparison and in the tone below.
            writeWav(a, *AudioTest::sine(550, 1.1, 0.3f));
        } else if (between == "released") {
            // Nobody kept the result of the first pass, so there is something to release.
            QVERIFY(cache.releaseUnheld() > 0);
            QCOMPARE(cache.decodedByteCount(), 0);
        } else if (between == "another") {
            cache.normalized(b, 120, 120, 2, 1.0);
            QVERIFY(cache.decodedByteCount() <= oneFile * 3 / 2);
        }
        // Another key shift is another key, so a pass has to run and needs the decoded file. A
        // repeat of the first request could be answered from the finished loop and would say
        // nothing about decoding.
        const auto shifted = cache.normalized(a, 120, 120, 2, 2.0);
        QCOMPARE(cache.decodeCount(), decodes);
        AudioGraph::AudioFile fresh(a.toStdString());
        const auto expected = AudioNormalizer::normalize(fresh, 120, 120, 2, kSampleRate, 2.0);
        QCOMPARE(shifted->frameLength(), expected->frameLength());
        for (int c = 0; c < expected->channelCount(); ++c)
            QVERIFY2(
                std::equal(expected->channel(c), expected->channel(c) + expected->frameLength(), shifted->channel(c)),
                qPrintable(QStringLiteral("channel %1 differs from a fresh decode's render").arg(c)));
        // Two semitones up, 440 Hz becomes about 493.9 Hz and 550 Hz about 617.4 Hz. The measured
        // stretch leaves out a tenth of a second at each end of the 44100 frames.
        const double hz = (between == "rewritten" ? 550 : 440) * std::pow(2.0, 2.0 / 12.0);
        QVERIFY(AudioTest::toneLevel(*shifted, hz, 4410, 39690) > 0.15);
    }

    // With every thread of the pool busy, a loop heard now starts before one asked for earlier.
    void aLoopHeardNowStartsFirst()
    {
        QTemporaryDir dir;
        const QString a = writeWav(dir.filePath("a.wav"), *AudioTest::sine(440, 1.0, 0.3f));
        const QString b = writeWav(dir.filePath("b.wav"), *AudioTest::sine(660, 1.0, 0.3f));
        const QString c = writeWav(dir.filePath("c.wav"), *AudioTest::sine(550, 1.0, 0.3f));
        NormalizedBufferCache cache;
        std::mutex lock;
        std::condition_variable opened;
        int open = 0; // fillers let go, one at a time
        int fillers = 0;
        QStringList started;
        // Passes over the first file are fillers: each takes the next index and waits until `open`
        // has passed it, so raising `open` to 1 frees exactly one. The wait gives up the mutex,
        // which lets the other passes in. Passes over other files only note their order.
        cache.setPassHook([&](const QString &path, double) {
            std::unique_lock hold(lock);
            if (path != a) {
                started << QFileInfo(path).fileName();
                return;
            }
            const int index = fillers++;
            opened.wait(hold, [&] { return index < open; });
        });
        // However the test ends, nothing is held and nothing runs on once the cache is gone.
        const auto release = qScopeGuard([&] {
            {
                std::lock_guard hold(lock);
                // Higher than any filler's index, so all of them go on.
                open = 1 << 20;
            }
            opened.notify_all();
            (void)QTest::qWaitFor([&] { return !cache.isBusy(); }, testing::renderWaitMs);
            // Taken out only after the wait for idle, as a running pass may still call it and it
            // refers to this test's locals.
            cache.setPassHook({});
        });
        auto state = [&] {
            std::lock_guard hold(lock);
            return std::pair{fillers, started};
        };
        // The test's own callback is not real-time: the pool of low priority, a thread per core.
        const int threads = std::max(2, int(std::thread::hardware_concurrency()));
        std::vector<QCoro::Task<NormalizedBufferCache::Buffer>> held;
        // Each filler has its own tempo, since equal keys would share one pass and leave threads
        // free.
        for (int i = 0; i < threads; ++i)
            held.push_back(cache.normalizedAsync(a, 120, 120 + i, 2));
        // The pool must be full before the two loops are queued. With fewer fillers than threads,
        // a free thread would start the earlier request at once and the order would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(state().first, threads, testing::renderWaitMs);
        auto later = cache.normalizedAsync(b, 120, 120, 2, 1.0);
        auto heard = cache.normalizedAsync(c, 120, 120, 2, 1.0, NormalizedBufferCache::Urgency::heardNow);
        {
            std::lock_guard hold(lock);
            // One filler leaves, so one thread comes free and has to choose between the two
            // waiting loops.
            open = 1;
        }
        opened.notify_all();
        QTRY_VERIFY_WITH_TIMEOUT(!state().second.isEmpty(), testing::renderWaitMs);
        QCOMPARE(state().second.first(), QStringLiteral("c.wav"));
        {
            std::lock_guard hold(lock);
            open = 1 << 20;
        }
        opened.notify_all();
        QCOMPARE(QCoro::waitFor(std::move(heard))->frameLength(), 44100);
        QCOMPARE(QCoro::waitFor(std::move(later))->frameLength(), 44100);
        QCOMPARE(state().second, (QStringList{"c.wav", "b.wav"}));
        // The fillers' tasks are awaited too, so none is still under way when the cache goes.
        for (auto &task : held)
            (void)QCoro::waitFor(std::move(task));
    }

    // Loops wanted next yield to those heard now: their passes run a step below the others'
    // priority, those heard now at it or above.
    void theLoopsWantedNextYieldToThoseHeardNow()
    {
        using Urgency = NormalizedBufferCache::Urgency;
        QTemporaryDir dir;
        NormalizedBufferCache cache;
        std::mutex lock;
        std::map<QString, int> niceness;
        cache.setPassHook([&](const QString &path, double) {
            // On Linux the nice value belongs to the thread, so the thread's id is asked for
            // rather than the process's. A higher value means a lower priority.
            const int nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
            std::lock_guard hold(lock);
            niceness[QFileInfo(path).baseName()] = nice;
        });
        const auto unhook = qScopeGuard([&] { cache.setPassHook({}); });
        for (const auto &[name, urgency] :
             {std::pair{"background", Urgency::background}, std::pair{"next", Urgency::afterHeardNow},
              std::pair{"heard", Urgency::heardNow}}) {
            const QString path =
                writeWav(dir.filePath(QStringLiteral("%1.wav").arg(name)), *AudioTest::sine(440, 1.0, 0.3f));
            // Each pass is awaited before the next is asked for, and each has a file of its own,
            // so every urgency gets a real pass and one entry in the map.
            QCOMPARE(QCoro::waitFor(cache.normalizedAsync(path, 120, 120, 2, 1.0, urgency))->frameLength(), 44100);
        }
        std::lock_guard hold(lock);
        // Checked first, because looking up a missing name in the map would insert a zero and
        // compare that.
        QCOMPARE(niceness.size(), size_t(3));
        QCOMPARE(niceness["next"], niceness["background"] + 5);
        QVERIFY2(niceness["heard"] <= niceness["background"],
                 qPrintable(QStringLiteral("heard now at %1, the others at %2")
                                .arg(niceness["heard"])
                                .arg(niceness["background"])));
    }
};

// Awaiting tasks and polling need an event loop, but nothing here needs a display.
QTEST_GUILESS_MAIN(TestNormalizedBufferCache)
#include "tst_NormalizedBufferCache.moc"

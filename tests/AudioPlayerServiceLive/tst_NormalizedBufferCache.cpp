#include "PlaybackTestSupport.h"

#include "Core/Audio/AudioNormalizer.h"
#include "Core/Audio/NormalizedBufferCache.h"

#include <QtConcurrent>
#include <QtTest>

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
        for (auto &job : jobs)
            job.waitForFinished();
        QCOMPARE(cache.normalizationCount(), 1);
        for (auto &job : jobs)
            QCOMPARE(job.result().get(), jobs.first().result().get());
        QCOMPARE(jobs.first().result()->frameLength(), 44100); // 4 beats at 240

        // Another target tempo, another file: each its own entry.
        QCOMPARE(cache.normalized(a, 120, 120, 4)->frameLength(), 88200);
        cache.normalized(b, 120, 240, 4);
        QCOMPARE(cache.normalizationCount(), 3);
        auto viaTask = QCoro::waitFor(cache.normalizedAsync(b, 120, 240, 4));
        QCOMPARE(cache.normalizationCount(), 3);
        QCOMPARE(viaTask.get(), cache.normalized(b, 120, 240, 4).get());

        // Busy from the moment a job is handed to the pool until it is done.
        QVERIFY(!cache.isBusy());
        auto pending = cache.normalizedAsync(b, 120, 96, 4);
        QVERIFY(cache.isBusy());
        QCOMPARE(QCoro::waitFor(std::move(pending))->frameLength(), 110250);
        QTRY_VERIFY(!cache.isBusy());
    }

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
        const int64_t end = plain->frameLength() - 4000;
        QVERIFY(std::abs(AudioTest::zeroCrossingFrequency(*plain, 4000, end) / 440 - 1) < 0.002);
        QVERIFY(std::abs(AudioTest::zeroCrossingFrequency(*shifted, 4000, end) / (440 * std::pow(2.0, 3.0 / 12)) - 1)
                < 0.002);
        QCOMPARE(cache.normalized(a, 120, targetBpm, 4, 3).get(), shifted.get());
        QCOMPARE(QCoro::waitFor(cache.normalizedAsync(a, 120, targetBpm, 4, 3)).get(), shifted.get());
        QCOMPARE(cache.normalizationCount(), 2);
    }

    void aFailureIsNotKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("late.wav");
        NormalizedBufferCache cache;
        QVERIFY_THROWS_EXCEPTION(std::exception, cache.normalized(path, 120, 120, 4));
        writeWav(path, *AudioTest::sine(440, 1.0, 0.3f));
        QCOMPARE(cache.normalized(path, 120, 120, 4)->frameLength(), 88200);
        QCOMPARE(cache.normalizationCount(), 2);
    }

    void theByteLimitForgetsTheLeastRecentlyUsed()
    {
        QTemporaryDir dir;
        const QString a = writeWav(dir.filePath("a.wav"), *AudioTest::sine(440, 1.0, 0.3f));
        const int64_t oneLoop = 88200 * 2 * int64_t(sizeof(float));
        NormalizedBufferCache cache(2 * oneLoop);
        auto first = cache.normalized(a, 120, 120, 4);
        cache.normalized(a, 120, 121, 4);
        cache.normalized(a, 120, 122, 4); // over the limit: the first goes
        QVERIFY(cache.byteCount() <= 2 * oneLoop + oneLoop / 50);
        QCOMPARE(first->frameLength(), 88200); // a holder keeps its buffer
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
        QVERIFY(released > oneLoop);
        QCOMPARE(cache.byteCount(), before - released);
        QVERIFY(cache.byteCount() >= oneLoop && cache.byteCount() < 2 * oneLoop);
        QCOMPARE(cache.normalized(a, 120, 120, 4).get(), held.get());
        QCOMPARE(cache.normalizationCount(), 3);
        cache.normalized(a, 120, 121, 4);
        QCOMPARE(cache.normalizationCount(), 4); // made again
        QCOMPARE(cache.releaseUnheld(), cache.byteCount() - held->frameLength() * 2 * int64_t(sizeof(float)));
    }
};

QTEST_GUILESS_MAIN(TestNormalizedBufferCache)
#include "tst_NormalizedBufferCache.moc"

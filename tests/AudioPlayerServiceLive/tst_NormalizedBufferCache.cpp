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
        QCOMPARE(jobs.first().result()->frameLength(), 44100);   // 4 beats at 240

        // Another target tempo, another file: each its own entry.
        QCOMPARE(cache.normalized(a, 120, 120, 4)->frameLength(), 88200);
        cache.normalized(b, 120, 240, 4);
        QCOMPARE(cache.normalizationCount(), 3);
        auto viaTask = QCoro::waitFor(cache.normalizedAsync(b, 120, 240, 4));
        QCOMPARE(cache.normalizationCount(), 3);
        QCOMPARE(viaTask.get(), cache.normalized(b, 120, 240, 4).get());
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
        cache.normalized(a, 120, 122, 4);   // over the limit: the first goes
        QVERIFY(cache.byteCount() <= 2 * oneLoop + oneLoop / 50);
        QCOMPARE(first->frameLength(), 88200);   // a holder keeps its buffer
        cache.normalized(a, 120, 120, 4);
        QCOMPARE(cache.normalizationCount(), 4);
    }
};

QTEST_GUILESS_MAIN(TestNormalizedBufferCache)
#include "tst_NormalizedBufferCache.moc"

/*
 * Checks which audio file and tempo are resolved for a sample at a project's tempo, and how many
 * fetches that takes. A fake fetcher delivers only the paths a case lists and logs each batch; the
 * resolver runs on it with a path-to-URL map that it both reads and adds to. The table covers the
 * choice of path, the drum tempo rules and the fallback, while the two tests after it cover a file
 * already in the map and a fetcher that throws.
 */
#include "SampleSelectionFeature/SampleAudioResolver.h"

#include "tests/support/RunTask.h"

#include <QTest>

// The fetcher's answer for a batch: a file for every path it knows.
struct FakeFetch {
    QSet<QString> available;
    QList<QStringList> requests;

    // The returned function refers to this object, so the fake has to stay alive and in place as
    // long as the resolver built from it.
    SampleAudioResolver::FetchFiles function()
    {
        return [this](QStringList paths, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            requests << paths;
            QMap<QString, QUrl> found;
            // An unknown path is left out of the answer without an error, so a missing file
            // reaches the resolver as an absent entry.
            for (const QString &path : paths)
                if (available.contains(path))
                    found.insert(path, QUrl::fromLocalFile(QStringLiteral("/cache/") + path));
            co_return found;
        };
    }
};

// Leaving out the last argument gives a sample with no tempo list at all, which is not the same as
// an empty list.
static V3Sample sample(V3Stem stem, QStringList paths, qint64 originalBpm, std::optional<QList<qint64>> bpms = {})
{
    V3Sample s;
    s.id = QStringLiteral("s");
    s.stemId = stem;
    s.paths = std::move(paths);
    s.originalBpm = originalBpm;
    s.bpms = std::move(bpms);
    return s;
}

class SampleAudioResolverTest : public QObject {
    Q_OBJECT

private slots:
    void resolves_data()
    {
        QTest::addColumn<V3Sample>("sample");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<QStringList>("available");
        QTest::addColumn<QString>("expectedPath"); // empty: nothing resolved
        QTest::addColumn<double>("expectedBpm");
        QTest::addColumn<int>("requests");

        // Holds the losing candidates too, such as the files at 250 and 20, so a wrong choice
        // would be delivered and show up as a wrong path instead of as nothing.
        const QStringList all{QStringLiteral("mel_a.wav"),         QStringLiteral("mel_b.wav"),
                              QStringLiteral("kit_100_dr_01.wav"), QStringLiteral("kit_120_dr_01.wav"),
                              QStringLiteral("kit_95_dr_01.wav"),  QStringLiteral("kit_200_dr_01.wav"),
                              QStringLiteral("kit_250_dr_01.wav"), QStringLiteral("kit_20_dr_01.wav"),
                              QStringLiteral("kit_50_dr_01.wav"),  QStringLiteral("ch.wav")};
        QTest::newRow("melody takes its second path at its own tempo")
            << sample(V3Stem::melody, {QStringLiteral("mel_a.wav"), QStringLiteral("mel_b.wav")}, 95) << qint64(120)
            << all << "mel_b.wav" << 95.0 << 1;
        QTest::newRow("chords with one path")
            << sample(V3Stem::chords, {QStringLiteral("ch.wav")}, 88) << qint64(120) << all << "ch.wav" << 88.0 << 1;
        // Both 100 and 120 are 10 away from 110 and the lower one wins. The sample's path names
        // 120, so the tempo in the file name has to be swapped for the chosen one.
        QTest::newRow("drums tie between 100 and 120 at 110 goes to 100")
            << sample(V3Stem::drums, {QStringLiteral("kit_120_dr_01.wav")}, 120, QList<qint64>{90, 100, 120})
            << qint64(110) << all << "kit_100_dr_01.wav" << 100.0 << 1;
        // The original tempo of 95 stands in for the missing list, and the name follows it: the
        // path says 120, yet the file at 95 is asked for.
        QTest::newRow("drums without tempos use their own")
            << sample(V3Stem::drums, {QStringLiteral("kit_120_dr_01.wav")}, 95) << qint64(120) << all
            << "kit_95_dr_01.wav" << 95.0 << 1;
        QTest::newRow("drums outside the window take the nearest of all")
            << sample(V3Stem::drums, {QStringLiteral("kit_120_dr_01.wav")}, 120, QList<qint64>{200}) << qint64(100)
            << all << "kit_200_dr_01.wav" << 200.0 << 1;
        // The sequencer plays a project at 250 at 210, and one at 20 at 40.
        QTest::newRow("drums for a project over the tempo range: nearest 210")
            << sample(V3Stem::drums, {QStringLiteral("kit_120_dr_01.wav")}, 120, QList<qint64>{200, 250}) << qint64(250)
            << all << "kit_200_dr_01.wav" << 200.0 << 1;
        // Measured from 40, the 50 is 10 away and the 20 is 20 away, so 50 wins. Measured from the
        // raw target of 20, the exact match would have won.
        QTest::newRow("drums for a project under the tempo range: nearest 40")
            << sample(V3Stem::drums, {QStringLiteral("kit_120_dr_01.wav")}, 120, QList<qint64>{20, 50}) << qint64(20)
            << all << "kit_50_dr_01.wav" << 50.0 << 1;
        // The first request, for the file at 100, brings nothing; the second asks for the sample's
        // own path. The tempo then has to be the original 120, since that is what the delivered
        // file plays at.
        QTest::newRow("missing drum tempo file falls back to the base file at its own tempo")
            << sample(V3Stem::drums, {QStringLiteral("kit_120_dr_01.wav")}, 120, QList<qint64>{90, 100, 120})
            << qint64(100) << QStringList{QStringLiteral("kit_120_dr_01.wav")} << "kit_120_dr_01.wav" << 120.0 << 2;
        // Nothing to ask for, so the fetcher must not be called.
        QTest::newRow("no paths") << sample(V3Stem::melody, {}, 120) << qint64(120) << all << QString() << 0.0 << 0;
        QTest::newRow("file not delivered")
            << sample(V3Stem::bass, {QStringLiteral("gone.wav")}, 120) << qint64(120) << all << QString() << 0.0 << 1;
    }

    void resolves()
    {
        QFETCH(V3Sample, sample);
        QFETCH(qint64, target);
        QFETCH(QStringList, available);
        QFETCH(QString, expectedPath);
        QFETCH(double, expectedBpm);
        QFETCH(int, requests);

        FakeFetch fetch;
        fetch.available = QSet<QString>(available.cbegin(), available.cend());
        const SampleAudioResolver resolver(fetch.function());
        // Starts empty, so each file has to come from the fetcher.
        QMap<QString, QUrl> files;
        const auto resolved = testing::runTask(resolver.resolve(sample, target, files));
        if (expectedPath.isEmpty()) {
            QVERIFY(!resolved);
        } else {
            QVERIFY(resolved);
            QCOMPARE(resolved->url, QUrl::fromLocalFile(QStringLiteral("/cache/") + expectedPath));
            QCOMPARE(resolved->bpm, expectedBpm);
            // The resolved file must also be entered in the caller's map under the path that was
            // fetched, which is what lets a later resolve skip the download.
            QCOMPARE(files.value(expectedPath), resolved->url);
        }
        // The count tells a direct hit from a fallback: 1 when the first choice settles it, 2 when
        // the base file is asked for afterwards.
        QCOMPARE(fetch.requests.size(), requests);
        for (const QStringList &request : fetch.requests)
            QCOMPARE(request.size(), 1);
    }

    void aKnownPathIsNotDownloaded()
    {
        // Knows no files, so a result can only come from the map.
        FakeFetch fetch;
        const SampleAudioResolver resolver(fetch.function());
        const QUrl known = QUrl::fromLocalFile(QStringLiteral("/elsewhere/mel_b.wav"));
        QMap<QString, QUrl> files{{QStringLiteral("mel_b.wav"), known}};
        const QMap<QString, QUrl> before = files;
        const auto resolved = testing::runTask(resolver.resolve(
            sample(V3Stem::melody, {QStringLiteral("mel_a.wav"), QStringLiteral("mel_b.wav")}, 100), 120, files));
        QVERIFY(resolved);
        // The folder differs from the /cache/ one the fake would use, so the URL shows it was
        // taken over unchanged.
        QCOMPARE(resolved->url, known);
        QCOMPARE(files, before);
        QVERIFY(fetch.requests.isEmpty());
    }

    // An exception from the fetcher has to end as an empty result, the same as a file that was not
    // delivered, and must not reach the caller.
    void aFailingBatchResolvesToNothing()
    {
        const SampleAudioResolver resolver([](QStringList, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            throw std::runtime_error("offline");
            // Never reached, but the co_return makes the lambda a coroutine, so the exception is
            // carried by the task and surfaces when it is awaited.
            co_return {};
        });
        QMap<QString, QUrl> files;
        QVERIFY(
            !testing::runTask(resolver.resolve(sample(V3Stem::melody, {QStringLiteral("a.wav")}, 100), 120, files)));
    }
};

QTEST_GUILESS_MAIN(SampleAudioResolverTest)
#include "tst_SampleAudioResolver.moc"

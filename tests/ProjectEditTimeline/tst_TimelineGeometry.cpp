// The timeline's geometry: seconds to points and back, the column limit, the
// column count, silent equal writes and row identities.
#include "Core/Dependencies/Dependencies.h"
#include "ProjectEditFeature/TimelineViewContext.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

namespace {
// An empty tempo gives no project at all, which is a different case from a project whose tempo is
// 0; the conversions table needs both.
std::optional<V3Project> project(std::optional<qint64> bpm)
{
    if (!bpm)
        return std::nullopt;
    V3Project p;
    p.bpm = *bpm;
    return p;
}
} // namespace

// Qt Test runs the private slots in order and calls conversions once for each row of
// conversions_data. Each test that needs a context builds its own, so no test depends on an offset
// or project written by an earlier one.
class TestTimelineGeometry : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the test values are in place before a
    // context is built.
    void initTestCase() { Dependencies::useTestValues(); }

    void conversions_data()
    {
        QTest::addColumn<std::optional<qint64>>("bpm");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("x");
        QTest::addColumn<qint64>("maxBlocks");
        // These rows put 16 beats in 72 points, so x = seconds * bpm * 72 / 960: at 120, 8 s give
        // 72. The limits match the whole columns that fit in 300 s, less one: 300 / 8 = 37.5 gives
        // 36. The LL suffix is needed because Qt Test wants a cell's type to equal its column's,
        // and a plain 36 is an int.
        QTest::newRow("120, 8 s") << std::optional<qint64>(120) << 8.0 << 72.0 << 36LL;
        QTest::newRow("120, 12 s") << std::optional<qint64>(120) << 12.0 << 108.0 << 36LL;
        QTest::newRow("128") << std::optional<qint64>(128) << 7.5 << 72.0 << 39LL;
        QTest::newRow("60") << std::optional<qint64>(60) << 32.0 << 144.0 << 17LL;
        QTest::newRow("40") << std::optional<qint64>(40) << 24.0 << 72.0 << 11LL;
        QTest::newRow("210") << std::optional<qint64>(210) << 960.0 / 210 << 72.0 << 64LL;
        // Without a positive tempo the offset falls back to 0, but the column limit falls back to
        // 1, not 0.
        QTest::newRow("no project") << std::optional<qint64>() << 8.0 << 0.0 << 1LL;
        QTest::newRow("tempo 0") << std::optional<qint64>(0) << 8.0 << 0.0 << 1LL;
        QTest::newRow("negative tempo") << std::optional<qint64>(-120) << 8.0 << 0.0 << 1LL;
    }
    void conversions()
    {
        QFETCH(std::optional<qint64>, bpm);
        QFETCH(double, seconds);
        QFETCH(double, x);
        QFETCH(qint64, maxBlocks);
        TimelineViewContext context(project(bpm));
        QCOMPARE(context.xOffset(seconds), x);
        QCOMPARE(context.maxBlockCount(), maxBlocks);
        // Back to seconds: the same time, or 0 where there is no tempo.
        QCOMPARE(context.seconds(context.xOffset(seconds)), x == 0 ? 0.0 : seconds);
        // Going back to seconds divides by the tempo, so the rows with tempo 0 or no project would
        // give infinity here if that case were not caught first.
        QVERIFY(std::isfinite(context.seconds(500)));
    }

    void columnCount()
    {
        V3Composition composition;
        // The longest list is neither the first nor the last, so code that looked at one end would
        // answer 4 or 5 instead of 6.
        composition.insert("a", QList<V3CompositionEntry>(4));
        composition.insert("b", QList<V3CompositionEntry>(6));
        composition.insert("c", QList<V3CompositionEntry>(5));
        QCOMPARE(largestBlockCount(composition), 6);
        QCOMPARE(largestBlockCount(V3Composition{}), 0);
        QCOMPARE(largestBlockCount(std::nullopt), 0);
    }

    void equalWritesAreSilent()
    {
        TimelineViewContext context(project(120));
        QSignalSpy offset(&context, &TimelineViewContext::offsetCenterXChanged);
        QSignalSpy count(&context, &TimelineViewContext::compositionBlockCountChanged);
        QSignalSpy projectChanged(&context, &TimelineViewContext::v3ProjectChanged);
        // The first write must differ from the starting value to be counted; the second repeats it
        // and must add no signal.
        context.setOffsetCenterX(72);
        context.setOffsetCenterX(72);
        context.setCompositionBlockCount(36);
        context.setCompositionBlockCount(36);
        const auto same = context.v3Project();
        context.setV3Project(same);
        QCOMPARE(offset.size(), 1);
        QCOMPARE(count.size(), 1);
        QCOMPARE(projectChanged.size(), 0);
        // Changing one field of a copy is enough to make the project differ. The limit must follow
        // the new tempo at once, going from 36 to 39.
        auto faster = *context.v3Project();
        faster.bpm = 128;
        context.setV3Project(faster);
        QCOMPARE(projectChanged.size(), 1);
        QCOMPARE(context.maxBlockCount(), 39);
    }

    void rowIdentities()
    {
        const QUuid id = QUuid::createUuid();
        QCOMPARE(TimelineRowID::v3Track("t1"), TimelineRowID::v3Track("t1"));
        QCOMPARE(qHash(TimelineRowID::v3Track("t1")), qHash(TimelineRowID::v3Track("t1")));
        QVERIFY(TimelineRowID::v3Track("t1") != TimelineRowID::v3Track("t2"));
        QCOMPARE(TimelineRowID::fill(), TimelineRowID::fill());
        // The kind of row is part of its identity: the fill row differs from a track with an empty
        // id, and below, one UUID used for a recording and a vocal track gives two different rows.
        QVERIFY(TimelineRowID::fill() != TimelineRowID::v3Track(QString()));
        QVERIFY(TimelineRowID::recordingTrack(id) != TimelineRowID::vocalTrack(id));
        // The set finds a row through a freshly built ID, which works only while equal IDs also
        // have equal hashes.
        QSet<TimelineRowID> muted{TimelineRowID::v3Track("t1"), TimelineRowID::fill()};
        QVERIFY(muted.contains(TimelineRowID::v3Track("t1")));
        QVERIFY(!muted.contains(TimelineRowID::vocalTrack(id)));
        QCOMPARE(TimelineRowID::v3Track("t1").trackId(), std::optional<QString>("t1"));
        QCOMPARE(TimelineRowID::fill().trackId(), std::nullopt);
    }
};

QTEST_MAIN(TestTimelineGeometry)
#include "tst_TimelineGeometry.moc"

// The timeline's tables: block and fill colours, strength marks, header labels,
// ruler labels (halves to even) and the time under a ruler click.
#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "CoreUI/AppStyle.h"
#include "ProjectEditFeature/Timeline/TimelineScrubCursor.h"
#include "ProjectEditFeature/Timeline/TimelineStyle.h"

#include <QGuiApplication>
#include <QTest>

#include <cmath>
#include <limits>

using Strength = V3CompositionEntry::Strength;
// addColumn, the row data and QFETCH pass values by their Qt metatype, which these enums need to
// serve as columns. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(V3Stem)
Q_DECLARE_METATYPE(V3CompositionEntry::Strength)

namespace {
// Takes a pointer to a member so that a row can name a colour of the style, which is read when the
// table is built, after initTestCase has run.
QColor token(QColor AppStyleColor::*member)
{
    return AppStyle::color().*member;
}
// Scales the alpha instead of setting it, so an opaque colour goes to 0.75 and one at 0.5 to
// 0.375. The colour is passed by value, so the style's own stays as it was.
QColor faded(QColor color)
{
    color.setAlphaF(color.alphaF() * 0.75f);
    return color;
}
} // namespace

// Most tests here compare pure lookups and conversions with tables of expected values. Two touch
// state that outlives them: outroAndLabels replaces the language resolver and clears it again, and
// scrubCursorIsBuiltOnce depends on a count of built images.
class TestTimelineStyle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Dependencies::useTestValues(); }

    void blockFill_data()
    {
        QTest::addColumn<V3Stem>("stem");
        QTest::addColumn<Strength>("strength");
        QTest::addColumn<qint64>("sampleIndex");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("marks");
        // The sample index picks between a stem's two shades: 0 gives the first, 1 the second, and
        // 2 the first again. Strength sets the marks and the fading: low is faded with one mark,
        // high is full with two.
        QTest::newRow("melody high 0") << V3Stem::melody << Strength::high << 0LL << token(&AppStyleColor::melody1)
                                       << 2;
        QTest::newRow("melody high 1") << V3Stem::melody << Strength::high << 1LL << token(&AppStyleColor::melody2)
                                       << 2;
        QTest::newRow("melody high 2 takes the first")
            << V3Stem::melody << Strength::high << 2LL << token(&AppStyleColor::melody1) << 2;
        QTest::newRow("chords low 1") << V3Stem::chords << Strength::low << 1LL << faded(token(&AppStyleColor::chords2))
                                      << 1;
        // Special has no look of its own on a bass block: it takes the full colour and two marks,
        // as high does. A fill start block, further down, does show three.
        QTest::newRow("bass special shows as high")
            << V3Stem::bass << Strength::special << 0LL << token(&AppStyleColor::bass1) << 2;
        QTest::newRow("bass special 1") << V3Stem::bass << Strength::special << 1LL << token(&AppStyleColor::bass2)
                                        << 2;
        QTest::newRow("drums low 0") << V3Stem::drums << Strength::low << 0LL << faded(token(&AppStyleColor::drum1))
                                     << 1;
        // Mute wins over stem and index: index 1 would otherwise give the second drum shade.
        QTest::newRow("drums mute") << V3Stem::drums << Strength::mute << 1LL << token(&AppStyleColor::darkMid) << 0;
        QTest::newRow("fill start special keeps three")
            << V3Stem::fillStart << Strength::special << 1LL << token(&AppStyleColor::drum2) << 3;
        // A negative index takes the first shade, although -1 is odd. In C++ -1 % 2 is -1, not 1,
        // so a rewrite of the parity test can easily change this row.
        QTest::newRow("fill end high -1")
            << V3Stem::fillEnd << Strength::high << -1LL << token(&AppStyleColor::drum1) << 2;
    }
    // Checks the typed functions and then their QML counterparts, which take the enums as int,
    // against the same expected values, so the two sets cannot drift apart.
    void blockFill()
    {
        QFETCH(V3Stem, stem);
        QFETCH(Strength, strength);
        QFETCH(qint64, sampleIndex);
        QFETCH(QColor, color);
        QFETCH(int, marks);
        QCOMPARE(Timeline::blockFillColor(stem, strength, sampleIndex), color);
        QCOMPARE(Timeline::strengthMarkCount(stem, strength), marks);
        // The QML face gives the same.
        QCOMPARE(TimelineStyle::blockFillColor(int(stem), int(strength), sampleIndex), color);
        QCOMPARE(TimelineStyle::strengthMarkCount(int(stem), int(strength)), marks);
    }

    void fillBlock_data()
    {
        QTest::addColumn<Strength>("strength");
        QTest::addColumn<qint64>("sampleIndex");
        QTest::addColumn<QColor>("color");
        QTest::newRow("mute 0") << Strength::mute << 0LL << token(&AppStyleColor::darkMid);
        QTest::newRow("mute 3") << Strength::mute << 3LL << token(&AppStyleColor::darkMid);
        // The index has no effect on low or mute blocks. For high and special, 0 has its own
        // colour and the higher index tested has another; this is not the alternation of
        // blockFill, since high 2 does not return to the colour of high 0.
        QTest::newRow("low 0") << Strength::low << 0LL << token(&AppStyleColor::bright);
        QTest::newRow("low 1") << Strength::low << 1LL << token(&AppStyleColor::bright);
        QTest::newRow("high 0") << Strength::high << 0LL << token(&AppStyleColor::mixerHover);
        QTest::newRow("high 2") << Strength::high << 2LL << token(&AppStyleColor::mixerVarianceLight);
        QTest::newRow("special 0") << Strength::special << 0LL << token(&AppStyleColor::secondary);
        QTest::newRow("special 1") << Strength::special << 1LL << token(&AppStyleColor::mixerVarianceDeep);
    }
    void fillBlock()
    {
        QFETCH(Strength, strength);
        QFETCH(qint64, sampleIndex);
        QFETCH(QColor, color);
        QCOMPARE(Timeline::fillBlockColor(strength, sampleIndex), color);
    }

    void outroAndLabels_data()
    {
        QTest::addColumn<V3Stem>("stem");
        QTest::addColumn<QColor>("outro");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("japanese");
        // The outro uses the first shade of each stem, and both fill stems share the first drum
        // shade. The plain literals work in QString columns because Qt Test converts them, reading
        // the bytes as UTF-8, which the Japanese texts rely on.
        QTest::newRow("melody") << V3Stem::melody << token(&AppStyleColor::melody1) << "Melody"
                                << "メロディ";
        QTest::newRow("chords") << V3Stem::chords << token(&AppStyleColor::chords1) << "Chords"
                                << "コード";
        QTest::newRow("bass") << V3Stem::bass << token(&AppStyleColor::bass1) << "Bass"
                              << "ベース";
        QTest::newRow("drums") << V3Stem::drums << token(&AppStyleColor::drum1) << "Drums"
                               << "ドラム";
        QTest::newRow("fill start") << V3Stem::fillStart << token(&AppStyleColor::drum1) << "Fill \u25B6"
                                    << "フィル \u25B6";
        QTest::newRow("fill end") << V3Stem::fillEnd << token(&AppStyleColor::drum1) << "Fill \u25C0"
                                  << "フィル \u25C0";
    }
    void outroAndLabels()
    {
        QFETCH(V3Stem, stem);
        QFETCH(QColor, outro);
        QFETCH(QString, english);
        QFETCH(QString, japanese);
        QCOMPARE(Timeline::outroColor(stem), outro);
        // The resolver answers whether to use Japanese: false gives the English label, true the
        // Japanese one. The label is asked for again after each switch, so a text cached from the
        // first call would fail.
        Localization::setResolver([] { return false; });
        QCOMPARE(Timeline::stemLabel(stem), english);
        QCOMPARE(Timeline::fillRowLabel(), QStringLiteral("Fill"));
        Localization::setResolver([] { return true; });
        QCOMPARE(Timeline::stemLabel(stem), japanese);
        QCOMPARE(Timeline::fillRowLabel(), QStringLiteral("フィル"));
        // The resolver is shared by the whole program, so the lambda is cleared here to keep
        // Japanese from reaching later rows and tests.
        Localization::setResolver({});
    }

    void rulerLabels_data()
    {
        QTest::addColumn<qint64>("bpm");
        QTest::addColumn<QStringList>("labels");
        // Label i stands at i * 960 / bpm seconds, which is every 8 s at 120.
        QTest::newRow("120") << 120LL << QStringList{"0:00", "0:08", "0:16", "0:24"};
        // 7.5, 22.5 and 37.5 s go to the even second.
        QTest::newRow("128 halves to even") << 128LL << QStringList{"0:00", "0:08", "0:15", "0:22", "0:30", "0:38"};
        // The times are 9.6, 19.2 and 28.8 s. Each is rounded from its exact value; adding up a
        // rounded step of 10 would give 0:20 and 0:30 instead.
        QTest::newRow("100") << 100LL << QStringList{"0:00", "0:10", "0:19", "0:29"};
        QTest::newRow("no tempo") << 0LL << QStringList{"0:00", "0:00", "0:00"};
        QTest::newRow("negative tempo") << -60LL << QStringList{"0:00", "0:00"};
    }
    void rulerLabels()
    {
        QFETCH(qint64, bpm);
        QFETCH(QStringList, labels);
        for (int i = 0; i < labels.size(); ++i)
            QCOMPARE(TimelineStyle::rulerLabel(bpm, i), labels.at(i));
    }

    void rulerLabelTimes_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << 0.0 << "0:00";
        QTest::newRow("64") << 64.0 << "1:04";
        QTest::newRow("288") << 288.0 << "4:48";
        // Rounding comes before the split into minutes and seconds; the other way round, 59.5
        // would read 0:60.
        QTest::newRow("59.5 to 60") << 59.5 << "1:00";
        QTest::newRow("0.5 to 0") << 0.5 << "0:00";
        QTest::newRow("1.5 to 2") << 1.5 << "0:02";
        // Negative, infinite and NaN times all read 0:00. The last two must be caught before the
        // conversion to an integer, which C++ leaves undefined for them.
        QTest::newRow("negative") << -3.0 << "0:00";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0:00";
        QTest::newRow("nan") << std::nan("") << "0:00";
    }
    void rulerLabelTimes()
    {
        QFETCH(double, seconds);
        QFETCH(QString, label);
        QCOMPARE(Timeline::rulerLabel(seconds), label);
    }

    void scrubPosition_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<qint64>("bpm");
        QTest::addColumn<double>("seconds");
        // The ruler starts 4 points in and a label covers 72, so (220 - 4) / 72 = 3 labels, and 3
        // * 8 s = 24.
        QTest::newRow("start of label 3") << 220.0 << 120LL << 24.0;
        QTest::newRow("between labels") << 40.0 << 120LL << 4.0;
        // At 2 the offset from the first label is -2, which would be a negative time, so it is
        // held at 0.
        QTest::newRow("inside the padding") << 2.0 << 120LL << 0.0;
        QTest::newRow("left of the ruler") << -30.0 << 120LL << 0.0;
        // Forty labels at 120 give 320 s. There is a lower bound but no upper one, so a caller
        // that needs the time to stay within the song has to limit it itself.
        QTest::newRow("past the end, unclamped") << 4.0 + 72 * 40 << 120LL << 320.0;
        QTest::newRow("128") << 76.0 << 128LL << 7.5;
        QTest::newRow("no tempo") << 220.0 << 0LL << 0.0;
        QTest::newRow("negative tempo") << 220.0 << -120LL << 0.0;
    }
    void scrubPosition()
    {
        QFETCH(double, x);
        QFETCH(qint64, bpm);
        QFETCH(double, seconds);
        QCOMPARE(Timeline::scrubSeconds(x, bpm), seconds);
    }

    void scrubCursorIsBuiltOnce()
    {
        const QCursor &first = TimelineScrubCursor::cursor();
        const QCursor &second = TimelineScrubCursor::cursor();
        // Comparing the addresses shows that both calls return a reference to one stored cursor,
        // not two equal ones.
        QCOMPARE(&first, &second);
        // The count must be exactly 1, so no earlier test in this program may cause a second
        // build.
        QCOMPARE(TimelineScrubCursor::imageBuildCount(), 1);
        QCOMPARE(first.hotSpot(), QPoint(12, 12));
        QVERIFY(!first.pixmap().toImage().isNull());
        TimelineScrubCursor a, b;
        // Equal cache keys mean that both items use the same pixmap data, not just pictures that
        // look alike; the count below confirms that creating items built nothing new.
        QCOMPARE(a.cursor().pixmap().cacheKey(), b.cursor().pixmap().cacheKey());
        QCOMPARE(TimelineScrubCursor::imageBuildCount(), 1);
    }
};

QTEST_MAIN(TestTimelineStyle)
#include "tst_TimelineStyle.moc"

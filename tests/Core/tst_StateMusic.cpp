/*
 * Checks the stateless music helpers and the project name validator against fixed results: tempo
 * windows and file paths, key and chord transposition, pack history, effect values and name rules.
 * Several tests are tables: a slot ending in _data fills rows, and QtTest runs the slot of the
 * same name once per row, which reads its columns with QFETCH. The tests share no state, so a row
 * or slot can be added or moved alone.
 */
#include "Core/API/Entity/V3Project.h"
#include "Core/Music/BPMResolutionHelper.h"
#include "Core/Music/EffectCodec.h"
#include "Core/Music/ExcludedPackHistoryHelper.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/ProjectState/ProjectNameValidator.h"

#include <QtTest>

using Ints = QList<qint64>;

namespace {
// Sets just the two fields a history entry is made of: pack("x", "1") appears in the history as
// "x:1".
V3Sample pack(const QString &packId, const QString &chordId)
{
    V3Sample s;
    s.packId = packId;
    s.chordId = chordId;
    return s;
}
// Keeps the samples in the given order within one track, because new history entries follow that
// order.
V3Project projectOfPacks(const QList<V3Sample> &samples)
{
    V3Project p;
    V3Track t;
    t.samples = samples;
    p.trackData.tracks = {t};
    return p;
}
} // namespace

class StateMusicTest : public QObject {
    Q_OBJECT
private slots:
    // The window runs from 40 below the target to 10 above it, and each bound is then clamped to
    // 10..210 on its own. For 205 that is 165 and 215, cut to 210; for 300 both 260 and 310 end at
    // 210, so a window can shrink to a single value.
    void window_data()
    {
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("lower");
        QTest::addColumn<qint64>("upper");
        QTest::newRow("120") << qint64(120) << qint64(80) << qint64(130);
        QTest::newRow("5") << qint64(5) << qint64(10) << qint64(15);
        QTest::newRow("205") << qint64(205) << qint64(165) << qint64(210);
        QTest::newRow("300") << qint64(300) << qint64(210) << qint64(210);
        QTest::newRow("-20") << qint64(-20) << qint64(10) << qint64(10);
    }
    void window()
    {
        QFETCH(qint64, target);
        QFETCH(qint64, lower);
        QFETCH(qint64, upper);
        const auto w = BPMResolutionHelper::window(target);
        QCOMPARE(w.lower, lower);
        QCOMPARE(w.upper, upper);
    }

    void candidatesAndClosest()
    {
        // 128 gives the window 88..138, which leaves out 140. 60 gives 20..70, where no tempo
        // fits, and the full list comes back instead of an empty one.
        QCOMPARE(BPMResolutionHelper::candidateBPMs({100, 120, 140}, 128), (Ints{100, 120}));
        QCOMPARE(BPMResolutionHelper::candidateBPMs({100, 120, 140}, 60), (Ints{100, 120, 140}));
        QCOMPARE(BPMResolutionHelper::candidateBPMs({}, 60), Ints{});
        // 100 and 120 are both 10 away from 110; the lower tempo wins although it is listed
        // second. Without candidates the target itself is returned.
        QCOMPARE(BPMResolutionHelper::closestBPM(110, {120, 100}), 100);
        QCOMPARE(BPMResolutionHelper::closestBPM(110, {}), 110);
        QCOMPARE(BPMResolutionHelper::closestBPM(128, {100, 120}), 120);
    }

    // The tempo is the field between underscores right before the stem's marker, _dr_ or _ff_
    // here. It is replaced when it holds digits or nothing; a letter in it, another stem's marker
    // or no underscore in front of it gives no path.
    void path_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("stem");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("drums") << "https://x/a/groove_100_dr_h1_002.wav" << int(V3Stem::drums)
                               << "https://x/a/groove_120_dr_h1_002.wav";
        QTest::newRow("empty field") << "a/groove__dr_h1.wav" << int(V3Stem::drums) << "a/groove_120_dr_h1.wav";
        QTest::newRow("letter in field") << "a/groove_1x0_dr_h1.wav" << int(V3Stem::drums) << "";
        QTest::newRow("no marker") << "a/groove_100_bs_h1.wav" << int(V3Stem::drums) << "";
        QTest::newRow("no underscore before") << "groove100_dr_h1.wav" << int(V3Stem::drums) << "";
        QTest::newRow("fill start") << "f_95_ff_h1_001.wav" << int(V3Stem::fillStart) << "f_120_ff_h1_001.wav";
    }
    void path()
    {
        QFETCH(QString, path);
        QFETCH(int, stem);
        QFETCH(QString, expected);
        const auto result = BPMResolutionHelper::path(path, 120, V3Stem(stem));
        // A missing result becomes a null QString, which compares equal to the empty text the
        // table uses for none.
        QCOMPARE(result.value_or(QString()), expected);
    }

    // Indices count semitones up from C = 0, and a minor key takes the index of its own root, so
    // Am is 9. Unknown names also give 0, so the index alone cannot tell them from C.
    void semitoneIndex_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("Bbm") << "Bbm" << 10;
        QTest::newRow("Db") << "Db" << 1;
        QTest::newRow("Am") << "Am" << 9;
        QTest::newRow("CMajor") << "CMajor" << 0;
        QTest::newRow("unknown") << "H#" << 0;
        QTest::newRow("m alone") << "m" << 0;
    }
    void semitoneIndex()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        QCOMPARE(KeyStepperHelper::semitoneIndex(ScaleKey::fromName(name)), index);
    }

    // The root index moves by the step and wraps at 12, below zero too: D by -25 is 2 - 25 = -23,
    // which wraps to 1, C#. Spelling depends on the mode: index 10 is Bb in major but A#m in
    // minor.
    void transpose_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("by");
        QTest::addColumn<QString>("to");
        QTest::newRow("Am +3") << "Am" << 3 << "Cm";
        QTest::newRow("C -1") << "C" << -1 << "B";
        QTest::newRow("C -3") << "C" << -3 << "A";
        QTest::newRow("C +3 is Eb") << "C" << 3 << "Eb";
        QTest::newRow("Bb +12") << "Bb" << 12 << "Bb";
        QTest::newRow("C -4 is Ab") << "C" << -4 << "Ab";
        QTest::newRow("Am -3") << "Am" << -3 << "F#m";
        QTest::newRow("C +1") << "C" << 1 << "C#";
        QTest::newRow("Em +6 minor sharp") << "Em" << 6 << "A#m";
        QTest::newRow("-25") << "D" << -25 << "C#";
    }
    void transpose()
    {
        QFETCH(QString, from);
        QFETCH(int, by);
        const ScaleKey key = KeyStepperHelper::transpose(ScaleKey::fromName(from), by);
        QVERIFY2(!key.isUnknown(), qPrintable(key.name()));
        QFETCH(QString, to);
        QCOMPARE(key.name(), to);
    }

    // Walks 25 steps per named key, an octave down to an octave up, so a root without a named
    // spelling in either mode shows up.
    void everyTranspositionIsNamed()
    {
        for (ScaleKey::Named named : ScaleKey::allNamed()) {
            for (int by = -12; by <= 12; ++by) {
                const ScaleKey key = KeyStepperHelper::transpose(named, by);
                QVERIFY2(!key.isUnknown(), qPrintable(ScaleKey(named).name() + " " + QString::number(by)));
                QCOMPARE(KeyStepperHelper::isMinor(key), KeyStepperHelper::isMinor(named));
            }
        }
    }

    // The interval takes the shorter way round: C to A is 3 down, not 9 up, and the tie from C to
    // F# goes up by 6. Separators and chord suffixes stay while the roots move. At interval 0 the
    // text is kept as written, flats included.
    void chordText_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("C to A") << "C"
                                << "A" << -3 << "C-G+Am-F"
                                << "A-E+F#m-D";
        QTest::newRow("A to C") << "A"
                                << "C" << 3 << "Am7-E"
                                << "Cm7-G";
        QTest::newRow("C to F#") << "C"
                                 << "F#" << 6 << "C"
                                 << "F#";
        QTest::newRow("A to Am") << "A"
                                 << "Am" << 0 << "Bb7-Eb"
                                 << "Bb7-Eb";
        QTest::newRow("flats become sharps") << "C"
                                             << "D" << 2 << "Bb7-Eb"
                                             << "C7-F";
    }
    void chordText()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, text);
        const ScaleKey a = ScaleKey::fromName(from), b = ScaleKey::fromName(to);
        QFETCH(int, interval);
        QCOMPARE(KeyStepperHelper::semitoneInterval(a, b), interval);
        QFETCH(QString, expected);
        QCOMPARE(KeyStepperHelper::transposeChordText(text, a, b), expected);
    }

    void transposeChord()
    {
        QCOMPARE(KeyStepperHelper::transposeChord(QStringLiteral("Eb"), 1), QStringLiteral("E"));
        // Hm has no root the helper knows, so it passes through unchanged instead of being
        // dropped.
        QCOMPARE(KeyStepperHelper::transposeChord(QStringLiteral("Hm"), 1), QStringLiteral("Hm"));
        QCOMPARE(KeyStepperHelper::transposeChord(QStringLiteral("B"), 1), QStringLiteral("C"));
    }

    void history()
    {
        const QStringList five{"a:1", "b:1", "c:1", "d:1", "e:1"};
        // x:1 occurs twice in the project but is added once. Five old entries plus two new ones
        // exceed the limit of five, so the two oldest, a:1 and b:1, go.
        QCOMPARE(ExcludedPackHistoryHelper::updatedHistory(
                     five, projectOfPacks({pack("x", "1"), pack("y", "2"), pack("x", "1")})),
                 (QStringList{"c:1", "d:1", "e:1", "x:1", "y:2"}));
        // Packs already in the history move to its end in project order, so they count as recent
        // and nothing is dropped.
        QCOMPARE(ExcludedPackHistoryHelper::updatedHistory(five, projectOfPacks({pack("b", "1"), pack("a", "1")})),
                 (QStringList{"c:1", "d:1", "e:1", "b:1", "a:1"}));
        QCOMPARE(ExcludedPackHistoryHelper::updatedHistory(five, V3Project{}), five);
    }

    void excludedPacks()
    {
        // The r-b genre excludes nine of the ten christmas packs, leaving c08 available. With no
        // history and a genre that adds nothing, the result is no list rather than an empty one.
        const auto rb = ExcludedPackHistoryHelper::excludedPacks({}, {"r-b"});
        QVERIFY(rb);
        QCOMPARE(rb->size(), 9);
        QVERIFY(!rb->contains("christmas:c08"));
        QVERIFY(!ExcludedPackHistoryHelper::excludedPacks({}, {"funk"}));
        // The history comes first in its own order, then the genre's packs that are not in it yet:
        // 2 + 8 = 10 entries, with c02 and the repeated genre counted once.
        QCOMPARE(*ExcludedPackHistoryHelper::excludedPacks({"christmas:c02", "a:1"}, {"r-b", "r-b"}),
                 (QStringList{"christmas:c02", "a:1", "christmas:c01", "christmas:c03", "christmas:c04",
                              "christmas:c05", "christmas:c06", "christmas:c07", "christmas:c09", "christmas:c10"}));
    }

    void effectCodec()
    {
        const QList<V3TrackEffect> effects{V3TrackEffect::make("reverb", 0.3), V3TrackEffect::make("nonsense", 0.5),
                                           V3TrackEffect::make("reverb", 1.7), V3TrackEffect::make("delay", -2)};
        // Four effects become two values: the unknown name is dropped, the second reverb replaces
        // the first and is clamped from 1.7 to 1, and delay is raised from -2 to 0.
        const auto values = EffectCodec::values(effects);
        QCOMPARE(values.size(), 2);
        QCOMPARE(values.value(EffectSelectionType::reverb), 1.0);
        QCOMPARE(values.value(EffectSelectionType::delay), 0.0);

        // Going back, a value as small as 0.00005 counts as off and yields no effect, and 3 is
        // clamped to 1. high_cut comes out before delay although it is written after it here.
        const auto back = EffectCodec::effects<V3CompositionEffect>({{EffectSelectionType::reverb, 0.00005},
                                                                     {EffectSelectionType::delay, 0.5},
                                                                     {EffectSelectionType::highCut, 3}});
        QCOMPARE(back.size(), 2);
        QCOMPARE(back[0].name, QStringLiteral("high_cut"));
        QCOMPARE(back[0].value, 1.0);
        QCOMPARE(back[1].name, QStringLiteral("delay"));
        QVERIFY(back[0].id != back[1].id);
        QVERIFY(EffectCodec::effects<V3TrackEffect>({}).isEmpty());
    }

    void names_data()
    {
        using R = ProjectNameValidator::ValidationResult;
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        QTest::newRow("empty") << "" << int(R::empty);
        QTest::newRow("256") << QString(256, 'a') << int(R::tooLong);
        QTest::newRow("255") << QString(255, 'a') << int(R::valid);
        // Each letter here is two code units, 510 in all, yet the name is valid: the limit of 255
        // counts graphemes, not the string's size().
        QTest::newRow("255 accented graphemes") << QString("e\u0301").repeated(255) << int(R::valid);
        QTest::newRow("leading dot") << ".song" << int(R::illegalCombination);
        QTest::newRow("slash") << "a/b" << int(R::illegalCharacter);
        QTest::newRow("emoji") << QString::fromUtf8("song \xF0\x9F\x8E\xB5") << int(R::illegalCharacter);
        QTest::newRow("japanese") << QString::fromUtf8("\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84 2") << int(R::valid);
        QTest::newRow("mixed") << "My-song_v2.final" << int(R::valid);
        // Spaces around a letter are accepted, but a name of whitespace alone counts as empty,
        // tabs included.
        QTest::newRow("spaces count") << " a " << int(R::valid);
        QTest::newRow("spaces only") << "   " << int(R::empty);
        QTest::newRow("one space") << " " << int(R::empty);
        QTest::newRow("tab and space") << "\t " << int(R::empty);
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(int, result);
        QCOMPARE(int(ProjectNameValidator::validate(name)), result);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The class is
// declared in a .cpp file, so its moc output has to be included below it.
QTEST_GUILESS_MAIN(StateMusicTest)
#include "tst_StateMusic.moc"

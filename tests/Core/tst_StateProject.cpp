/*
 * Exercises the project model from raw samples up to the synced state. The builders make samples,
 * tracks and projects without arrangements; normalizing then fills in the blocks of each track,
 * once for the composition and once for the extension. V3ProjectState wraps such a project,
 * compares it with the copy last synced to decide whether there are unsaved changes, and keeps the
 * baselines for tempo and key selection. Further tests cover derived fill tracks, sample paths,
 * sample requests, the charge cache and the mock parser. The test dependencies are installed once,
 * before the first test, and one test puts its own local store over them.
 */
#include "Core/API/Entity/V3Project.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/ProjectState/StaticSampleQueryBuilder.h"
#include "Core/ProjectState/V3JSONMockParser.h"
#include "Core/ProjectState/V3ProjectFactory.h"
#include "Core/ProjectState/V3ProjectState.h"

#include <QSignalSpy>
#include <QtTest>

using Strength = V3CompositionEntry::Strength;
using Ints = QList<qint64>;

namespace {

// The two default paths stand for the low and high strengths, which caps generated blocks at high.
// Tests that need a different cap or path repair pass their own list.
V3Sample sample(const QString &id, V3Stem stem, QStringList paths = {"a_120_x_h1_001.wav", "a_120_x_h2_001.wav"})
{
    V3Sample s;
    s.id = id;
    s.stemId = stem;
    s.paths = std::move(paths);
    s.originalBpm = 120;
    return s;
}

// The id is set by the caller because arrangements are keyed by track id and the tests look blocks
// up by it. The volume of 0.5 differs from the 0.75 the factory gives, so the two sources can be
// told apart.
V3Track track(const QString &id, V3Stem stem, QList<V3Sample> samples)
{
    V3Track t;
    t.id = id;
    t.stem = stem;
    t.samples = std::move(samples);
    t.volume = 0.5;
    return t;
}

// Sets no arrangement, so normalizing has to generate both unless a test fills one in first.
V3Project projectWith(QList<V3Track> tracks, qint64 bpm = 120)
{
    V3Project p;
    p.name = "P";
    p.bpm = bpm;
    p.trackData.tracks = std::move(tracks);
    return p;
}

// Reduces blocks to their strengths, so a whole row can be compared at once without regard to
// sample indices or effects.
QList<Strength> strengths(const QList<V3CompositionEntry> &blocks)
{
    QList<Strength> result;
    for (const auto &b : blocks)
        result.append(b.strength);
    return result;
}

// The key is A minor whatever the progression says, which lets tests see whether a key came from
// here or from the request.
V3ChordProgression chords(const QString &progression, std::optional<Ints> degrees)
{
    V3ChordProgression c;
    c.key = ScaleKey::aMinor;
    c.progression = progression;
    c.keyDegrees = Ints{1, 0, 1};
    c.progressionDegrees = degrees;
    return c;
}

} // namespace

class StateProjectTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this slot once before the other tests, so the test values are in place before a
    // state or project is made.
    void initTestCase() { Dependencies::useTestValues(); }

    void generatedArrangementLengths()
    {
        const V3Project p =
            projectWith({track("m", V3Stem::melody, {sample("a", V3Stem::melody), sample("b", V3Stem::melody)})})
                .normalizingCompositionLengths();
        // With no arrangement to take a length from, the defaults apply: 23 blocks for the
        // composition and 38 for the extension.
        QCOMPARE(p.composition->value("m").size(), 23);
        QCOMPARE(p.compositionForExtension->value("m").size(), 38);
    }

    void melodyStrengths()
    {
        const auto blocks =
            projectWith({track("m", V3Stem::melody, {sample("a", V3Stem::melody), sample("b", V3Stem::melody)})})
                .normalizingCompositionLengths()
                .composition->value("m");
        for (int i = 0; i < 23; ++i) {
            // The base pattern is high on each third block. The branches below override it for the
            // opening, blocks 10 to 12 and the end: block 21 is divisible by 3 but expected low,
            // and together with block 9 the middle gives four high blocks in a row.
            Strength expected = i % 3 == 0 ? Strength::high : Strength::low; // d is high: two paths
            if (i <= 3)
                expected = Strength::high;
            else if (i >= 10 && i <= 12)
                expected = Strength::high; // t: min(1, 2 - 1) = high
            else if (i == 20 || i == 21)
                expected = Strength::low;
            else if (i == 22)
                expected = Strength::mute;
            QCOMPARE(blocks[i].strength, expected);
            // The sample changes after four blocks: 0 to 3 play sample 0, 4 to 7 sample 1, 8 to 11
            // sample 0 again.
            QCOMPARE(blocks[i].sampleIndex, (i >> 2) % 2);
        }
    }

    void fillAndBassStrengths()
    {
        // Three paths unlock the special strength, which the default two would cap at high.
        const QStringList three{"f_h1.wav", "f_h2.wav", "f_h3.wav"};
        V3Project p = projectWith({track("f", V3Stem::fillStart, {sample("a", V3Stem::fillStart, three)}),
                                   track("b", V3Stem::bass, {sample("b", V3Stem::bass)})});
        // The bass has an entry without blocks and the fill track has none, so the arrangement is
        // not complete and has to be generated.
        p.composition = V3Composition{{"b", {}}};
        p = p.normalizingCompositionLengths();
        const auto fills = p.composition->value("f");
        for (int i = 0; i < fills.size(); ++i)
            QCOMPARE(fills[i].strength, (i == 7 || i == 15) ? Strength::special : Strength::mute);
        // Fills sound in the last block of each group of eight and are mute in between. In the
        // extension they are high, although the sample's three paths would allow special.
        const auto ext = p.compositionForExtension->value("f");
        for (int i = 0; i < ext.size(); ++i)
            QCOMPARE(ext[i].strength, i % 8 == 7 ? Strength::high : Strength::mute);

        // Ten blocks of bass, by a ten-block template of another track.
        V3Project q =
            projectWith({track("b", V3Stem::bass, {sample("b", V3Stem::bass)}), track("x", V3Stem::drums, {})});
        // Track x has no samples, yet its ten blocks still set the length for the bass, which has
        // no entry of its own.
        q.composition = V3Composition{{"x", QList<V3CompositionEntry>(10)}};
        q = q.normalizingCompositionLengths();
        using S = Strength;
        // After three high blocks the bass alternates, high on even blocks. Block 8 would be high
        // by that rule but belongs to the low ending.
        QCOMPARE(strengths(q.composition->value("b")),
                 (QList<S>{S::high, S::high, S::high, S::low, S::high, S::low, S::high, S::low, S::low, S::low}));
    }

    void oneSampleTrackPlaysItsSample()
    {
        const V3Project p =
            projectWith({track("d", V3Stem::drums, {sample("a", V3Stem::drums)})}).normalizingCompositionLengths();
        // The track has one sample, so index 0 is the sole valid one; an index that kept
        // alternating would point past the end of the list.
        for (const auto &b : p.composition->value("d"))
            QCOMPARE(b.sampleIndex, 0);
        for (const auto &b : p.compositionForExtension->value("d"))
            QCOMPARE(b.sampleIndex, 0);
    }

    void completeArrangementsStayAndStrangersGo()
    {
        V3Project p = projectWith({track("a", V3Stem::drums, {sample("s", V3Stem::drums)}),
                                   track("b", V3Stem::bass, {sample("t", V3Stem::bass)})});
        // Both tracks have blocks here, so the arrangement counts as complete even though the
        // lengths 3 and 5 differ.
        p.composition = V3Composition{{"a", QList<V3CompositionEntry>(3)}, {"b", QList<V3CompositionEntry>(5)}};
        // This one lacks track b and names a track the project does not have, so it must be
        // repaired: ghost goes and b is filled in. The length is measured before ghost is removed,
        // or b would get 2 blocks.
        p.compositionForExtension =
            V3Composition{{"a", QList<V3CompositionEntry>(2)}, {"ghost", QList<V3CompositionEntry>(4)}};
        const V3Project n = p.normalizingCompositionLengths();
        QCOMPARE(n.composition, p.composition); // complete: untouched
        QCOMPARE(n.compositionForExtension->keys(), (QStringList{"a", "b"}));
        QCOMPARE(n.compositionForExtension->value("b").size(), 4); // the longest entry, the stranger's
        // A second pass must change nothing, otherwise a project that is already normalized would
        // look edited.
        QCOMPARE(n.normalizingCompositionLengths(), n);
    }

    void blockEffectsMoveToTracks()
    {
        V3Project p = projectWith({track("a", V3Stem::drums, {sample("s", V3Stem::drums)}),
                                   track("b", V3Stem::bass, {sample("t", V3Stem::bass)})});
        p.trackData.tracks[1].effects = QList<V3TrackEffect>{V3TrackEffect::make("delay", 0.2)};
        V3CompositionEntry high;
        high.strength = Strength::high;
        high.effects = {V3CompositionEffect::make("reverb", 0.4)};
        // In track a the first block has no effects, so the reverb has to be found on the second.
        // Track b carries the same reverb block but already has a delay of its own, which must
        // stay first.
        p.composition = V3Composition{{"a", {V3CompositionEntry{}, high}}, {"b", {high}}};
        const V3Project n = p.normalizingCompositionLengths();
        QCOMPARE(n.trackData.tracks[0].effects->size(), 1);
        QCOMPARE(n.trackData.tracks[0].effects->first().name, QStringLiteral("reverb"));
        QCOMPARE(n.trackData.tracks[1].effects->first().name, QStringLiteral("delay"));
    }

    void derivedFillTracks()
    {
        // Each drum sample brings one fill that has just its h1 path, so the derivation has to
        // work out the other strengths.
        auto drum = [](const QString &id) {
            V3Sample s = sample(id, V3Stem::drums);
            V3Sample fill = sample("fill-" + id, V3Stem::fillStart, {"f_100_ff_h1_001.wav"});
            s.fills = QList<V3Sample>{fill};
            return s;
        };
        V3Project p =
            projectWith({track("old", V3Stem::fillEnd, {}),
                         track("D", V3Stem::drums, {drum("1"), drum("2"), drum("3")}), track("m", V3Stem::melody, {})});
        const V3Project d = p.withDerivedFillTracks();
        // Three tracks go in and three come out: the existing fillEnd track is removed, and a new
        // fill track is appended behind the melody. Its id is the drum track's id plus -ff, the
        // marker of its stem.
        QCOMPARE(d.trackData.tracks.size(), 3);
        const V3Track &fills = d.trackData.tracks.last();
        QCOMPARE(fills.id, QStringLiteral("D-ff"));
        QCOMPARE(fills.samples.size(), 3);
        // The single h1 path grows to three by replacing the strength marker, so a fill can also
        // play at special.
        QCOMPARE(fills.samples[0].paths,
                 (QStringList{"f_100_ff_h1_001.wav", "f_100_ff_h2_001.wav", "f_100_ff_h3_001.wav"}));
        QVERIFY(!fills.effects);

        p.trackData.tracks[1].samples = {drum("1")};
        // A lone drum sample still yields two fill samples, while three drums above gave three.
        QCOMPARE(p.withDerivedFillTracks().trackData.tracks.last().samples.size(), 2);
        // Without a drum track there is nothing to derive from, and the project keeps its one
        // track.
        QCOMPARE(projectWith({track("m", V3Stem::melody, {})}).withDerivedFillTracks().trackData.tracks.size(), 1);

        // A first derivation starts at the drums' volume; later ones keep each fill track's own,
        // so neither a muted fill row nor muted drums carry over to the other.
        p.trackData.tracks[1].volume = 0.6;
        // The fillEnd track that gets removed stands at 0.5, so 0.6 shows that the volume came
        // from the drums.
        QCOMPARE(p.withDerivedFillTracks().trackData.tracks.last().volume, 0.6);
        // Each round derives afresh and then derives again. The first derivation has dropped the
        // old fill track, so the drums sit at index 0 of the result, not at 1 as in p. The pairs
        // cover muted fills, muted drums and two audible volumes that differ.
        for (const auto &[drums, fills] : {std::pair{0.75, 0.0}, std::pair{0.0, 0.75}, std::pair{0.3, 0.9}}) {
            V3Project derived = p.withDerivedFillTracks();
            derived.trackData.tracks[0].volume = drums;
            derived.trackData.tracks.last().volume = fills;
            const V3Project again = derived.withDerivedFillTracks();
            QCOMPARE(again.trackData.tracks[0].volume, drums);
            QCOMPARE(again.trackData.tracks.last().stem, V3Stem::fillStart);
            QCOMPARE(again.trackData.tracks.last().volume, fills);
        }
    }

    void samplePaths_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("outro"); // "-" for none
        QTest::addColumn<QStringList>("expectedPaths");
        QTest::addColumn<QString>("expectedOutro");
        // A single h1 path gets an h2 partner. Without an outro, one is built from the same path:
        // _ol goes in after the stem marker and the number restarts, so _dr_h1_002 becomes
        // _dr_ol_h1_001.
        QTest::newRow("derived outro") << QStringList{"u/x_120_dr_h1_002.wav"} << "-"
                                       << QStringList{"u/x_120_dr_h1_002.wav", "u/x_120_dr_h2_002.wav"}
                                       << "u/x_120_dr_ol_h1_001.wav";
        // Here the outro exists but has 000 as its tempo, a placeholder that is filled with the
        // sample's own tempo, unpadded. The 004 at the end stays.
        QTest::newRow("template outro") << QStringList{"u/x_120_dr_h1_002.wav"} << "u/x_000_dr_ol_h1_004.wav"
                                        << QStringList{"u/x_120_dr_h1_002.wav", "u/x_120_dr_h2_002.wav"}
                                        << "u/x_96_dr_ol_h1_004.wav";
        QTest::newRow("kept outro") << QStringList{"u/x_h1_1.wav"} << "u/o.wav"
                                    << QStringList{"u/x_h1_1.wav", "u/x_h2_1.wav"} << "u/o.wav";
        // Without an h1 marker there is nothing to replace, so the path is simply repeated to make
        // two, and no outro can be derived.
        QTest::newRow("no h1") << QStringList{"u/x.wav"} << "-" << QStringList{"u/x.wav", "u/x.wav"} << "-";
        QTest::newRow("two paths") << QStringList{"a", "b"} << "-" << QStringList{"a", "b"} << "-";
    }
    void samplePaths()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, outro);
        V3Sample s = sample("s", V3Stem::drums, paths);
        // 96 differs from the 120 in the file names, which shows where each outro takes its tempo
        // from: the template uses this field, the derived one keeps the path's.
        s.originalBpm = 96;
        if (outro != "-")
            s.outroPath = outro;
        const V3Sample n = V3ProjectFactory::normalizeSamplePaths(s);
        QFETCH(QStringList, expectedPaths);
        QCOMPARE(n.paths, expectedPaths);
        QFETCH(QString, expectedOutro);
        QCOMPARE(n.outroPath.value_or("-"), expectedOutro);
    }

    void makeProject()
    {
        V3Sample drum = sample("d", V3Stem::drums, {"x_120_dr_h1_002.wav"});
        // The fill has the fillEnd stem, so its derived track should get the suffix -fe rather
        // than -ff.
        drum.fills = QList<V3Sample>{sample("f", V3Stem::fillEnd, {"f_120_fe_h1_001.wav"})};
        const V3Project p = V3ProjectFactory::makeProject({sample("c", V3Stem::chords)}, {drum}, 100, ScaleKey::dMinor);
        QCOMPARE(p.name, QStringLiteral("My Project"));
        // Two samples give three tracks: chords, drums and the fill track derived from the drums.
        QCOMPARE(p.trackData.tracks.size(), 3);
        QCOMPARE(p.trackData.tracks[0].stem, V3Stem::chords);
        QCOMPARE(p.trackData.tracks[0].volume, 0.75);
        // Comparing the id with its own upper case checks the letter case of a generated id
        // without knowing its value.
        QCOMPARE(p.trackData.tracks[0].id, p.trackData.tracks[0].id.toUpper());
        QCOMPARE(p.trackData.tracks[1].samples[0].paths.size(), 2);
        QCOMPARE(p.trackData.tracks[2].id, p.trackData.tracks[1].id + "-fe");
        // The derived fill track is part of this loop, so its blocks must be generated too, which
        // requires the tracks to be derived before the arrangements are filled.
        for (const V3Track &t : p.trackData.tracks) {
            QVERIFY(!p.composition->value(t.id).isEmpty());
            QVERIFY(!p.compositionForExtension->value(t.id).isEmpty());
        }
        // The tempo falls back in steps: an explicit value wins, as 90 does over the drum's 120,
        // then a sample's own tempo counts, and with neither it is 120. The key works alike, from
        // the first chord progression down to C major.
        QCOMPARE(V3ProjectFactory::resolvedBPM(std::nullopt, {}, {drum}), 120);
        QCOMPARE(V3ProjectFactory::resolvedBPM(std::nullopt, {}, {}), 120);
        QCOMPARE(V3ProjectFactory::resolvedBPM(90, {drum}, {}), 90);
        V3Sample keyed = drum;
        keyed.chordProgression = chords("Am", std::nullopt);
        QCOMPARE(V3ProjectFactory::resolvedKey(std::nullopt, {keyed}), ScaleKey(ScaleKey::aMinor));
        QCOMPARE(V3ProjectFactory::resolvedKey(std::nullopt, {drum}), ScaleKey(ScaleKey::cMajor));
    }

    void queryTempoAndKeys()
    {
        const QList<V3Track> melodyOnly{track("m", V3Stem::melody, {sample("a", V3Stem::melody)})};
        auto r = StaticSampleQueryBuilder::makeSamplesRequest(V3Stem::chords, 120, ScaleKey::cMajor, melodyOnly);
        QCOMPARE(r.bpm->bpmRange, (Ints{80, 130}));
        // The two keys lie three semitones below and above the project's: A and Eb for C major.
        QCOMPARE(r.keyRange->size(), 2);
        QCOMPARE(r.keyRange->at(0).key, QStringLiteral("A"));
        // The twelve flags are pitch classes from C = 0, set for the notes of the key's triad: 9,
        // 1 and 4 are A, C# and E. For Eb below they are 3, 7 and 10.
        QCOMPARE(r.keyRange->at(0).keyDegrees, (Ints{0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
        QCOMPARE(r.keyRange->at(1).key, QStringLiteral("Eb"));
        QCOMPARE(r.keyRange->at(1).keyDegrees, (Ints{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0}));
        QVERIFY(!r.progression);

        // Naming track m leaves it out of the search, and no other track remains to set a key. The
        // range comes from the plain 30, since clamping it to 40 first would give an upper bound
        // of 50.
        r = StaticSampleQueryBuilder::makeSamplesRequest(V3Stem::bass, 30, ScaleKey::aMinor, melodyOnly, QString("m"));
        QVERIFY(!r.keyRange && !r.progression);
        QCOMPARE(r.bpm->bpmRange, (Ints{10, 40}));
        // Drums ask for no key although a melody is present. 250 lies so far above the limit that
        // both bounds end at 210.
        r = StaticSampleQueryBuilder::makeSamplesRequest(V3Stem::drums, 250, ScaleKey::aMinor, melodyOnly, {},
                                                         QStringList{"funk"});
        QVERIFY(!r.keyRange);
        QCOMPARE(r.bpm->bpmRange, (Ints{210, 210}));
        QCOMPARE(*r.genres, QStringList{"funk"});
        r = StaticSampleQueryBuilder::makeSamplesRequest(V3Stem::bass, 120, ScaleKey::aMinor, melodyOnly);
        // In minor the same distance of three gives F#m and Cm, so the mode is kept.
        QCOMPARE(r.keyRange->at(0).key, QStringLiteral("F#m"));
        QCOMPARE(r.keyRange->at(1).key, QStringLiteral("Cm"));
        // This clamp uses 40 as its floor, while the range in a request can go down to 10.
        QCOMPARE(StaticSampleQueryBuilder::clampedBPM(20), 40);
        QCOMPARE(StaticSampleQueryBuilder::clampedBPM(300), 210);
    }

    void queryProgression()
    {
        V3Sample bass = sample("b", V3Stem::bass);
        // The + separates blocks and the - separates chords within one: C-G holds two and Am-F-E
        // three, hence {2, 3} and a count of 5.
        bass.chordProgression = chords("C-G+Am-F-E", Ints{0, 7, 9});
        V3Sample chord = sample("c", V3Stem::chords);
        chord.chordProgression = chords("", Ints{1});
        const QList<V3Track> tracks{track("c", V3Stem::chords, {chord}), track("b", V3Stem::bass, {bass})};

        // The bass supplies the progression although the chord track comes first in the list. The
        // key is the progression's own A minor, not the C major of the request.
        auto r = StaticSampleQueryBuilder::makeSamplesRequest(V3Stem::chords, 120, ScaleKey::cMajor, tracks);
        QVERIFY(r.progression);
        QCOMPARE(r.progression->chordsPerBlock, (Ints{2, 3}));
        QCOMPARE(r.progression->chordsCount, 5);
        QCOMPARE(r.progression->progressionKey, QStringLiteral("Am"));
        QVERIFY(
            !StaticSampleQueryBuilder::makeSamplesRequest(V3Stem::melody, 120, ScaleKey::cMajor, tracks).progression);

        // With the bass left out, the chord track is next in line, and its progression gives one
        // block with one chord.
        r = StaticSampleQueryBuilder::makeSamplesRequest(V3Stem::chords, 120, ScaleKey::cMajor, tracks, QString("b"));
        QCOMPARE(r.progression->chordsPerBlock, Ints{1});
        QCOMPARE(r.progression->chordsCount, 1);
    }

    void stateStartsNormalisedAndClean()
    {
        const V3Project raw = projectWith({track("d", V3Stem::drums, {sample("a", V3Stem::drums)})});
        // The flag marks a new project, which starts unsaved. The same project opened with a
        // remote id starts clean, even though normalizing has just added arrangements to it.
        V3ProjectState fresh(raw, true);
        QVERIFY(fresh.hasUnsavedChanges());
        QVERIFY(!fresh.isPersistedProject());
        V3ProjectState opened(raw, false, QString("r1"), QString("e1"));
        QVERIFY(!opened.hasUnsavedChanges());
        QVERIFY(opened.isPersistedProject());
        QVERIFY(opened.project().composition);
        QCOMPARE(opened.coreDataProjectId(), std::optional<QUuid>(raw.id));

        QSignalSpy unsaved(&opened, &V3ProjectState::hasUnsavedChangesChanged);
        // Edits start from the state's own normalized copy. Building on raw would differ in its
        // arrangements as well, and restoring the name would not make it equal again.
        V3Project edited = opened.project();
        edited.name = "Renamed";
        opened.setProject(edited);
        QVERIFY(opened.hasUnsavedChanges());
        edited.name = "P";
        opened.setProject(edited);
        QVERIFY(!opened.hasUnsavedChanges());
        // Unsaved changes follow from comparing contents, so undoing the rename clears them. The
        // signal comes once for each change of the answer: to true, then to false.
        QCOMPARE(unsaved.count(), 2);
    }

    void equalWritesNotify_data()
    {
        QTest::addColumn<int>("which");
        // The rows are the case labels of the switch in the test, so a new case there needs a
        // higher bound here.
        for (int i = 0; i < 4; ++i)
            QTest::newRow(qPrintable(QString::number(i))) << i;
    }
    void equalWritesNotify()
    {
        QFETCH(int, which);
        V3ProjectState state(projectWith({}), false);
        QSignalSpy engine(&state, &V3ProjectState::activeAudioEngineChanged);
        QSignalSpy project(&state, &V3ProjectState::projectChanged);
        QSignalSpy offset(&state, &V3ProjectState::keySelectionOffsetChanged);
        QSignalSpy remote(&state, &V3ProjectState::remoteIdChanged);
        switch (which) {
        case 0: state.setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::none); break;
        case 1: state.setProject(state.project()); break;
        case 2: state.setKeySelectionOffset(0); break;
        case 3: state.setRemoteId(std::nullopt); break;
        }
        // Adding up the four counts also catches a setter that raises another property's signal
        // while its own stays quiet.
        QCOMPARE(engine.count() + project.count() + offset.count() + remote.count(), 0);
        // A real change must still notify, which shows that the silence above is not due to a dead
        // connection.
        state.setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::projectEdit);
        QCOMPARE(engine.count(), 1);
    }

    void tempoAndKeySelection()
    {
        V3Project p = projectWith({}, 100);
        p.key = ScaleKey::cMajor;
        V3ProjectState state(p, false);
        state.applyBpmSelection(128);
        QCOMPARE(state.project().bpm, 128);
        // Picking a tempo changes the project but leaves the baseline, so a picker can still tell
        // where it started. A reset moves baseline, current value and project together.
        QCOMPARE(state.bpmSelectionBaseline(), 100);
        state.resetBpmSelection(90);
        QCOMPARE(state.bpmSelectionBaseline(), 90);
        QCOMPARE(state.bpmSelectionCurrent(), 90);
        QCOMPARE(state.project().bpm, 90);

        state.applyKeySelection(3);
        QCOMPARE(state.project().key, ScaleKey(ScaleKey::eFlatMajor));
        // The offset counts from the baseline C, not from the Eb just applied: twelve steps from
        // Eb would give Eb again.
        state.applyKeySelection(12);
        QCOMPARE(state.project().key, ScaleKey(ScaleKey::cMajor));
        state.resetKeySelection(ScaleKey::unknown("Cmaj7"));
        state.applyKeySelection(-5);
        // An unknown key cannot be recovered by transposing back, so offset 0 has to return the
        // stored baseline itself.
        state.applyKeySelection(0);
        QCOMPARE(state.project().key, ScaleKey::unknown("Cmaj7"));
        QCOMPARE(state.keySelectionOffset(), 0);
    }

    void syncing()
    {
        const V3Project raw = projectWith({track("d", V3Stem::drums, {sample("a", V3Stem::drums)})}, 100);
        V3ProjectState state(raw, true);
        state.applyBpmSelection(110);

        V3Project saved = state.project();
        // Because the copy is kept without its arrangement, the comparison below would fail if
        // markSynced normalized it. The tempo baseline also stays at 100 through the sync.
        saved.composition.reset(); // unnormalised: stored as given
        state.markSynced(saved, "r", QString("e"));
        QCOMPARE(state.project(), saved);
        QVERIFY(!state.hasUnsavedChanges());
        QVERIFY(state.isPersistedProject());
        QCOMPARE(state.remoteId(), std::optional<QString>("r"));
        QCOMPARE(state.bpmSelectionBaseline(), 100);

        // Edits made while the save was under way stay, and stay unsaved.
        const V3Project sent = state.project();
        V3Project edited = sent;
        edited.name = "Edited during save";
        state.setProject(edited);
        // The last argument is the snapshot that was sent. It becomes the synced copy, while the
        // newer edit stays in the project and shows up as unsaved against it.
        state.markSynced(sent, "r", QString("e2"), sent);
        QCOMPARE(state.project().name, QStringLiteral("Edited during save"));
        QCOMPARE(state.lastSyncedProject(), sent);
        QVERIFY(state.hasUnsavedChanges());
        QCOMPARE(state.etag(), std::optional<QString>("e2"));

        V3Project server = projectWith({track("x", V3Stem::bass, {sample("b", V3Stem::bass)})}, 140);
        server.key = ScaleKey::gMinor;
        // Here the served project replaces the local one for good: it is normalized, becomes the
        // synced copy as well, and resets both baselines. The local id from the first project
        // stays, and a missing etag clears the old one.
        state.replaceWithSyncedProject(server, "r2", std::nullopt);
        QCOMPARE(state.project(), state.lastSyncedProject());
        QVERIFY(state.project().composition);
        QCOMPARE(state.bpmSelectionBaseline(), 140);
        QCOMPARE(state.keySelectionBaselineKey(), ScaleKey(ScaleKey::gMinor));
        QCOMPARE(state.coreDataProjectId(), std::optional<QUuid>(raw.id));
        QVERIFY(!state.etag());
    }

    // The service keeps no outro switches: the state remembers them in the
    // local store when it syncs, and every copy it takes from the service gets
    // them back by track id, also in a state made later over the same store.
    void outroSwitchesOutliveTheService()
    {
        const std::shared_ptr<LocalStore> store = LocalStore::inMemory();
        // The returned scope has to stay in a variable, as the override lasts as long as it does.
        // States made below then share this one store.
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<LocalStore>(store); });
        V3Project mine = projectWith({track("d", V3Stem::drums, {sample("a", V3Stem::drums)}),
                                      track("b", V3Stem::bass, {sample("c", V3Stem::bass)})});
        mine.trackData.tracks[0].outroEnabled = false;
        V3ProjectState state(mine, true);
        // Syncing is what writes the switches to the store, filed under remote id r-1; setting
        // them in the project alone would not.
        state.markSynced(state.project(), "r-1", QString("e1"));

        // As the service hands it back: every switch on, one track it added.
        V3Project served = mine;
        for (V3Track &t : served.trackData.tracks)
            t.outroEnabled = true;
        served.trackData.tracks.append(track("m", V3Stem::melody, {sample("e", V3Stem::melody)}));
        // d was stored as off, b as on, and m is not in the store, so it keeps the value it was
        // served with.
        const QList<bool> expected{false, true, true};
        const auto switches = [](const V3Project &p) {
            QList<bool> on;
            for (const V3Track &t : p.trackData.tracks)
                on.append(t.outroEnabled);
            return on;
        };

        V3ProjectState reopened(served, false, QString("r-1"), QString("e1"));
        QCOMPARE(switches(reopened.project()), expected);
        // Putting the switches back must not count as an edit, or a project would look unsaved
        // right after opening.
        QVERIFY(!reopened.hasUnsavedChanges());
        state.replaceWithSyncedProject(served, "r-1", QString("e2"));
        QCOMPARE(switches(state.project()), expected);
        QVERIFY(!state.hasUnsavedChanges());

        // Switched back on and synced, it stays on; another project's copy is its own.
        V3Project on = reopened.project();
        on.trackData.tracks[0].outroEnabled = true;
        reopened.setProject(on);
        reopened.markSynced();
        QCOMPARE(switches(V3ProjectState(served, false, QString("r-1")).project()), (QList<bool>{true, true, true}));
        // Its track ids match those stored under r-1, where d and b are both on by now. Keeping
        // false for both shows that the store is searched by project as well as by track.
        V3Project other = mine;
        other.trackData.tracks[1].outroEnabled = false;
        QCOMPARE(switches(V3ProjectState(other, false, QString("r-2")).project()), (QList<bool>{false, false}));
    }

    void chargeCache()
    {
        V3DownloadChargeCache cache;
        const V3DownloadChargeKeySet a{{"t1", "s1"}, {"t2", "s2"}};
        QVERIFY(cache.chargedKeys(V3VorlDownloadKind::stems).isEmpty());
        // An unset fingerprint is not the same as an empty one: before a full mix is recorded,
        // even the empty set does not match.
        QVERIFY(!cache.isFullMixFingerprintEqual({}));
        cache.recordCharge(a, V3VorlDownloadKind::stems);
        // Recording a subset must not shrink what is already charged; the keys add up per download
        // kind.
        cache.recordCharge({{"t1", "s1"}}, V3VorlDownloadKind::stems);
        QCOMPARE(cache.chargedKeys(V3VorlDownloadKind::stems), a);
        QVERIFY(cache.chargedKeys(V3VorlDownloadKind::sampleStems).isEmpty());
        cache.setFullMixFingerprint(a);
        QVERIFY(cache.isFullMixFingerprintEqual(a));
        // The match is exact, so a mix with one key fewer or one key more than the recorded one
        // does not count as equal.
        QVERIFY(!cache.isFullMixFingerprintEqual({{"t1", "s1"}}));
        QVERIFY(!cache.isFullMixFingerprintEqual(a + V3DownloadChargeKeySet{{"t3", "s3"}}));
    }

    void mockParser()
    {
        const auto samples = V3JSONMockParser::samples("funk_sample_dr");
        QVERIFY(samples);
        QVERIFY(!samples->isEmpty());
        QCOMPARE(samples->first().stemId, V3Stem::drums);
        // Has to come before the call that logs. QtTest also fails the test if the announced
        // message does not appear, so this checks the report as well as the missing result.
        QTest::ignoreMessage(QtCriticalMsg, "Could not find URL for file: nothing_here");
        QVERIFY(!V3JSONMockParser::samples("nothing_here"));
    }
};

QTEST_GUILESS_MAIN(StateProjectTest)
#include "tst_StateProject.moc"

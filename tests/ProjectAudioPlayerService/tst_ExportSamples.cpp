// Which file of which sample an export plays: key shifts, tempo versions, descriptors and block plans.
#include "ProjectAudioPlayerService/ExportSamples.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"
#include "tests/ProjectAudioPlayerService/ExportTestSupport.h"

#include <QtTest>

using namespace ExportSamples;
using exporttest::sample;
using Strength = V3CompositionEntry::Strength;

namespace {

// The outro switch is left at its default, and the plan test relies on that default being on: it
// sets the switch just for the track that must have no outro.
V3Track track(const QString &id, V3Stem stem, QList<V3Sample> samples)
{
    V3Track t;
    t.id = id;
    t.stem = stem;
    t.stemName = rawValue(stem);
    t.samples = std::move(samples);
    t.volume = 1;
    return t;
}

// The sample index counts within the track's own list of samples, from zero.
V3CompositionEntry entry(Strength strength, qint64 sampleIndex = 0)
{
    V3CompositionEntry e;
    e.strength = strength;
    e.sampleIndex = sampleIndex;
    return e;
}

// Gives each path a made-up local file whose name comes from the hash of the path. The files don't
// exist: planning works with the names alone, and the tests look up the expected name in the same
// map.
QMap<QString, QUrl> localFilesFor(const QStringList &paths)
{
    QMap<QString, QUrl> files;
    for (const QString &path : paths)
        files.insert(path, QUrl::fromLocalFile(QStringLiteral("/cache/") + QString::number(qHash(path))));
    return files;
}

} // namespace

class ExportSamplesTest : public QObject {
    Q_OBJECT

private slots:
    void keyShift_data()
    {
        // The shift is in semitones and takes the shorter way round the octave, so it lies between
        // -5 and +6. The tie at six goes up.
        QTest::addColumn<int>("stem");
        QTest::addColumn<QString>("sampleKey");
        QTest::addColumn<QString>("projectKey");
        QTest::addColumn<double>("shift");
        QTest::newRow("C to D") << int(V3Stem::melody) << "C"
                                << "D" << 2.0;
        QTest::newRow("C to F sharp: a tritone goes up") << int(V3Stem::melody) << "C"
                                                         << "F#" << 6.0;
        // G is seven semitones above C but five below the next C, so the sample moves down by 5.
        QTest::newRow("C to G") << int(V3Stem::chords) << "C"
                                << "G" << -5.0;
        QTest::newRow("C to B") << int(V3Stem::bass) << "C"
                                << "B" << -1.0;
        // Counted across the octave: from A, at 9, up to C, at 12, is 3.
        QTest::newRow("A to C") << int(V3Stem::melody) << "A"
                                << "C" << 3.0;
        // A to C would be 3 for a melody. Drums and fills get 0 whatever the keys are.
        QTest::newRow("drums never shift") << int(V3Stem::drums) << "A"
                                           << "C" << 0.0;
        QTest::newRow("fills never shift") << int(V3Stem::fillStart) << "A"
                                           << "C" << 0.0;
        QTest::newRow("no progression") << int(V3Stem::chords) << ""
                                        << "C" << 0.0;
    }
    void keyShift()
    {
        QFETCH(int, stem);
        QFETCH(QString, sampleKey);
        QFETCH(QString, projectKey);
        QFETCH(double, shift);
        // An empty key in the table stands for a sample without a key, which is passed as an empty
        // optional and not as an empty string.
        const V3Sample s = sample("s", {"a"}, 100, sampleKey.isEmpty() ? std::nullopt : std::optional(sampleKey));
        QCOMPARE(ExportSamples::keyShift(V3Stem(stem), s, ScaleKey::fromName(projectKey)), shift);
    }

    // Drum and fill files exist per tempo; the others play from their own tempo.
    void fileForTempo()
    {
        // The 95 is the sample's own tempo and also the number in its file name. It is not among
        // the offered tempos, so a drum always has to be moved to another file here.
        V3Sample drum = sample("d", {}, 95);
        drum.bpms = QList<qint64>{90, 100, 120};
        // The result is a pair: the path to fetch and the tempo that file plays at. The tempo
        // matters to the caller because any remaining difference to the project is made up by
        // stretching.
        QCOMPARE(ExportSamples::fileForTempo("https://cdn.test/kit_95_dr_a.wav", drum, V3Stem::drums, 100),
                 std::pair(QStringLiteral("https://cdn.test/kit_100_dr_a.wav"), qint64(100)));
        // 125 takes the closest offered tempo inside its window.
        QCOMPARE(ExportSamples::fileForTempo("https://cdn.test/kit_95_dr_a.wav", drum, V3Stem::drums, 125).second,
                 qint64(120));
        // Without the tempo segment the path stays, the tempo is still chosen.
        QCOMPARE(ExportSamples::fileForTempo("https://cdn.test/kit.wav", drum, V3Stem::drums, 100),
                 std::pair(QStringLiteral("https://cdn.test/kit.wav"), qint64(100)));
        // The path says 95 but the sample says 87. For a bass the path is left alone and the
        // sample's own tempo is returned, so the number in the name is not read.
        const V3Sample bass = sample("b", {}, 87);
        QCOMPARE(ExportSamples::fileForTempo("https://cdn.test/b_95_dr_a.wav", bass, V3Stem::bass, 120),
                 std::pair(QStringLiteral("https://cdn.test/b_95_dr_a.wav"), qint64(87)));
    }

    void firstSampleWithOutro()
    {
        // The three samples cover the cases of an optional string: not set, set but empty, and set
        // to a path. Just the last counts as an outro, so the search has to go past the first two.
        V3Sample none = sample("1", {"a"});
        V3Sample empty = sample("2", {"a"});
        empty.outroPath = QString();
        V3Sample real = sample("3", {"a"});
        real.outroPath = QStringLiteral("o");
        QCOMPARE(ExportSamples::firstSampleWithOutro(track("t", V3Stem::bass, {none, empty, real}))->id,
                 QStringLiteral("3"));
        QVERIFY(!ExportSamples::firstSampleWithOutro(track("t", V3Stem::bass, {none, empty})));
    }

    void sampleStemDescriptors()
    {
        V3Project project;
        project.bpm = 120;
        // The tracks cover the selection rules: a track without samples, a bass with a third
        // strength, a fill with a second sample and a melody with one strength.
        project.trackData.tracks = {
            track("d", V3Stem::drums, {sample("d0", {"d_low", "d_high"})}), track("empty", V3Stem::melody, {}),
            track("b", V3Stem::bass, {sample("b0", {"b_low", "b_high", "b_special"})}),
            track("f", V3Stem::fillStart, {sample("f0", {"f_low", "f_high", "f_special"}), sample("f1", {"x"})}),
            track("m", V3Stem::melody, {sample("m0", {"m_low"})})};
        const Descriptors d = ExportSamples::sampleStemDescriptors(project);
        // Each descriptor is flattened to track position, sample, raw strength and path, so that
        // one list comparison checks the contents and the order.
        QStringList got;
        for (const SampleStemDescriptor &s : d.descriptors)
            got << QStringLiteral("%1:%2:%3:%4")
                       .arg(s.trackIndex)
                       .arg(s.sample.id)
                       .arg(rawValue(s.strength))
                       .arg(s.resolvedPath);
        // Bass offers no special in sample stems; the track without samples still counts for positions.
        QCOMPARE(got, QStringList({"0:d0:0:d_low", "0:d0:1:d_high", "2:b0:0:b_low", "2:b0:1:b_high", "3:f0:0:f_low",
                                   "3:f0:1:f_high", "3:f0:2:f_special", "4:m0:0:m_low"}));
        // Eight descriptors with eight different paths. The fill track's second sample, with path
        // "x", is in neither: a fill gives its first sample alone, in its three strengths.
        QCOMPARE(d.paths.size(), 8);
    }

    void loopSampleDescriptors()
    {
        V3Project project;
        // The two samples name the same path for low, and the second has no high.
        const V3Track melody =
            track("m", V3Stem::melody, {sample("m0", {"shared", "m0_high"}), sample("m1", {"shared"})});
        // The 2 is the track's position as the caller knows it. It comes back in the descriptors
        // unchanged, even though this project has no tracks. Of the four sample indexes, 2 and -1
        // are out of range.
        const Descriptors d = ExportSamples::loopSampleDescriptors({{melody, 2, {0, 1, 2, -1}}}, project);
        QStringList got;
        for (const SampleStemDescriptor &s : d.descriptors)
            got << QStringLiteral("%1:%2:%3").arg(s.trackIndex).arg(s.sampleIndex).arg(rawValue(s.strength));
        // Indexes outside the track are skipped; a missing strength gives nothing; a shared path is fetched once.
        QCOMPARE(got, QStringList({"2:0:0", "2:0:1", "2:1:0"}));
        // Three descriptors need two files, because the paths are a set.
        QCOMPARE(d.paths, QSet<QString>({"shared", "m0_high"}));
    }

    void singleTrackSamplePath()
    {
        // A sample without files gives no path and tempo 0, so the caller must test the path
        // before using the tempo.
        QCOMPARE(ExportSamples::singleTrackSamplePath(sample("s", {}), V3Stem::melody, 120),
                 std::pair(std::optional<QString>(), qint64(0)));
        // High is taken even when a special exists, also for a fill. With no list of offered
        // tempos the fill keeps its own 90.
        QCOMPARE(
            ExportSamples::singleTrackSamplePath(sample("s", {"low", "high", "special"}, 90), V3Stem::fillStart, 120),
            std::pair(std::optional<QString>("high"), qint64(90)));
        // With just a low file, the choice falls back to low. The tempo version is applied after
        // that, turning 95 into 100.
        V3Sample drum = sample("s", {"https://cdn.test/k_95_dr_.wav"}, 95);
        drum.bpms = QList<qint64>{90, 100, 120};
        QCOMPARE(ExportSamples::singleTrackSamplePath(drum, V3Stem::drums, 100),
                 std::pair(std::optional<QString>("https://cdn.test/k_100_dr_.wav"), qint64(100)));
    }

    // Which blocks a track plays, from which files, and where its outro lies.
    void planTracks()
    {
        // A sample in A for a project in C, which gives the shift of 3 seen in each planned block
        // below.
        V3Sample s0 = sample("s0", {"low", "high"}, 100, "A");
        s0.outroPath = QStringLiteral("outro");
        V3Sample s1 = sample("s1", {"low1"});
        V3Project project;
        project.key = ScaleKey::fromName("C");
        // One track with blocks of many kinds, one with no entry in the composition, one that is
        // muted throughout although its sample has an outro, and one with its outro turned off.
        project.trackData.tracks = {track("a", V3Stem::melody, {s0, s1}), track("missing", V3Stem::bass, {s1}),
                                    track("muted", V3Stem::chords, {s0}), track("noOutro", V3Stem::melody, {s0})};
        project.trackData.tracks[3].outroEnabled = false;
        V3Composition composition;
        // Blocks 0 and 2 are playable. Block 1 is muted, block 3 asks for sample 5 of two, and
        // block 4 asks for a strength that the second sample lacks. With five entries the outro
        // falls on block 5.
        composition.insert("a", {entry(Strength::low), entry(Strength::mute), entry(Strength::high),
                                 entry(Strength::low, 5), entry(Strength::special, 1)});
        composition.insert("muted", {entry(Strength::mute), entry(Strength::mute)});
        composition.insert("noOutro", {entry(Strength::low)});
        // All paths the samples name are present, so whatever is left out of the plan is left out
        // because of the composition and not for want of a file.
        const auto files = localFilesFor({"low", "high", "low1", "outro"});
        const QList<PlannedTrack> plan = ExportSamples::planTracks(project, composition, files);

        // Tracks with nothing to play are dropped from the plan. For the muted track that includes
        // its outro: an outro alone does not make a track sound.
        QCOMPARE(plan.size(), 2);
        QCOMPARE(plan[0].track.id, QStringLiteral("a"));
        QStringList blocks;
        // The dash marks a block without a sample index, which is how the outro differs from a
        // normal block.
        for (const PlannedBlock &b : plan[0].blocks)
            blocks << QStringLiteral("%1:%2:%3")
                          .arg(b.blockIndex)
                          .arg(b.sampleIndex ? QString::number(*b.sampleIndex) : "-")
                          .arg(b.keyShift);
        // Mute, an index past the samples and a strength the sample lacks give nothing; the outro
        // follows the last entry and is shifted like the blocks.
        QCOMPARE(blocks, QStringList({"0:0:3", "2:0:3", "5:-:3"}));
        QCOMPARE(plan[0].blocks[0].localFile, files.value("low").toLocalFile());
        QCOMPARE(plan[0].blocks[2].localFile, files.value("outro").toLocalFile());
        QCOMPARE(plan[1].track.id, QStringLiteral("noOutro"));
        QCOMPARE(plan[1].blocks.size(), 1);
    }

    // A file the fetcher could not deliver must not turn into a silent gap in the song.
    void planTracksFailsOnAMissingFile_data()
    {
        // Each row delivers one of the two files the track needs, so the message must name the one
        // that is absent.
        QTest::addColumn<QStringList>("fetched");
        QTest::addColumn<QString>("message");
        QTest::newRow("block") << QStringList{"outro"} << "Render failed: No audio file for block 1 of me";
        QTest::newRow("outro") << QStringList{"low"} << "Render failed: No audio file for the outro of me";
    }
    // The message counts blocks from one, so entry 0 is "block 1". It names the track by its stem,
    // not by its id "a".
    void planTracksFailsOnAMissingFile()
    {
        QFETCH(QStringList, fetched);
        QFETCH(QString, message);
        V3Sample s0 = sample("s0", {"low"});
        s0.outroPath = QStringLiteral("outro");
        V3Project project;
        project.trackData.tracks = {track("a", V3Stem::melody, {s0})};
        V3Composition composition;
        composition.insert("a", {entry(Strength::low)});
        // The exception is caught by hand because its text is compared, and
        // QVERIFY_THROWS_EXCEPTION would check just the type.
        try {
            ExportSamples::planTracks(project, composition, localFilesFor(fetched));
            QFAIL("planned a track without its file");
        } catch (const V3AudioExporterError &error) {
            QCOMPARE(error.errorDescription(), message);
        }
    }
};

QTEST_GUILESS_MAIN(ExportSamplesTest)
#include "tst_ExportSamples.moc"

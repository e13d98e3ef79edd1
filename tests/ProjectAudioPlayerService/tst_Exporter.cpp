// Whole exports of a small generated project, read back with independent readers (libsndfile, libzip).
#include "ProjectAudioPlayerService/ExporterSession.h"
#include "ProjectAudioPlayerService/ExportFiles.h"

#include "AudioGraph/AudioFile.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Environment/Localized.h"
#include "Core/Task/CancellationScope.h"
#include "tests/AudioPlayerServiceLive/OfflinePlayer.h"
#include "tests/support/RunTask.h"
#include "tests/ProjectAudioPlayerService/ExportTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <zip.h>

#include <cmath>

using namespace exporttest;
using testing::runTask;
using Strength = V3CompositionEntry::Strength;

namespace {

// 16 beats of 0.5 s are 8 s, and 8 × 44100 = 352800.
constexpr int64_t kBlockFrames = 352800; // 16 beats at 120 BPM
// Every track passes its effect chain's limiter, -3 dB of pre-gain, in playback as in the export.
const double kChainGain = std::pow(10.0, -3.0 / 20);

// Energy of one frequency in [from, to) of the left channel (Goertzel), as an amplitude.
double toneLevel(const ReadFile &file, double frequency, int64_t from, int64_t to)
{
    // The frequency as an angle per frame. It need not fall on a whole number of periods in the
    // range, at the price of a small error.
    const double w = 2 * M_PI * frequency / 44100;
    double s1 = 0, s2 = 0;
    for (int64_t i = from; i < to; ++i) {
        // The samples are interleaved, so stepping by the channel count from index 0 reads the
        // left channel. Dividing by 32768 brings 16-bit values to the range -1 to 1, the scale in
        // which the tones are written.
        const double s = file.samples[size_t(i * file.channels)] / 32768.0 + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The last two states give the squared magnitude of the chosen frequency. Rounding can push it
    // slightly below zero when the tone is absent, hence the lower bound before the root.
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    // Scaled so that a sine of amplitude 0.1 reads as about 0.1, whatever the length of the range.
    // The range must not be empty, as its length is the divisor.
    return 2 * std::sqrt(std::max(power, 0.0)) / double(to - from);
}

// The same, averaged over short windows: a delay-line pitch shifter's output is a tone only
// over stretches shorter than its read window.
double shortTimeLevel(const ReadFile &file, double frequency, int64_t from, int64_t to)
{
    constexpr int64_t window = 882; // 20 ms: 50 Hz apart is told apart
    double sum = 0;
    int count = 0;
    // Just whole windows are measured, and a shorter rest at the end is left out. Averaging
    // amplitudes drops the phase, so windows whose phases differ can't cancel each other.
    for (int64_t at = from; at + window <= to; at += window, ++count)
        sum += toneLevel(file, frequency, at, at + window);
    // A range shorter than one window gives 0 and no division by zero.
    return count ? sum / count : 0;
}

// File entries of an archive in sorted order, so that comparisons don't depend on the order of
// packing. An archive that can't be opened gives an empty list, which then fails the comparison in
// the test.
QStringList zipEntries(const QString &archive)
{
    QStringList names;
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        // The name belongs to the open archive. The QString copies it, so the list stays valid
        // after the archive is closed.
        const QString name = QString::fromUtf8(zip_get_name(zip, zip_uint64_t(i), 0));
        if (!name.endsWith(u'/')) // folders
            names << name;
    }
    zip_close(zip);
    names.sort();
    return names;
}

// Searches subfolders and hidden files too, because a failed export may leave its remains in a
// folder of its own. Paths are relative and sorted, and empty folders are not reported.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// A project over generated tones: every sample is a sine of its own frequency, 16 beats long at
// its own tempo, so a file can be told from every other by its spectrum.
class Fixture {
public:
    // The tones live in a folder apart from the exporter's, so they never show up when a test
    // looks for leftovers.
    QTemporaryDir dir;
    // Removing an entry makes the matching download fail to arrive. It is read at the time of a
    // fetch, so a test may change it after building the project.
    QMap<QString, QUrl> cdn; // path → local file
    // One element for each call, holding the paths asked for, which shows whether a fetch was done
    // in one batch.
    QList<QStringList> sampleFetches;
    int compositionFetches = 0;

    // Writes a sine of 16 beats at the given tempo and registers it under a made-up address, which
    // is returned for use in a sample. At 120 BPM that is 352800 frames. At 90 BPM it is a third
    // longer, so the exporter has to shorten it for a song at 120.
    QString tone(const QString &name, double frequency, qint64 bpm, double level = 0.1)
    {
        const QString path = QStringLiteral("https://cdn.test/") + name + QStringLiteral(".wav");
        const QString file = dir.filePath(name + QStringLiteral(".wav"));
        writeTone(file, int64_t(16 * 60.0 / double(bpm) * 44100), float(level), frequency);
        cdn.insert(path, QUrl::fromLocalFile(file));
        return path;
    }

    // The functions hold a pointer to this fixture, so it has to outlive the session that uses
    // them. That is why the tests declare the fixture first.
    ExportAudioSource source()
    {
        // The parameters are taken by value because a coroutine keeps its own copies of those,
        // while a reference could dangle once it is suspended.
        return {
            .fetchCompositionAudioFiles = [this](V3Project project,
                                                 CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
                ++compositionFetches;
                QMap<QString, QUrl> files;
                // Asks the real fetcher which files the composition needs. A path that is not
                // registered is left out of the result without an error, so it is up to the
                // exporter to notice the gap.
                for (const QString &url : TrackAudioFileFetcher::compositionAudioURLs(project))
                    if (cdn.contains(url))
                        files.insert(url, cdn.value(url));
                co_return files;
            },
            .fetchSampleAudioFiles = [this](QStringList paths, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
                // The request is recorded before it is answered, including paths for which no file
                // exists.
                sampleFetches.append(paths);
                QMap<QString, QUrl> files;
                for (const QString &path : paths)
                    if (cdn.contains(path))
                        files.insert(path, cdn.value(path));
                co_return files;
            },
        };
    }
};

// The outro is off here, so a test that wants one has to turn it on.
V3Track track(const QString &id, V3Stem stem, QList<V3Sample> samples, double volume = 1)
{
    V3Track t;
    t.id = id;
    t.stem = stem;
    t.stemName = rawValue(stem);
    t.samples = std::move(samples);
    t.volume = volume;
    t.outroEnabled = false;
    return t;
}

// Each pair is one block of the song: the strength and the index of the sample within the track.
QList<V3CompositionEntry> entries(std::initializer_list<std::pair<Strength, int>> blocks)
{
    QList<V3CompositionEntry> list;
    for (const auto &[strength, index] : blocks) {
        V3CompositionEntry e;
        e.strength = strength;
        e.sampleIndex = index;
        list.append(e);
    }
    return list;
}

constexpr auto L = Strength::low;
constexpr auto H = Strength::high;
constexpr auto M = Strength::mute;

} // namespace

class ExporterTest : public QObject {
    Q_OBJECT

    // Melody (a sample in A, so shifted +3 into C: 440 Hz sounds at 523 Hz), two drum tracks and
    // a fill-start track; four blocks each at 120 BPM.
    V3Project song(Fixture &f)
    {
        V3Project project;
        project.name = QStringLiteral("My Song");
        project.bpm = 120;
        project.key = ScaleKey::fromName("C");
        // The melody needs both changes at once: stretching from 100 to 120 BPM and a shift of 3
        // semitones, 440 × 2^(3/12) ≈ 523.25 Hz. Its level of 0.2 is twice that of the other
        // tones.
        V3Track melody =
            track("mel", V3Stem::melody,
                  {sample("mel-0", {f.tone("mel0_low", 440, 100, 0.2), f.tone("mel0_high", 440, 100, 0.2)}, 100, "A")});
        // The names carry the tempo 120 and 120 is the one tempo on offer, so choosing a tempo
        // version leads back to the same registered path and no stretching is needed.
        V3Sample drum0 = sample("dr-0", {f.tone("k_120_dr_a", 880, 120), f.tone("k_120_dr_b", 880, 120)}, 120);
        drum0.bpms = QList<qint64>{120};
        V3Sample drum1 = sample("dr-1", {f.tone("k_120_dr_c", 990, 120)}, 120);
        drum1.bpms = QList<qint64>{120};
        // At volume 0.5 a tone of 0.1 is expected at 0.05, before the gain of the chain.
        V3Track drums = track("dr", V3Stem::drums, {drum0, drum1}, 0.5);
        // The second drum track has a frequency of its own. Both tracks have the same stem name,
        // so a mix-up between them would be audible in the spectrum but not visible in the name.
        V3Sample drum2 = sample("dr2-0", {f.tone("k_120_dr_d", 660, 120)}, 120);
        drum2.bpms = QList<qint64>{120};
        V3Track drums2 = track("dr2", V3Stem::drums, {drum2});
        V3Track fill = track("ff", V3Stem::fillStart, {sample("ff-0", {f.tone("fill", 1500, 110)}, 110)});
        project.trackData.tracks = {melody, drums, drums2, fill};
        V3Composition composition;
        // Rows are tracks and columns are blocks. Block 1 is silent for the melody, block 2 uses
        // the second drum sample, and the fill sounds in block 3 alone. The checks of the stems
        // below depend on these positions.
        composition.insert("mel", entries({{L, 0}, {M, 0}, {H, 0}, {L, 0}}));
        composition.insert("dr", entries({{L, 0}, {H, 0}, {L, 1}, {L, 0}}));
        composition.insert("dr2", entries({{L, 0}, {L, 0}, {L, 0}, {L, 0}}));
        composition.insert("ff", entries({{M, 0}, {M, 0}, {M, 0}, {L, 0}}));
        project.composition = composition;
        return project;
    }

    // Serves as both folders of the file client, so whatever the exporter writes, finished or
    // temporary, can be found under this one root.
    QTemporaryDir m_temporary;
    // Has its functions after initTestCase has run, as the client is built there from the folder
    // above.
    FileClient m_files;

private slots:
    void initTestCase()
    {
        // A resolver that returns false selects the English names, which makes the expected file
        // names independent of the system language.
        Localization::setResolver([] { return false; });
        m_files = FileClient::live(m_temporary.path(), m_temporary.path());
    }

    // Empties the root but keeps it, because the file client made once for the whole run still
    // points to it.
    void cleanup()
    {
        const QDir root(m_temporary.path());
        // Leaving out "." and ".." matters here: without that the recursive removal would be
        // applied to the root itself and to its parent.
        for (const QFileInfo &entry :
             root.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    }

    // The full mix is the song's length, holds every track at its volume, and equals the sum of the stems.
    void fullMixAndStems()
    {
        // The fixture is declared before the session, so it is destroyed after it.
        Fixture f;
        ExporterSession session(m_files, f.source());
        const V3Project project = song(f);
        const QUrl mix = runTask(session.exportFullMix(project, false, AudioExportFormat::wav));
        QCOMPARE(QFileInfo(mix.toLocalFile()).fileName(), QStringLiteral("My Song.wav"));
        QVERIFY(mix.toLocalFile().startsWith(m_temporary.path() + "/"));
        const ReadFile mixed = readFile(mix.toLocalFile());
        QVERIFY(isWav16Stereo(mixed));
        // The length is the number of entries plus one block for outros, and that extra block is
        // there even when no track has one: 5 × 352800 = 1764000 frames.
        QCOMPARE(mixed.frames, (4 + 1) * kBlockFrames);

        const V3StemsExportResult stems = runTask(session.exportStems(project, AudioExportFormat::wav));
        QCOMPARE(QFileInfo(stems.url.toLocalFile()).fileName(), QStringLiteral("My Song_stems_wav.zip"));
        // The mix made before must not be disturbed by a second export of the same project, so the
        // two get different folders.
        QVERIFY(QFileInfo(stems.url.toLocalFile()).dir() != QFileInfo(mix.toLocalFile()).dir());
        // Only the archive is left of the stems export.
        QCOMPARE(QFileInfo(stems.url.toLocalFile()).dir().entryList(QDir::Files | QDir::Hidden),
                 QStringList{"My Song_stems_wav.zip"});
        // Folders carry the position in the project, which keeps the two drum tracks apart. h1 is
        // the low file and h2 the high one. Loops are present for the samples and strengths that
        // the composition uses, so the second drum sample has no h2, and the fill track has just
        // its full stem.
        QCOMPARE(
            zipEntries(stems.url.toLocalFile()),
            QStringList({"track_1_Melody/Melody_full.wav", "track_1_Melody/Sample 1/h1.wav",
                         "track_1_Melody/Sample 1/h2.wav", "track_2_Drum/Drum_full.wav", "track_2_Drum/Sample 1/h1.wav",
                         "track_2_Drum/Sample 1/h2.wav", "track_2_Drum/Sample 2/h1.wav", "track_3_Drum/Drum_full.wav",
                         "track_3_Drum/Sample 1/h1.wav", "track_4_Fill Start/Fill Start_full.wav"}));
        // Distinct (track, sample) pairs of non-fill tracks; a sample used in many blocks counts once.
        QCOMPARE(stems.billableSamples, 4);
        // The fill's sample is absent. The first drum sample plays in three blocks and in two
        // strengths, but is one key.
        QCOMPARE(stems.billableKeys,
                 V3DownloadChargeKeySet({{"mel", "mel-0"}, {"dr", "dr-0"}, {"dr", "dr-1"}, {"dr2", "dr2-0"}}));

        const QString unpacked = QDir(m_temporary.path()).filePath("unpacked");
        m_files.unzipItem(stems.url, QUrl::fromLocalFile(unpacked));
        const auto stem = [&](const QString &entry) { return readFile(QDir(unpacked).filePath(entry)); };
        const ReadFile melody = stem("track_1_Melody/Melody_full.wav");
        const ReadFile drums = stem("track_2_Drum/Drum_full.wav");
        const ReadFile drums2 = stem("track_3_Drum/Drum_full.wav");
        const ReadFile fill = stem("track_4_Fill Start/Fill Start_full.wav");
        // Stems have the length of the mix, silence included, so that they line up when placed at
        // the same start.
        for (const ReadFile *file : {&melody, &drums, &drums2, &fill}) {
            QVERIFY(isWav16Stereo(*file));
            QCOMPARE(file->frames, mixed.frames);
        }

        // The frames of one block without 0.1 s at either end, which keeps transitions between
        // blocks out of the measurements. Block 0 becomes 4410 to 348390.
        const auto block = [](int b) { return std::pair{b * kBlockFrames + 4410, (b + 1) * kBlockFrames - 4410}; };
        // Each stem holds its own track: the melody moved into the project key, the muted block silent.
        const auto [m0, m1] = block(0);
        // Written at 0.2, the tone is at about 0.14 after the gain of the chain. Little may be
        // left at the original 440 Hz, and nearly nothing at the drums' 880 Hz.
        QVERIFY(shortTimeLevel(melody, 523.25, m0, m1) > 0.1);
        QVERIFY(shortTimeLevel(melody, 440, m0, m1) < 0.05);
        QVERIFY(shortTimeLevel(melody, 880, m0, m1) < 0.01);
        QVERIFY(melody.rms(block(1).first, block(1).second) < 0.0005);
        // The drum track at its volume: sample 1 in block 0, sample 2 in block 2.
        QVERIFY(std::abs(toneLevel(drums, 880, m0, m1) - 0.05 * kChainGain) < 0.005);
        // The second drum sample sounds where the composition asks for it, and the next check
        // makes sure that the first one has stopped by then.
        QVERIFY(toneLevel(drums, 990, block(2).first, block(2).second) > 0.04 * kChainGain);
        QVERIFY(toneLevel(drums, 880, block(2).first, block(2).second) < 0.005);
        QVERIFY(toneLevel(drums2, 660, m0, m1) > 0.09 * kChainGain);
        // The other drum track's 880 Hz must not leak in. With equal stem names, this is where
        // files swapped between the two tracks would show.
        QVERIFY(toneLevel(drums2, 880, m0, m1) < 0.005);
        // Measured in one stretch from the start of block 0 to the end of block 2, the three
        // blocks in which the fill is muted.
        QVERIFY(fill.rms(m0, block(2).second) < 0.0005);
        QVERIFY(toneLevel(fill, 1500, block(3).first, block(3).second) > 0.09 * kChainGain);
        // No outro was asked for: the tail block is silent.
        QVERIFY(mixed.rms(block(4).first, block(4).second) < 0.0005);

        // The largest difference in 16-bit steps over both channels. The five files are brought to
        // 16 bits separately, so a few steps are expected, and up to 3 are accepted. The sum can
        // match the mix just because the chains sit on the tracks: a limiter acting on the whole
        // mix would break it.
        int64_t worst = 0;
        for (size_t i = 0; i < mixed.samples.size(); ++i) {
            const int64_t sum = int64_t(melody.samples[i]) + drums.samples[i] + drums2.samples[i] + fill.samples[i];
            worst = std::max<int64_t>(worst, std::abs(sum - mixed.samples[i]));
        }
        QVERIFY2(worst <= 3, qPrintable(QString::number(worst)));

        // A stem is exactly what the track alone gives as a full mix.
        V3Project drumsAlone = project;
        // Index 1 is the first drum track. The composition still lists the other tracks, and
        // entries without a track must have no effect on the sound or the length.
        drumsAlone.trackData.tracks = {project.trackData.tracks[1]};
        const ReadFile alone =
            readFile(runTask(session.exportFullMix(drumsAlone, false, AudioExportFormat::wav)).toLocalFile());
        // Compared sample by sample with no tolerance, so rendering has to give the same values
        // each time.
        QVERIFY(alone.samples == drums.samples);

        // A loop holds one block of its sample at the track's volume.
        const ReadFile loop = stem("track_2_Drum/Sample 2/h1.wav");
        QVERIFY(isWav16Stereo(loop));
        // A loop is cut to one block and has no room for an outro, unlike the full stem.
        QCOMPARE(loop.frames, kBlockFrames);
        QVERIFY(std::abs(toneLevel(loop, 990, 4410, kBlockFrames - 4410) - 0.05 * kChainGain) < 0.005);
    }

    // The outro plays in the block after the last entry, and only for a track that sounds.
    void outro()
    {
        Fixture f;
        ExporterSession session(m_files, f.source());
        V3Project project;
        project.name = QStringLiteral("Outro");
        project.bpm = 120;
        // The sample and its outro have different frequencies, so it can be told which of them
        // plays in a block.
        V3Sample bass = sample("b", {f.tone("bass", 110, 120)}, 120);
        bass.outroPath = f.tone("bass_outro", 220, 120);
        V3Track playing = track("b", V3Stem::bass, {bass});
        playing.outroEnabled = true;
        // A copy with the same sample and the same outro enabled, differing in its id and in its
        // muted blocks.
        V3Track silent = playing;
        silent.id = QStringLiteral("silent");
        project.trackData.tracks = {playing, silent};
        // Both tracks have two entries, so the outro belongs to block 2 and the song has three
        // blocks.
        project.composition = V3Composition{{"b", entries({{L, 0}, {M, 0}})}, {"silent", entries({{M, 0}, {M, 0}})}};
        const ReadFile mixed =
            readFile(runTask(session.exportFullMix(project, false, AudioExportFormat::wav)).toLocalFile());
        QCOMPARE(mixed.frames, 3 * kBlockFrames);
        // Block 0 has the bass. Block 1 is muted, and the outro must not start early in it.
        QVERIFY(toneLevel(mixed, 110, 4410, kBlockFrames - 4410) > 0.09 * kChainGain);
        QVERIFY(mixed.rms(kBlockFrames + 4410, 2 * kBlockFrames - 4410) < 0.0005);
        // One outro (the muted track has none), at the track's level.
        QVERIFY(std::abs(toneLevel(mixed, 220, 2 * kBlockFrames + 4410, 3 * kBlockFrames - 4410) - 0.1 * kChainGain)
                < 0.01);
    }

    // Exports the samples of each track on their own. The project has no composition, and this
    // kind of export has to work without one.
    void sampleStems()
    {
        Fixture f;
        ExporterSession session(m_files, f.source());
        V3Project project;
        project.name = QStringLiteral("My Song");
        project.bpm = 120;
        V3Sample drum = sample("d", {f.tone("k_120_dr_lo", 880, 120), f.tone("k_120_dr_hi", 990, 120)}, 120);
        // Two tempos are on offer and the song is at 120, so the files registered under 120 are
        // the right ones.
        drum.bpms = QList<qint64>{100, 120};
        V3Sample fill =
            sample("f", {f.tone("f_lo", 1500, 120), f.tone("f_hi", 1600, 120), f.tone("f_sp", 1700, 120)}, 120);
        project.trackData.tracks = {
            track("dr", V3Stem::drums, {drum}),
            track("bs", V3Stem::bass, {sample("b", {f.tone("b_lo", 110, 90), f.tone("b_hi", 120, 90)}, 90)}, 0.5),
            track("ff", V3Stem::fillStart, {fill})};
        const V3StemsExportResult result = runTask(session.exportSampleStems(project, AudioExportFormat::wav));
        QCOMPARE(QFileInfo(result.url.toLocalFile()).fileName(), QStringLiteral("My Song_sample_stems_wav.zip"));
        QCOMPARE(
            zipEntries(result.url.toLocalFile()),
            QStringList({"track_1_Drum/Sample 1/h1.wav", "track_1_Drum/Sample 1/h2.wav", "track_2_Bass/Sample 1/h1.wav",
                         "track_2_Bass/Sample 1/h2.wav", "track_3_Fill Start/Sample 1/h1.wav",
                         "track_3_Fill Start/Sample 1/h2.wav", "track_3_Fill Start/Sample 1/h3.wav"}));
        // The drum and the bass sample are charged, the fill is not. Each sample counts once
        // although two strengths of it are exported.
        QCOMPARE(result.billableSamples, 2);
        QCOMPARE(result.billableKeys, V3DownloadChargeKeySet({{"dr", "d"}, {"bs", "b"}}));
        // Each distinct path was fetched in one batch.
        QCOMPARE(f.sampleFetches.size(), 1);
        // Two drum, two bass and three fill files.
        QCOMPARE(f.sampleFetches[0].size(), 7);

        const QString unpacked = QDir(m_temporary.path()).filePath("unpacked");
        m_files.unzipItem(result.url, QUrl::fromLocalFile(unpacked));
        // h2 is the high file, the tone at 120 Hz.
        const ReadFile bassHigh = readFile(QDir(unpacked).filePath("track_2_Bass/Sample 1/h2.wav"));
        QVERIFY(isWav16Stereo(bassHigh));
        // At 90 BPM the source is a third longer than one block at 120, so this length shows that
        // it was stretched. The check after it finds the tone still at 120 Hz, so stretching keeps
        // the pitch.
        QCOMPARE(bassHigh.frames, kBlockFrames);
        // Stretched from 90 BPM, at the track's volume.
        QVERIFY(std::abs(toneLevel(bassHigh, 120, 4410, kBlockFrames - 4410) - 0.05 * kChainGain) < 0.005);

        // Only fills: the download still counts one, and charges no sample.
        project.trackData.tracks = {track("ff", V3Stem::fillStart, {fill})};
        // Asking for m4a changes the entries' extension and also the archive's name, which carries
        // the format for WAV but not for m4a.
        const V3StemsExportResult fills = runTask(session.exportSampleStems(project, AudioExportFormat::m4a));
        QCOMPARE(QFileInfo(fills.url.toLocalFile()).fileName(), QStringLiteral("My Song_sample_stems.zip"));
        QCOMPARE(zipEntries(fills.url.toLocalFile()),
                 QStringList({"track_1_Fill Start/Sample 1/h1.m4a", "track_1_Fill Start/Sample 1/h2.m4a",
                              "track_1_Fill Start/Sample 1/h3.m4a"}));
        // The count has a floor of one, so it can differ from the number of keys. Code that
        // charges by keys must not assume that the two agree.
        QCOMPARE(fills.billableSamples, 1);
        QVERIFY(fills.billableKeys.isEmpty());
    }

    void singleTrack()
    {
        Fixture f;
        ExporterSession session(m_files, f.source());
        V3Project project;
        // Forbidden characters in the project name show that the single-track export cleans the
        // name as well: "a/b:c" becomes "a_b_c".
        project.name = QStringLiteral("a/b:c");
        project.bpm = 120;
        project.key = ScaleKey::fromName("C");
        // The two files have different frequencies, which tells which was chosen. Sample and
        // project are both in C, so there is no shift and 220 Hz stays 220 Hz.
        V3Track bass = track("bs", V3Stem::bass,
                             {sample("b", {f.tone("b_lo", 100, 120), f.tone("b_hi", 220, 100)}, 100, "C")}, 0.3);
        project.trackData.tracks = {bass, track("empty", V3Stem::melody, {})};
        const QUrl url = runTask(session.exportSingleTrackWAV(project, "bs"));
        QCOMPARE(QFileInfo(url.toLocalFile()).fileName(), QStringLiteral("a_b_c_Bass.wav"));
        const ReadFile file = readFile(url.toLocalFile());
        QVERIFY(isWav16Stereo(file));
        // One block of the sample and no composition: the song's arrangement plays no part here.
        // From 100 BPM the file was shortened to the 120 BPM block.
        QCOMPARE(file.frames, kBlockFrames);
        // The high file, stretched to the project tempo, at full volume: the track volume is not applied.
        QVERIFY(std::abs(toneLevel(file, 220, 4410, kBlockFrames - 4410) - 0.1 * kChainGain) < 0.01);
    }

    void removingAnExportTakesItsFolder_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("full mix") << "full";
        QTest::newRow("stems") << "stems";
        QTest::newRow("sample stems") << "sampleStems";
        QTest::newRow("one track") << "track";
    }
    // Each export's file is in a folder of its own, and removing the export leaves nothing of
    // it; a file that is not an export's keeps its folder.
    void removingAnExportTakesItsFolder()
    {
        // The name selects the export, and the stem exports return their URL inside a result.
        QFETCH(QString, operation);
        Fixture f;
        ExporterSession session(m_files, f.source());
        const V3Project project = song(f);
        QUrl file;
        if (operation == "full")
            file = runTask(session.exportFullMix(project, false, AudioExportFormat::wav));
        else if (operation == "stems")
            file = runTask(session.exportStems(project, AudioExportFormat::m4a)).url;
        else if (operation == "sampleStems")
            file = runTask(session.exportSampleStems(project, AudioExportFormat::wav)).url;
        else
            file = runTask(session.exportSingleTrackWAV(project, project.trackData.tracks.first().id));
        const QString folder = QFileInfo(file.toLocalFile()).absolutePath();
        // The folder is recognised from the file's URL alone, so a caller needs to keep nothing
        // else in order to clean up later.
        QCOMPARE(ExportFiles::ownFolder(file), std::optional<QString>(folder));
        QVERIFY(ExportFiles::removeExport(file));
        QVERIFY(!QFileInfo::exists(folder));
        // The root must be completely empty, including hidden entries and folders, so an export
        // may not leave working folders beside its own.
        QCOMPARE(QDir(m_temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());

        // The folder's name begins with "export" but was not made by an exporter. It must not be
        // taken for one, or removing a single file would delete a folder with other contents.
        const QString mine = QDir(m_temporary.path()).filePath(QStringLiteral("export-notes/a.wav"));
        QVERIFY(QDir().mkpath(QFileInfo(mine).absolutePath()));
        // Opening for writing creates an empty file, and the temporary object closes it at the end
        // of the statement.
        QFile(mine).open(QIODevice::WriteOnly);
        QVERIFY(!ExportFiles::ownFolder(QUrl::fromLocalFile(mine)));
        // Removal still succeeds for such a file, but takes the file alone and leaves its folder.
        QVERIFY(ExportFiles::removeExport(QUrl::fromLocalFile(mine)));
        QVERIFY(!QFileInfo::exists(mine));
        QVERIFY(QFileInfo::exists(QFileInfo(mine).absolutePath()));
    }

    void keyShiftIsOneSteadyTone_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<double>("frequency");
        // Qt Test compares the column's type with that of the fetched variable, so the values in
        // the rows are written as qint64 and not as plain ints.
        QTest::addColumn<qint64>("sampleBpm");
        QTest::newRow("full mix, 110 Hz") << "full" << 110.0 << qint64(120);
        QTest::newRow("full mix, 660 Hz") << "full" << 660.0 << qint64(120);
        QTest::newRow("full mix, 660 Hz, stretched from 100 BPM") << "full" << 660.0 << qint64(100);
        QTest::newRow("single track, 110 Hz, stretched from 100 BPM") << "single" << 110.0 << qint64(100);
        QTest::newRow("single track, 660 Hz") << "single" << 660.0 << qint64(120);
    }
    // A sample in A moved into C sounds 3 semitones up as one clean tone, at a level that holds.
    void keyShiftIsOneSteadyTone()
    {
        QFETCH(QString, operation);
        QFETCH(double, frequency);
        QFETCH(qint64, sampleBpm);
        Fixture f;
        ExporterSession session(m_files, f.source());
        V3Project project;
        project.name = QStringLiteral("Shifted");
        project.bpm = 120;
        project.key = ScaleKey::fromName("C");
        project.trackData.tracks = {
            track("b", V3Stem::bass, {sample("b", {f.tone("bass", frequency, sampleBpm, 0.3)}, sampleBpm, "A")})};
        // Two blocks of the same sample. The measurements below stay inside the first, so the seam
        // between the two does not count.
        project.composition = V3Composition{{"b", entries({{L, 0}, {L, 0}})}};
        const QUrl url = operation == "full" ? runTask(session.exportFullMix(project, false, AudioExportFormat::wav))
                                             : runTask(session.exportSingleTrackWAV(project, "b"));
        const ReadFile file = readFile(url.toLocalFile());
        QVERIFY(isWav16Stereo(file));
        // Three semitones up is a factor of 2^(3/12) ≈ 1.189: 110 Hz becomes about 130.8 Hz and
        // 660 Hz about 784.9 Hz.
        const double target = frequency * std::pow(2.0, 3.0 / 12.0);
        // The share of energy within 3 percent of the target, from 0.5 s to 2 s. The unshifted
        // tone lies at 84 percent of the target, well outside the band, so neither it nor side
        // tones made by the shifter count towards the required 0.9.
        const double share = bandEnergyShare(file, target * 0.97, target * 1.03, 22050, 88200);
        // How much the level of the tone moves over the block, leaving out half a second at either
        // end. A shifter that fades between two read positions could hit the right pitch and still
        // waver, which the energy share alone would not show.
        const double swing = envelopeSwing(file, target, 22050, kBlockFrames - 22050);
        QVERIFY2(share >= 0.9 && swing < 0.03, qPrintable(QString("share %1, swing %2").arg(share).arg(swing)));
    }

    void failures_data()
    {
        // For a single track the operation also carries the track id after a colon, as in
        // "single:nope".
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("full mix without composition") << "full"
                                                      << "no composition"
                                                      << "No composition data available";
        QTest::newRow("stems without composition") << "stems"
                                                   << "no composition"
                                                   << "No composition data available";
        QTest::newRow("full mix, nothing fetched") << "full"
                                                   << "no files"
                                                   << "No audio files found for export";
        QTest::newRow("stems, nothing fetched") << "stems"
                                                << "no files"
                                                << "No audio files found for export";
        QTest::newRow("sample stems, nothing fetched") << "sample"
                                                       << "no files"
                                                       << "No audio files found for export";
        // The melody's high file is used in its third entry, so the message says block 3. The
        // other files arrive, and the export must still fail instead of leaving a gap.
        QTest::newRow("full mix, one block not fetched") << "full"
                                                         << "one missing"
                                                         << "Render failed: No audio file for block 3 of me";
        QTest::newRow("single track, unknown id") << "single:nope"
                                                  << ""
                                                  << "Render failed: Track nope not found";
        QTest::newRow("single track without samples") << "single:empty"
                                                      << ""
                                                      << "No audio files found for export";
        // The files can be fetched here, but no block uses them, and the error is the same as when
        // nothing arrived.
        QTest::newRow("everything muted") << "full"
                                          << "all muted"
                                          << "No audio files found for export";
    }
    // Each failure is reported as such and leaves no file behind.
    void failures()
    {
        QFETCH(QString, operation);
        QFETCH(QString, change);
        QFETCH(QString, message);
        Fixture f;
        // The song is built complete and then damaged in one way, so each failure has a single
        // cause.
        V3Project project = song(f);
        // A track without samples is added to every row. The other exports have to cope with it,
        // and asking for it by id is one of the failures.
        project.trackData.tracks.append(track("empty", V3Stem::melody, {}));
        if (change == "no composition")
            project.composition.reset();
        // Clearing the map after the song was built leaves the project's paths in place with
        // nothing behind them.
        if (change == "no files")
            f.cdn.clear();
        if (change == "one missing")
            f.cdn.remove("https://cdn.test/mel0_high.wav");
        // The loops go by reference, so the project's own entries are changed. The number of
        // blocks stays the same.
        if (change == "all muted")
            for (auto &list : *project.composition)
                for (auto &e : list)
                    e.strength = M;
        ExporterSession session(m_files, f.source());
        try {
            if (operation == "full")
                runTask(session.exportFullMix(project, false, AudioExportFormat::wav));
            else if (operation == "stems")
                runTask(session.exportStems(project, AudioExportFormat::wav));
            else if (operation == "sample")
                runTask(session.exportSampleStems(project, AudioExportFormat::wav));
            else
                runTask(session.exportSingleTrackWAV(project, operation.section(':', 1)));
            // Ends the test if the export returned normally. An exception of another type is not
            // caught here and also fails the test.
            QFAIL("the export succeeded");
        } catch (const V3AudioExporterError &error) {
            QCOMPARE(error.errorDescription(), message);
        }
        // Looks through subfolders as well, so a half-written file in an export's own folder would
        // be found.
        QCOMPARE(filesUnder(m_temporary.path()), QStringList());
    }

    // Cancelling mid-render, or while the stems' loops are made, ends in cancellation with nothing left.
    void cancellation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("full mix, while rendering") << "full";
        QTest::newRow("stems, while making the loops") << "stems";
    }
    void cancellation()
    {
        QFETCH(QString, operation);
        Fixture f;
        V3Project project = song(f);
        // Repeats the four blocks ten times, for 44 entries. With the tail block that is 45 × 8 s
        // = 360 s of audio, which makes the render long enough to be interrupted.
        for (auto &list : *project.composition)
            for (int i = 0; i < 40; ++i)
                list.append(list[i % 4]);
        CancellationSource cancel;
        ExportAudioSource source = f.source();
        if (operation == "stems") {
            // The original function is copied before it is replaced. The replacement calls that
            // copy, as going through the source again would make it call itself.
            auto fetch = source.fetchSampleAudioFiles;
            source.fetchSampleAudioFiles = [fetch, cancel](QStringList paths, CancellationToken token) {
                // Stems fetch their loop samples through this function, so cancelling here hits
                // that stage without depending on time. The files are still delivered afterwards,
                // and the exporter has to notice the cancellation by itself.
                cancel.cancel();
                return fetch(std::move(paths), std::move(token));
            };
        } else {
            // The timer needs a running event loop, so this also shows that the export lets events
            // through while it works. The source is captured by value, and its copies share the
            // cancelled state.
            QTimer::singleShot(30, [cancel] { cancel.cancel(); });
        }
        ExporterSession session(m_files, source);
        // Goes through the client that the app would use. Its functions take no token, so the one
        // given to withCancellation has to reach the session from the surrounding scope.
        const auto exporter = makeV3AudioExporter(std::make_shared<ExporterSession>(m_files, source));
        bool cancelled = false;
        try {
            if (operation == "full")
                runTask(withCancellation(
                    cancel.token(), [&] { return exporter.exportFullMix(project, false, AudioExportFormat::wav); }));
            else
                runTask(withCancellation(cancel.token(),
                                         [&] { return exporter.exportStems(project, AudioExportFormat::wav); }));
        } catch (const CancelledError &) {
            // Just the cancellation error counts. Had the export reported a render failure
            // instead, that exception would leave the test and fail it.
            cancelled = true;
        }
        QVERIFY(cancelled);
        // For the stems this covers files finished before the cancellation as well as the one in
        // progress.
        QCOMPARE(filesUnder(m_temporary.path()), QStringList());
    }

    // Two exports of one project at once never share a file.
    void concurrentExports()
    {
        Fixture f;
        ExporterSession session(m_files, f.source());
        const V3Project project = song(f);
        QList<QUrl> urls;
        // Both exports are created before either is awaited, so they can overlap. Awaiting the
        // first one directly would run them one after the other and prove nothing. The lambda is
        // kept in a variable because the coroutine reaches its captures through it until it ends.
        auto both = [&]() -> QCoro::Task<bool> {
            auto first = session.exportFullMix(project, false, AudioExportFormat::wav);
            auto second = session.exportFullMix(project, false, AudioExportFormat::wav);
            QUrl a = co_await std::move(first);
            QUrl b = co_await std::move(second);
            urls << a << b;
            co_return true;
        };
        runTask(both());
        QCOMPARE(urls.size(), 2);
        // The names inside the folders would be the same, so the URLs can differ just by their
        // folders.
        QVERIFY(urls[0] != urls[1]);
        const ReadFile a = readFile(urls[0].toLocalFile());
        const ReadFile b = readFile(urls[1].toLocalFile());
        QCOMPARE(a.frames, 5 * kBlockFrames);
        // Equal sample by sample: neither export has written into the other's file or disturbed
        // its player state.
        QVERIFY(a.samples == b.samples);
    }

    void m4aAndMastering()
    {
        Fixture f;
        ExporterSession session(m_files, f.source());
        const V3Project project = song(f);
        const QUrl m4a = runTask(session.exportFullMix(project, false, AudioExportFormat::m4a));
        QCOMPARE(QFileInfo(m4a.toLocalFile()).fileName(), QStringLiteral("My Song.m4a"));
        AudioGraph::AudioFile decoded(QFile::encodeName(m4a.toLocalFile()).toStdString());
        // The decoded length has to be exactly five blocks, with no extra frames from the encoding
        // at the start or the end.
        QCOMPARE(decoded.length(), int64_t(5 * kBlockFrames));

        const ReadFile plain =
            readFile(runTask(session.exportFullMix(project, false, AudioExportFormat::wav)).toLocalFile());
        // The same project again with the mastering switch on. The length must stay the same while
        // the level in block 0 changes audibly to the measurement, in whichever direction.
        const ReadFile mastered =
            readFile(runTask(session.exportFullMix(project, true, AudioExportFormat::wav)).toLocalFile());
        QCOMPARE(mastered.frames, plain.frames);
        QVERIFY(std::abs(mastered.rms(0, kBlockFrames) - plain.rms(0, kBlockFrames)) > 0.001);
    }

    // Loops the player has stretched for a tempo are not stretched again for the export.
    void sharesStretchedLoopsWithPlayback()
    {
        Fixture f;
        // Declared before the session that is given it, so it lives longer. The test reads the
        // same object's counter afterwards.
        NormalizedBufferCache cache;
        ExporterSession session(m_files, f.source(), cache);
        V3Project project;
        project.name = QStringLiteral("Shared");
        project.bpm = 110;
        // The sample is at 90 and the song at 110 BPM, so a stretched version is needed. At equal
        // tempos there might be nothing to share.
        project.trackData.tracks = {track("b", V3Stem::bass, {sample("b", {f.tone("bass", 110, 90)}, 90)})};
        project.composition = V3Composition{{"b", entries({{L, 0}, {L, 0}})}};
        // Stretches the file as the player would: from 90 to 110 BPM over 16 beats. The exporter
        // finds the result if it asks with the same file, tempos and beats.
        cache.normalized(f.cdn.value("https://cdn.test/bass.wav").toLocalFile(), 90, 110, 16.0);
        QCOMPARE(cache.normalizationCount(), 1);
        runTask(session.exportFullMix(project, false, AudioExportFormat::wav));
        // Still one after a song that uses the loop in two blocks. A second stretch would have
        // raised the counter to 2.
        QCOMPARE(cache.normalizationCount(), 1);
    }

    void stemLevelIsThePlaybackLevel_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("effect"); // empty: none
        QTest::addColumn<double>("amount");
        QTest::addColumn<bool>("shifted"); // a sample in A in a song in C
        QTest::newRow("no effects") << 0.8 << QString() << 0.0 << false;
        QTest::newRow("no effects, full volume") << 1.0 << QString() << 0.0 << false;
        QTest::newRow("distortion at half volume") << 0.5 << QStringLiteral("distortion") << 0.6 << false;
        QTest::newRow("high cut") << 0.8 << QStringLiteral("high_cut") << 0.3 << false;
        QTest::newRow("key shift, no effects") << 0.8 << QString() << 0.0 << true;
    }
    // A track's exported stem against the same track captured from the live player (rendered
    // offline): what the user exports is what they heard.
    void stemLevelIsThePlaybackLevel()
    {
        QFETCH(double, volume);
        QFETCH(QString, effect);
        QFETCH(double, amount);
        QFETCH(bool, shifted);
        // 16 beats at 480 BPM take 2 s, or 88200 frames. The tone is written at the same tempo, so
        // no stretching takes part in the comparison.
        constexpr qint64 bpm = 480;                 // a block is 2 s
        constexpr int64_t playbackStart = 15435;    // the player's 0.35 s lead from a start at frame 0
        // Relative to the start of block 0. In the stem the block starts at frame 0, in the
        // capture it starts after the player's lead, so just the capture adds the offset.
        constexpr int64_t from = 13230, to = 74970; // 0.3 ... 1.7 s into block 0

        Fixture f;
        PlaybackTest::OfflinePlayer player;
        const QString tone = f.tone("tone", 330, bpm, 0.4);
        // The player gets the very file the exporter will fetch, so a difference in level can't
        // come from the source. It is registered before the player is made and loads the project.
        player.files.written.insert(tone, f.cdn.value(tone).toLocalFile());
        V3Project project;
        project.name = QStringLiteral("Level");
        project.bpm = bpm;
        project.key = ScaleKey::fromName("C");
        // The key of A is set just for the shifted row. Otherwise the sample has no key, and the
        // project's C leads to no shift.
        V3Track played =
            track("t", V3Stem::melody, {sample("s", {tone}, bpm, shifted ? std::optional<QString>("A") : std::nullopt)},
                  volume);
        if (!effect.isEmpty())
            played.effects = QList<V3TrackEffect>{V3TrackEffect::make(effect, amount)};
        project.trackData.tracks = {played};
        // Two equal blocks, so the sound goes on past the end of the measured range.
        project.composition = V3Composition{{"t", entries({{L, 0}, {L, 0}})}};

        player.make();
        player.load(project);
        player.service->play(0);
        // The range ends at frame 15435 + 74970 = 90405, which is 2.05 s. A further 0.1 s makes
        // sure that the capture covers it completely.
        player.renderUntil(double(playbackStart + to) / AudioGraph::kSampleRate + 0.1);
        const AudioGraph::PCMBuffer &capture = *player.capture;
        // Combines the channels by power: the root of the summed squares, divided by √2. Two
        // channels at 0.2 give 0.2, so the value is comparable with the single RMS of the stem.
        const double heard = std::hypot(AudioTest::rms(capture, 0, playbackStart + from, playbackStart + to),
                                        AudioTest::rms(capture, 1, playbackStart + from, playbackStart + to))
                             / std::sqrt(2.0);

        ExporterSession session(m_files, f.source());
        const V3StemsExportResult stems = runTask(session.exportStems(project, AudioExportFormat::wav));
        const QString unpacked = QDir(m_temporary.path()).filePath("unpacked");
        m_files.unzipItem(stems.url, QUrl::fromLocalFile(unpacked));
        const ReadFile stem = readFile(QDir(unpacked).filePath("track_1_Melody/Melody_full.wav"));
        QVERIFY(isWav16Stereo(stem));
        const double exported = stem.rms(from, to);

        // Makes sure that the player was heard at all. Two silent signals would otherwise leave
        // the ratio below without a meaning.
        QVERIFY(heard > 0.05);
        // The difference in decibels, positive when the export is louder. Half a decibel is about
        // 6 percent in amplitude.
        const double difference = 20 * std::log10(exported / heard);
        QVERIFY2(
            std::abs(difference) < 0.5,
            qPrintable(QString("exported %1, played %2: %3 dB").arg(exported).arg(heard).arg(difference, 0, 'f', 2)));
    }

    // Stem names follow the app language, in files and in the archive.
    void japaneseNames()
    {
        // The resolver is global to the process, so the change also affects tests that run later
        // until it is set back.
        Localization::setResolver([] { return true; });
        Fixture f;
        ExporterSession session(m_files, f.source());
        V3Project project = song(f);
        // Takes off the fill track, which is the last one.
        project.trackData.tracks.removeLast();
        const V3StemsExportResult stems = runTask(session.exportStems(project, AudioExportFormat::wav));
        // Set back before the checks, because a failed QVERIFY leaves the function at once and
        // would pass the Japanese names on to the next test.
        Localization::setResolver([] { return false; });
        QVERIFY(zipEntries(stems.url.toLocalFile()).contains(QStringLiteral("track_2_ドラム/ドラム_full.wav")));
        // The stem names are translated in the folder and the file, while "Sample 1" and "h2" stay
        // as they are in either language.
        QVERIFY(zipEntries(stems.url.toLocalFile()).contains(QStringLiteral("track_1_メロディ/Sample 1/h2.wav")));
    }
};

// Runs without a GUI application, yet with the core event loop that the tasks and the cancellation
// timer need.
QTEST_GUILESS_MAIN(ExporterTest)
#include "tst_Exporter.moc"

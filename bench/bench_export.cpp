// Export speed and memory: a 5-track project at 120 BPM whose loops were made at 90 to 128 BPM
// (every block is stretched), three tracks key-shifted and two with effects, exported as a full
// mix (WAV, M4A, mastered WAV) and as stems, each cold (fresh normalisation cache) and warm
// (second export, cache filled), at 24 and 96 blocks. Each measurement runs in a child process of
// this binary so its peak resident memory is its own. For comparison, ffmpeg's amix sums the
// stem WAVs of a stems export. The figures are printed, never asserted.
//
//   bench_export                         the whole table
//   bench_export --one MODE --blocks N   one measurement (MODE: fullmix-wav, fullmix-m4a,
//                                        fullmix-wav-mastered, stems-wav, ffmpeg-mix)
#include "AudioGraph/AudioFileWriter.h"
#include "AudioGraph/AudioFormat.h"
#include "Core/Audio/NormalizedBufferCache.h"
#include "Core/Client/FileClient.h"
#include "ProjectAudioPlayerService/ExporterSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

constexpr double kRate = AudioGraph::kSampleRate;
constexpr qint64 kProjectBpm = 120;

// ---- generated loops -------------------------------------------------------------------------

struct Noise {
    uint32_t state = 12345;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state)) / 2147483648.0f;
    }
};

double noteHz(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(int64_t frames) : left(size_t(frames)), right(size_t(frames)) {}
    int64_t frames() const { return int64_t(left.size()); }
    void add(int64_t at, float l, float r)
    {
        if (at >= 0 && at < frames()) {
            left[size_t(at)] += l;
            right[size_t(at)] += r;
        }
    }
};

void writeWav(const QString &path, const Stereo &audio)
{
    auto writer = AudioGraph::makeWavWriter(QFile::encodeName(path).toStdString());
    const float *channels[] = {audio.left.data(), audio.right.data()};
    writer->write(channels, 2, audio.frames());
    writer->finish();
}

// A decaying tone with a few harmonics, panned.
void addNote(Stereo &out, double startSeconds, double seconds, double hz, float level, int harmonics, double decay, float pan)
{
    const auto start = int64_t(startSeconds * kRate);
    const auto length = int64_t(seconds * kRate);
    for (int64_t i = 0; i < length; ++i) {
        const double t = double(i) / kRate;
        const double envelope = std::min(1.0, t * 200.0) * std::exp(-decay * t);
        double v = 0;
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin(2 * M_PI * hz * h * t) / h;
        const float s = level * float(envelope * v);
        out.add(start + i, s * (1 - pan), s * (1 + pan));
    }
}

void addKick(Stereo &out, double at)
{
    const auto start = int64_t(at * kRate);
    double phase = 0;
    for (int64_t i = 0; i < int64_t(0.3 * kRate); ++i) {
        const double t = double(i) / kRate;
        phase += 2 * M_PI * (45 + 90 * std::exp(-30 * t)) / kRate;
        const float s = 0.6f * float(std::exp(-9 * t) * std::sin(phase));
        out.add(start + i, s, s);
    }
}

void addNoiseHit(Stereo &out, Noise &noise, double at, double seconds, float level, double decay, bool bright)
{
    const auto start = int64_t(at * kRate);
    float previous = 0;
    for (int64_t i = 0; i < int64_t(seconds * kRate); ++i) {
        const float n = noise.next();
        const float v = bright ? n - previous : n;   // a first difference tilts it up
        previous = n;
        const float s = level * float(std::exp(-decay * double(i) / kRate)) * v;
        out.add(start + i, s * 0.9f, s);
    }
}

// One 16-beat loop of a stem at its own tempo; `variant` changes notes and density.
Stereo makeLoop(V3Stem stem, double bpm, int root, int variant)
{
    const double beat = 60.0 / bpm;
    Stereo out(int64_t(16 * beat * kRate));
    Noise noise{uint32_t(1 + variant * 7919 + int(stem) * 104729)};
    static const int scale[] = {0, 2, 4, 7, 9, 12, 14, 16};
    static const int progression[] = {0, 5, 7, 3};
    switch (stem) {
    case V3Stem::melody:
        for (int n = 0; n < 32; ++n) {
            if ((n * (variant + 3)) % 5 == 4)
                continue;
            const int degree = scale[(n * (variant + 2) + n / 4) % 8];
            addNote(out, n * beat / 2, beat * 0.9, noteHz(root + 3 + degree), 0.18f, 4, 5.0, n % 2 ? 0.3f : -0.3f);
        }
        break;
    case V3Stem::chords:
        for (int c = 0; c < 4; ++c) {
            const int chordRoot = root + progression[(c + variant) % 4] - 12;
            for (int interval : {0, 4, 7, 12})
                addNote(out, c * 4 * beat, 4 * beat, noteHz(chordRoot + interval) * (1 + 0.001 * interval), 0.08f, 3, 0.6, 0.0f);
        }
        break;
    case V3Stem::bass:
        for (int n = 0; n < 16; ++n) {
            const int chordRoot = root + progression[(n / 4 + variant) % 4] - 36;
            addNote(out, n * beat, beat * 0.8, noteHz(chordRoot + (n % 4 == 3 ? 7 : 0)), 0.3f, 8, 3.0, 0.0f);
        }
        break;
    case V3Stem::drums:
        for (int b = 0; b < 16; ++b) {
            addKick(out, b * beat);
            if (variant && b % 4 == 3)
                addKick(out, (b + 0.5) * beat);
            if (b % 2 == 1)
                addNoiseHit(out, noise, b * beat, 0.2, 0.35f, 18, false);
            for (int h = 0; h < (variant ? 4 : 2); ++h)
                addNoiseHit(out, noise, (b + h / (variant ? 4.0 : 2.0)) * beat, 0.05, 0.15f, 80, true);
        }
        break;
    case V3Stem::fillStart:
    case V3Stem::fillEnd:
        for (int n = 0; n < 32; ++n) {
            const double at = n < 16 ? n * beat / 2 : 8 * beat + (n - 16) * beat / 2;
            addNoiseHit(out, noise, at, 0.12, 0.1f + 0.01f * float(n), 25, n % 3 == 0);
        }
        addKick(out, 0);
        break;
    }
    return out;
}

Stereo makeOutro(V3Stem stem, int root)
{
    Stereo out(int64_t(2.5 * kRate));
    Noise noise;
    if (stem == V3Stem::drums || isFill(stem)) {
        addKick(out, 0);
        addNoiseHit(out, noise, 0, 2.0, 0.3f, 2.5, true);
    } else {
        for (int interval : {0, 4, 7})
            addNote(out, 0, 2.5, noteHz(root + interval - (stem == V3Stem::bass ? 36 : 0)), 0.12f, 3, 1.5, 0.0f);
    }
    return out;
}

// ---- the project -----------------------------------------------------------------------------

struct Fixture {
    V3Project project;
    QMap<QString, QUrl> files;   // every path the project can ask for, to its generated file
    int loopFiles = 0;
};

struct TrackPlan {
    V3Stem stem;
    QString stemName;
    qint64 bpm;                          // tempo the loops were made at
    std::optional<QList<qint64>> bpms;   // drum tempo versions
    std::optional<ScaleKey::Named> key;  // chord progression key of the samples
    int root;                            // semitones from A4
    double volume;
    QList<V3TrackEffect> effects;
    std::function<V3CompositionEntry(int block)> entry;   // the block's entry before the last
};

V3CompositionEntry entry(V3CompositionEntry::Strength strength, int sampleIndex)
{
    V3CompositionEntry e;
    e.strength = strength;
    e.sampleIndex = sampleIndex;
    return e;
}

Fixture makeFixture(const QString &folder, int blocks)
{
    using S = V3CompositionEntry::Strength;
    // An intro, verses and choruses of eight blocks, and an ending.
    const auto chorus = [](int b) { return b % 8 >= 4; };
    const QList<TrackPlan> plans{
        {V3Stem::melody, "Melody", 90, std::nullopt, ScaleKey::cMajor, 3, 0.7,
         {V3TrackEffect::make("reverb", 0.35), V3TrackEffect::make("delay", 0.25)},
         [chorus](int b) { return b < 2 ? entry(S::mute, 0) : entry(chorus(b) ? S::high : S::low, chorus(b) ? 1 : 0); }},
        {V3Stem::chords, "Chords", 100, std::nullopt, ScaleKey::aMinor, 0, 0.6,
         {V3TrackEffect::make("chorus", 0.4), V3TrackEffect::make("high_cut", 0.2)},
         [chorus](int b) { return entry(chorus(b) ? S::high : S::low, (b / 4) % 2); }},
        {V3Stem::bass, "Bass", 110, std::nullopt, ScaleKey::eMinor, -5, 0.8, {},
         [chorus](int b) { return b < 1 ? entry(S::mute, 0) : entry(chorus(b) ? S::high : S::low, (b / 8) % 2); }},
        {V3Stem::drums, "Drum", 128, QList<qint64>{100, 128}, std::nullopt, 0, 0.9, {},
         [chorus](int b) { return entry(chorus(b) ? S::high : S::low, b % 8 == 7 ? 1 : 0); }},
        {V3Stem::fillStart, "Fill Start", 128, std::nullopt, std::nullopt, 0, 0.5, {},
         [chorus](int b) { return b % 4 == 3 ? entry(b % 8 == 7 ? S::high : S::low, 0) : entry(S::mute, 0); }},
    };

    Fixture fixture;
    V3Project &project = fixture.project;
    project.name = QStringLiteral("Bench Song");
    project.bpm = kProjectBpm;
    project.key = ScaleKey::dMajor;
    V3Composition composition;
    for (int t = 0; t < plans.size(); ++t) {
        const TrackPlan &plan = plans[t];
        V3Track track;
        track.id = QStringLiteral("track-%1").arg(t + 1);
        track.stem = plan.stem;
        track.stemName = plan.stemName;
        track.volume = plan.volume;
        if (!plan.effects.isEmpty())
            track.effects = plan.effects;
        const int sampleCount = isFill(plan.stem) ? 1 : 2;
        for (int s = 0; s < sampleCount; ++s) {
            V3Sample sample;
            const QString stemCode = rawValue(plan.stem);
            sample.id = QStringLiteral("%1-sample-%2").arg(stemCode).arg(s + 1);
            sample.stemId = plan.stem;
            sample.originalBpm = plan.bpm;
            sample.bpms = plan.bpms;
            if (plan.key) {
                V3ChordProgression chords;
                chords.key = *plan.key;
                chords.progression = QStringLiteral("C-F-G-Eb");
                sample.chordProgression = chords;
            }
            for (int strength = 0; strength < 2; ++strength) {
                // Drum paths carry their tempo before the stem code, as the catalogue's do.
                const QString path = QStringLiteral("loops/%1%2_%3_%4_%5.wav")
                                         .arg(stemCode)
                                         .arg(s + 1)
                                         .arg(plan.bpm)
                                         .arg(stemCode)
                                         .arg(strength ? "high" : "low");
                const QString file = QDir(folder).filePath(QStringLiteral("%1%2_%3.wav").arg(stemCode).arg(s + 1).arg(strength));
                writeWav(file, makeLoop(plan.stem, double(plan.bpm), plan.root + (strength ? 12 : 0), s * 2 + strength));
                fixture.files.insert(path, QUrl::fromLocalFile(file));
                sample.paths.append(path);
                ++fixture.loopFiles;
            }
            if (s == 0) {
                const QString outro = QStringLiteral("loops/%1_outro.wav").arg(stemCode);
                const QString file = QDir(folder).filePath(QStringLiteral("%1_outro.wav").arg(stemCode));
                writeWav(file, makeOutro(plan.stem, plan.root));
                fixture.files.insert(outro, QUrl::fromLocalFile(file));
                sample.outroPath = outro;
                ++fixture.loopFiles;
            }
            track.samples.append(sample);
        }
        QList<V3CompositionEntry> entries;
        for (int b = 0; b < blocks; ++b)
            entries.append(b == blocks - 1 && !isFill(plan.stem) ? entry(V3CompositionEntry::Strength::low, 0) : plan.entry(b));
        composition.insert(track.id, entries);
        project.trackData.tracks.append(track);
    }
    project.composition = composition;
    return fixture;
}

QCoro::Task<QMap<QString, QUrl>> allFiles(QMap<QString, QUrl> files) { co_return files; }

QCoro::Task<QMap<QString, QUrl>> filesFor(QMap<QString, QUrl> files, QStringList paths)
{
    QMap<QString, QUrl> found;
    for (const QString &path : paths) {
        if (auto it = files.constFind(path); it != files.constEnd())
            found.insert(path, *it);
    }
    co_return found;
}

ExportAudioSource sourceFor(const QMap<QString, QUrl> &files)
{
    return {
        .fetchCompositionAudioFiles = [files](V3Project, CancellationToken) { return allFiles(files); },
        .fetchSampleAudioFiles = [files](QStringList paths, CancellationToken) { return filesFor(files, std::move(paths)); },
    };
}

// ---- memory ----------------------------------------------------------------------------------

long statusKb(const char *field, const QString &process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Lets VmHWM start again from the current resident size (Linux 4.0 and later).
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// ---- one measurement (child process) ---------------------------------------------------------

int64_t wavFrames(const QString &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return -1;
    sf_close(file);
    return (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.channels == 2 && info.samplerate == 44100 ? info.frames : -2;
}

struct Run {
    double seconds = 0;
    long peakKb = 0;   // VmHWM during the run
    long startKb = 0;  // VmRSS when it began
    QString check;
};

Run measure(const std::function<QString()> &work)
{
    Run run;
    const bool reset = resetPeak();
    run.startKb = statusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    run.check = work();
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.peakKb = statusKb("VmHWM");
    if (!reset)
        run.check += QStringLiteral(",_peak_not_reset");
    return run;
}

QString expectFrames(const QString &path, int64_t expected)
{
    const int64_t frames = wavFrames(path);
    return frames == expected ? QStringLiteral("exact_length") : QStringLiteral("WRONG_LENGTH_%1_of_%2_frames").arg(frames).arg(expected);
}

QStringList stemWavs(const FileClient &files, const QUrl &archive, const QString &into)
{
    files.unzipItem(archive, QUrl::fromLocalFile(into));
    QStringList stems;
    for (QDirIterator it(into, {QStringLiteral("*_full.wav")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        stems.append(it.next());
    stems.sort();
    return stems;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int runOne(const QString &mode, int blocks)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("loops"));
    QDir(dir.path()).mkpath(QStringLiteral("tmp"));
    QDir(dir.path()).mkpath(QStringLiteral("docs"));
    const Fixture fixture = makeFixture(dir.filePath(QStringLiteral("loops")), blocks);
    const FileClient fileClient = FileClient::live(dir.filePath(QStringLiteral("tmp")), dir.filePath(QStringLiteral("docs")));
    const int64_t totalFrames = int64_t(double(blocks + 1) * (960.0 / double(kProjectBpm)) * kRate);
    const double songSeconds = double(totalFrames) / kRate;

    std::function<QString(ExporterSession &)> work;
    long ffmpegPeakKb = 0;
    if (mode.startsWith(QStringLiteral("fullmix-"))) {
        const bool m4a = mode == QStringLiteral("fullmix-m4a");
        const bool mastered = mode == QStringLiteral("fullmix-wav-mastered");
        work = [&fixture, m4a, mastered, totalFrames](ExporterSession &session) {
            const QUrl url =
                QCoro::waitFor(session.exportFullMix(fixture.project, mastered, m4a ? AudioExportFormat::m4a : AudioExportFormat::wav));
            const QString path = url.toLocalFile();
            const QString check = m4a ? QStringLiteral("%1_MB_file").arg(double(QFileInfo(path).size()) / 1e6, 0, 'f', 1)
                                      : expectFrames(path, totalFrames);
            QDir(QFileInfo(path).absolutePath()).removeRecursively();
            return check;
        };
    } else if (mode == QStringLiteral("stems-wav")) {
        work = [&fixture](ExporterSession &session) {
            const V3StemsExportResult result = QCoro::waitFor(session.exportStems(fixture.project, AudioExportFormat::wav));
            const QString path = result.url.toLocalFile();
            const QString check = QStringLiteral("%1_MB_zip").arg(double(QFileInfo(path).size()) / 1e6, 0, 'f', 1);
            QDir(QFileInfo(path).absolutePath()).removeRecursively();
            return check;
        };
    } else if (mode == QStringLiteral("ffmpeg-mix")) {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty()) {
            std::printf("result mode=%s missing=ffmpeg\n", qUtf8Printable(mode));
            return 0;
        }
        NormalizedBufferCache cache;
        ExporterSession session(fileClient, sourceFor(fixture.files), cache);
        const V3StemsExportResult stems = QCoro::waitFor(session.exportStems(fixture.project, AudioExportFormat::wav));
        const QStringList inputs = stemWavs(fileClient, stems.url, dir.filePath(QStringLiteral("stems")));
        const QString output = dir.filePath(QStringLiteral("ffmpeg-mix.wav"));
        QStringList arguments{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
        for (const QString &input : inputs)
            arguments << "-i" << input;
        arguments << "-filter_complex" << QStringLiteral("amix=inputs=%1:normalize=0").arg(inputs.size()) << "-c:a" << "pcm_s16le"
                  << output;
        work = [ffmpeg, arguments, output, totalFrames, inputs = inputs.size(), &ffmpegPeakKb](ExporterSession &) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(ffmpeg, arguments);
            if (!process.waitForStarted(-1))
                return QStringLiteral("FFMPEG_FAILED");
            // A forked child's rusage counts this process's pages from before the exec, so
            // ffmpeg's own peak is read from its status while it runs.
            const QString pid = QString::number(process.processId());
            while (!process.waitForFinished(5))
                ffmpegPeakKb = std::max(ffmpegPeakKb, statusKb("VmHWM", pid));
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
                return QStringLiteral("FFMPEG_FAILED");
            return QStringLiteral("%1_stems_in,_%2").arg(inputs).arg(expectFrames(output, totalFrames));
        };
    } else {
        std::fprintf(stderr, "unknown mode %s\n", qUtf8Printable(mode));
        return 2;
    }

    // Up to three rounds, each on a fresh cache: an export, then the same export again. A slow
    // export gets fewer rounds; the times printed are medians, the memory the largest peak.
    std::vector<double> cold, warm;
    Run first[2];
    long peaks[2] = {0, 0};
    int64_t normalizations[2] = {0, 0};
    QElapsedTimer total;
    total.start();
    for (int round = 0; round < 3 && (round == 0 || total.elapsed() < 20000); ++round) {
        NormalizedBufferCache cache;
        ExporterSession session(fileClient, sourceFor(fixture.files), cache);
        const Run c = measure([&] { return work(session); });
        const int64_t afterCold = cache.normalizationCount();
        const Run w = measure([&] { return work(session); });
        normalizations[0] = afterCold;
        normalizations[1] = cache.normalizationCount() - afterCold;
        cold.push_back(c.seconds);
        warm.push_back(w.seconds);
        peaks[0] = std::max(peaks[0], c.peakKb);
        peaks[1] = std::max(peaks[1], w.peakKb);
        if (round == 0) {
            first[0] = c;
            first[1] = w;
        }
    }
    std::printf("result mode=%s blocks=%d song=%.3f rounds=%d cold=%.4f warm=%.4f coldPeak=%ld warmPeak=%ld coldStart=%ld warmStart=%ld "
                "normCold=%lld normWarm=%lld loops=%d ffmpegPeak=%ld coldCheck=%s warmCheck=%s\n",
                qUtf8Printable(mode), blocks, songSeconds, int(cold.size()), median(cold), median(warm), peaks[0], peaks[1],
                first[0].startKb, first[1].startKb, static_cast<long long>(normalizations[0]), static_cast<long long>(normalizations[1]),
                fixture.loopFiles, ffmpegPeakKb, qUtf8Printable(first[0].check), qUtf8Printable(first[1].check));
    return 0;
}

// ---- the table (parent process) --------------------------------------------------------------

std::map<QString, QString> runChild(const QString &mode, int blocks)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--one", mode, "--blocks", QString::number(blocks)});
    child.waitForFinished(-1);
    std::map<QString, QString> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("result "))
            continue;
        for (const QString &pair : QString::fromUtf8(line.mid(7)).split(' ', Qt::SkipEmptyParts)) {
            const auto eq = pair.indexOf('=');
            values[pair.left(eq)] = pair.mid(eq + 1);
        }
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        values["failed"] = QStringLiteral("exit %1").arg(child.exitCode());
    return values;
}

QString cell(double songSeconds, const QString &seconds)
{
    const double s = seconds.toDouble();
    return QStringLiteral("%1 s %2x").arg(s, 6, 'f', 2).arg(songSeconds / s, 5, 'f', 0);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2) : QStringLiteral("unknown");
}

int runTable()
{
    const QStringList modes{"fullmix-wav", "fullmix-m4a", "fullmix-wav-mastered", "stems-wav", "ffmpeg-mix"};
    const std::map<QString, QString> labels{{"fullmix-wav", "full mix WAV"},
                                            {"fullmix-m4a", "full mix M4A"},
                                            {"fullmix-wav-mastered", "full mix WAV mastered"},
                                            {"stems-wav", "stems WAV (zip)"},
                                            {"ffmpeg-mix", "ffmpeg amix of stems"}};
    std::printf("Export of a 5-track project (melody, chords, bass, drums, fill start) at %lld BPM; loops made at 90, 100,\n"
                "110 and 128 BPM; melody, chords and bass key-shifted; reverb + delay on melody, chorus + high cut on chords.\n"
                "%d pool threads; load average before the run %s.\n"
                "Times are medians of up to 3 rounds (each: a fresh cache, then cold = first export, warm = the same\n"
                "export again), shown as wall seconds and song seconds per wall second. Memory: the child process's peak\n"
                "resident size during the export, largest of the rounds (resident size when the first one began).\n"
                "The ffmpeg row runs only ffmpeg's amix over the 5 stem WAVs of a stems export (cold = its first run);\n"
                "its memory is ffmpeg's own peak.\n\n",
                static_cast<long long>(kProjectBpm), QThreadPool::globalInstance()->maxThreadCount(), qUtf8Printable(loadAverage()));
    std::printf("%-6s %-6s %-22s %-15s %-15s %-14s %-14s %s\n", "blocks", "song", "export", "cold", "warm", "peak MB cold",
                "peak MB warm", "output; rounds; stretching");
    for (int blocks : {24, 96}) {
        for (const QString &mode : modes) {
            const auto v = runChild(mode, blocks);
            const QByteArray label = labels.at(mode).toUtf8();
            const QString song = QStringLiteral("%1 s").arg(double(blocks + 1) * 960.0 / double(kProjectBpm), 0, 'f', 0);
            if (v.count("missing")) {
                std::printf("%-6d %-6s %-22s skipped: ffmpeg is not installed\n", blocks, qUtf8Printable(song), label.constData());
                continue;
            }
            if (v.count("failed") || !v.count("song")) {
                std::printf("%-6d %-6s %-22s FAILED (see its output above)\n", blocks, qUtf8Printable(song), label.constData());
                continue;
            }
            const double seconds = v.at("song").toDouble();
            const auto mb = [&](const QString &key) { return v.at(key).toDouble() / 1024.0; };
            const bool ffmpeg = mode == QStringLiteral("ffmpeg-mix");
            const QString coldMem = ffmpeg ? QStringLiteral("%1").arg(mb("ffmpegPeak"), 4, 'f', 0)
                                           : QStringLiteral("%1 (%2)").arg(mb("coldPeak"), 4, 'f', 0).arg(mb("coldStart"), 3, 'f', 0);
            const QString warmMem = ffmpeg ? coldMem
                                           : QStringLiteral("%1 (%2)").arg(mb("warmPeak"), 4, 'f', 0).arg(mb("warmStart"), 3, 'f', 0);
            QString notes = v.at("coldCheck");
            if (v.at("warmCheck") != v.at("coldCheck"))
                notes += QStringLiteral(" / ") + v.at("warmCheck");
            notes.replace('_', ' ');
            notes += QStringLiteral("; %1 rounds").arg(v.at("rounds"));
            if (!ffmpeg)
                notes += QStringLiteral("; loops stretched %1 of %2 cold, %3 warm").arg(v.at("normCold"), v.at("loops"), v.at("normWarm"));
            std::printf("%-6d %-6s %-22s %-15s %-15s %-14s %-14s %s\n", blocks, qUtf8Printable(song), label.constData(),
                        qUtf8Printable(cell(seconds, v.at("cold"))), qUtf8Printable(cell(seconds, v.at("warm"))), qUtf8Printable(coldMem),
                        qUtf8Printable(warmMem), qUtf8Printable(notes));
            std::fflush(stdout);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto one = args.indexOf(QStringLiteral("--one"));
    if (one >= 0 && one + 1 < args.size()) {
        const auto blocksAt = args.indexOf(QStringLiteral("--blocks"));
        const int blocks = blocksAt >= 0 && blocksAt + 1 < args.size() ? args[blocksAt + 1].toInt() : 24;
        return runOne(args[one + 1], std::max(blocks, 1));
    }
    return runTable();
}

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
#include "BenchProject.h"

#include "AudioGraph/AudioFile.h"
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

using namespace BenchProject;

// Acts as parent or child. Without --one, runTable starts this binary once per mode and block
// count, parses the result line the child prints and formats a row. With --one, runOne builds a
// fixture, picks the work for the mode and times it through measure. The work and measure share
// g_exportEnd: calling markExportEnd ends the timed part, leaving later checks out. The key=value
// line joins the two halves, so its values must hold no spaces, and a key renamed in runOne must
// also change in runTable.
QCoro::Task<QMap<QString, QUrl>> allFiles(QMap<QString, QUrl> files)
{
    co_return files;
}

// Paths without an entry are left out of the result rather than reported, and repeated paths
// collapse into one key. The arguments are taken by value because a coroutine may outlive the
// caller's variables.
QCoro::Task<QMap<QString, QUrl>> filesFor(QMap<QString, QUrl> files, QStringList paths)
{
    QMap<QString, QUrl> found;
    for (const QString &path : paths) {
        if (auto it = files.constFind(path); it != files.constEnd())
            found.insert(path, *it);
    }
    co_return found;
}

// Both callbacks capture their own copy of the map, so the returned source may outlive the
// argument. They answer straight from that map and ignore the cancellation token.
ExportAudioSource sourceFor(const QMap<QString, QUrl> &files)
{
    return {
        .fetchCompositionAudioFiles = [files](V3Project, CancellationToken) { return allFiles(files); },
        .fetchSampleAudioFiles = [files](QStringList paths,
                                         CancellationToken) { return filesFor(files, std::move(paths)); },
    };
}

// ---- memory ----------------------------------------------------------------------------------

long statusKb(const char *field, const QString &process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon belongs to the prefix, so a longer field name that starts alike cannot match. From
    // "VmHWM:  12345 kB" the first word after the prefix gives 12345. An unreadable file or an
    // absent field gives -1.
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
    // libsndfile expects the format field to be zero when it opens an ordinary file for reading,
    // hence the braces.
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return -1;
    sf_close(file);
    // A readable file in another format gives -2 and an unopened one -1. Neither can equal a real
    // length, so both fail the caller's comparison.
    return (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.channels == 2 && info.samplerate == 44100
               ? info.frames
               : -2;
}

struct Run {
    double seconds = 0;
    long peakKb = 0;  // VmHWM during the run
    long startKb = 0; // VmRSS when it began
    // Printed as one value of the space-separated result line, so its words are joined by
    // underscores.
    QString check;
};

// Where a measured run's export ends and the bench's own checking begins (decoding a whole M4A
// holds it in memory and takes time): the time and peak are read there when a run marks it.
struct ExportEnd {
    // Set only while measure runs. A negative `seconds` means that the end has not been marked.
    QElapsedTimer *timer = nullptr;
    double seconds = -1;
    long peakKb = -1;
};
ExportEnd g_exportEnd;

// Optional for the work: if it is not called, as in the ffmpeg mode, measure keeps the figures
// taken when the work returns.
void markExportEnd()
{
    if (g_exportEnd.timer) {
        g_exportEnd.seconds = double(g_exportEnd.timer->nsecsElapsed()) / 1e9;
        g_exportEnd.peakKb = statusKb("VmHWM");
    }
}

Run measure(const std::function<QString()> &work)
{
    Run run;
    // The peak is reset before the work starts; otherwise a higher peak from the fixture or an
    // earlier run would be reported as this run's.
    const bool reset = resetPeak();
    run.startKb = statusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    // The fields not named here return to -1, so a mark from the previous run cannot carry over.
    g_exportEnd = {&timer};
    run.check = work();
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.peakKb = statusKb("VmHWM");
    // A marked end replaces both figures, dropping the time and memory of the checks that followed
    // it.
    if (g_exportEnd.seconds >= 0) {
        run.seconds = g_exportEnd.seconds;
        run.peakKb = g_exportEnd.peakKb;
    }
    // The timer is a local of this function, so the global must not keep pointing at it.
    g_exportEnd = {};
    if (!reset)
        run.check += QStringLiteral(",_peak_not_reset");
    return run;
}

QString expectFrames(const QString &path, int64_t expected)
{
    const int64_t frames = wavFrames(path);
    return frames == expected ? QStringLiteral("exact_length")
                              : QStringLiteral("WRONG_LENGTH_%1_of_%2_frames").arg(frames).arg(expected);
}

// The file decoded as a player would (FFmpeg): its length in frames against the song's.
QString expectDecodedFrames(const QString &path, int64_t expected)
{
    // A decoding failure becomes a word in the result, so the child still prints its timings.
    try {
        const auto audio = AudioGraph::decodeAudioFile(QFile::encodeName(path).toStdString());
        const int64_t frames = audio->frameLength();
        if (audio->channelCount() != 2)
            return QStringLiteral("WRONG_CHANNELS_%1").arg(audio->channelCount());
        // The difference carries its sign: 1024 frames too many reads "(+1024)", while a negative
        // number brings its own minus.
        return frames == expected ? QStringLiteral("decodes_to_exact_length")
                                  : QStringLiteral("decodes_to_%1_frames_(%2%3)")
                                        .arg(frames)
                                        .arg(frames > expected ? "+" : "")
                                        .arg(frames - expected);
    } catch (const std::exception &) {
        return QStringLiteral("UNDECODABLE");
    }
}

// Unpacks the archive into `into`, which is left for the caller to delete, and picks the files
// ending in "_full.wav" at any depth. Directory iteration has no fixed order, so sorting keeps the
// list, and with it ffmpeg's inputs, stable.
QStringList stemWavs(const FileClient &files, const QUrl &archive, const QString &into)
{
    files.unzipItem(archive, QUrl::fromLocalFile(into));
    QStringList stems;
    for (QDirIterator it(into, {QStringLiteral("*_full.wav")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        stems.append(it.next());
    stems.sort();
    return stems;
}

// Sorts its own copy. An even count averages the two middle values, so 1 and 4 give 2.5, and an
// empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Returns 2 for an unknown mode and 0 otherwise, even when ffmpeg is missing. The work closures
// refer to locals of this function, so they must not be kept beyond it.
int runOne(const QString &mode, int blocks)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("loops"));
    QDir(dir.path()).mkpath(QStringLiteral("tmp"));
    QDir(dir.path()).mkpath(QStringLiteral("docs"));
    const Fixture fixture = makeFixture(dir.filePath(QStringLiteral("loops")), blocks);
    const FileClient fileClient =
        FileClient::live(dir.filePath(QStringLiteral("tmp")), dir.filePath(QStringLiteral("docs")));
    // The song lasts one block more than the project has: 24 blocks at 120 BPM make 25 x 8 s = 200
    // s. The cast drops a fraction of a frame, and the checks compare against this exact count.
    const int64_t totalFrames = int64_t(double(blocks + 1) * (960.0 / double(kProjectBpm)) * kRate);
    const double songSeconds = double(totalFrames) / kRate;

    std::function<QString(ExporterSession &)> work;
    // Written through a reference by the ffmpeg work and printed at the end; it stays 0 in the
    // other modes.
    long ffmpegPeakKb = 0;
    if (mode.startsWith(QStringLiteral("fullmix-"))) {
        const bool m4a = mode == QStringLiteral("fullmix-m4a");
        const bool mastered = mode == QStringLiteral("fullmix-wav-mastered");
        // The two flags are captured by value because they go out of scope with this branch,
        // before the closure is run.
        work = [&fixture, m4a, mastered, totalFrames](ExporterSession &session) {
            // waitFor runs an event loop until the coroutine ends, so the closure is synchronous
            // and can be timed as a plain call.
            const QUrl url = QCoro::waitFor(session.exportFullMix(
                fixture.project, mastered, m4a ? AudioExportFormat::m4a : AudioExportFormat::wav));
            markExportEnd();
            const QString path = url.toLocalFile();
            // A WAV is judged by its header alone, while an M4A has to be decoded in full to learn
            // its length.
            const QString check = m4a ? expectDecodedFrames(path, totalFrames) : expectFrames(path, totalFrames);
            // Deletes the whole directory that holds the export, so it must come after the check,
            // and nothing else still needed may be kept there.
            QDir(QFileInfo(path).absolutePath()).removeRecursively();
            return check;
        };
    } else if (mode == QStringLiteral("stems-wav")) {
        work = [&fixture, &fileClient, &dir, totalFrames](ExporterSession &session) {
            const V3StemsExportResult result =
                QCoro::waitFor(session.exportStems(fixture.project, AudioExportFormat::wav));
            markExportEnd();
            const QString path = result.url.toLocalFile();
            // Every stem decodes to the song's length; then the archive step alone, ours against zip -1
            // of the same files.
            const QString unpacked = dir.filePath(QStringLiteral("unpacked"));
            // Stems left by an earlier export would otherwise be counted with the new ones.
            QDir(unpacked).removeRecursively();
            const QStringList stems = stemWavs(fileClient, result.url, unpacked);
            int exact = 0;
            for (const QString &stem : stems)
                exact += wavFrames(stem) == totalFrames;
            // Both lists name the same files by the same relative paths, so the two archivers do
            // equal work. The zip process runs inside the unpacked directory because its paths are
            // relative to it.
            QList<std::pair<QString, QUrl>> entries;
            QStringList relative;
            for (QDirIterator it(unpacked, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
                const QString file = it.next();
                entries.append({QDir(unpacked).relativeFilePath(file), QUrl::fromLocalFile(file)});
                relative.append(QDir(unpacked).relativeFilePath(file));
            }
            QElapsedTimer timer;
            timer.start();
            fileClient.zipFilesWithEntryPaths(entries, QUrl::fromLocalFile(dir.filePath(QStringLiteral("ours.zip"))));
            const double ours = double(timer.nsecsElapsed()) / 1e9;
            // Stays at -1 if no zip program is found, and the ratio below is then printed as 0.
            // With 1.5 s for ours and 3 s for zip, the ratio is 0.50.
            double zip1 = -1;
            if (const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip")); !zip.isEmpty()) {
                QProcess process;
                process.setWorkingDirectory(unpacked);
                timer.restart();
                process.start(zip, QStringList{"-1", "-q", dir.filePath(QStringLiteral("zip1.zip"))} + relative);
                process.waitForFinished(-1);
                zip1 = double(timer.nsecsElapsed()) / 1e9;
            }
            QFile::remove(dir.filePath(QStringLiteral("ours.zip")));
            QFile::remove(dir.filePath(QStringLiteral("zip1.zip")));
            QDir(unpacked).removeRecursively();
            const QString check =
                QStringLiteral(
                    "%1_of_%2_stems_decode_to_exact_length,_%3_MB_zip,_zip_step_%4_s_against_zip_-1_%5_s_(%6x)")
                    .arg(exact)
                    .arg(stems.size())
                    .arg(double(QFileInfo(path).size()) / 1e6, 0, 'f', 1)
                    .arg(ours, 0, 'f', 2)
                    .arg(zip1, 0, 'f', 2)
                    .arg(zip1 > 0 ? ours / zip1 : 0, 0, 'f', 2);
            QDir(QFileInfo(path).absolutePath()).removeRecursively();
            return check;
        };
    } else if (mode == QStringLiteral("ffmpeg-mix")) {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty()) {
            // Exits with 0 so that the parent sees the "missing" key and prints a skipped row
            // rather than a failed one.
            std::printf("result mode=%s missing=ffmpeg\n", qUtf8Printable(mode));
            return 0;
        }
        NormalizedBufferCache cache;
        ExporterSession session(fileClient, sourceFor(fixture.files), cache);
        // The stems are made once, before any timing, so the measured work is only the ffmpeg
        // process and the check of its output.
        const V3StemsExportResult stems = QCoro::waitFor(session.exportStems(fixture.project, AudioExportFormat::wav));
        const QStringList inputs = stemWavs(fileClient, stems.url, dir.filePath(QStringLiteral("stems")));
        const QString output = dir.filePath(QStringLiteral("ffmpeg-mix.wav"));
        QStringList arguments{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
        for (const QString &input : inputs)
            arguments << "-i" << input;
        // normalize=0 keeps amix from scaling the inputs down by their number, so the stems are
        // plainly summed.
        arguments << "-filter_complex" << QStringLiteral("amix=inputs=%1:normalize=0").arg(inputs.size()) << "-c:a"
                  << "pcm_s16le" << output;
        work = [ffmpeg, arguments, output, totalFrames, inputs = inputs.size(), &ffmpegPeakKb](ExporterSession &) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(ffmpeg, arguments);
            if (!process.waitForStarted(-1))
                return QStringLiteral("FFMPEG_FAILED");
            // A forked child's rusage counts this process's pages from before the exec, so
            // ffmpeg's own peak is read from its status while it runs.
            const QString pid = QString::number(process.processId());
            // Wakes each 5 ms to read the peak. VmHWM is itself a high-water mark, so only growth
            // since the last reading can be missed. Once the process is gone the reading is -1,
            // and max keeps the earlier value.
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
    // The first round runs however long it takes; later ones start only within 20 s of the
    // beginning. Rounds of 12 s start at 0 and 12 s, and the third is dropped at 24 s.
    for (int round = 0; round < 3 && (round == 0 || total.elapsed() < 20000); ++round) {
        // Declared before the session that refers to it, so it is destroyed after it. Both exports
        // of a round share it, which is what makes the second one warm.
        NormalizedBufferCache cache;
        ExporterSession session(fileClient, sourceFor(fixture.files), cache);
        const Run c = measure([&] { return work(session); });
        // The counter runs on through both exports, so it is read between them: 8 after the cold
        // export and 8 after the warm one means 0 for the warm.
        const int64_t afterCold = cache.normalizationCount();
        const Run w = measure([&] { return work(session); });
        // Overwritten in each round, so the counts printed are those of the last one.
        normalizations[0] = afterCold;
        normalizations[1] = cache.normalizationCount() - afterCold;
        cold.push_back(c.seconds);
        warm.push_back(w.seconds);
        peaks[0] = std::max(peaks[0], c.peakKb);
        peaks[1] = std::max(peaks[1], w.peakKb);
        // Starting sizes and check texts come from the first round, before later rounds add memory
        // that the process may hold on to.
        if (round == 0) {
            first[0] = c;
            first[1] = w;
        }
    }
    // The "result " prefix lets the parent tell this line from other output. runChild splits it at
    // spaces, so each value must be a single word.
    std::printf("result mode=%s blocks=%d song=%.3f rounds=%d cold=%.4f warm=%.4f coldPeak=%ld warmPeak=%ld "
                "coldStart=%ld warmStart=%ld "
                "normCold=%lld normWarm=%lld loops=%d ffmpegPeak=%ld coldCheck=%s warmCheck=%s\n",
                qUtf8Printable(mode), blocks, songSeconds, int(cold.size()), median(cold), median(warm), peaks[0],
                peaks[1], first[0].startKb, first[1].startKb, static_cast<long long>(normalizations[0]),
                static_cast<long long>(normalizations[1]), fixture.loopFiles, ffmpegPeakKb,
                qUtf8Printable(first[0].check), qUtf8Printable(first[1].check));
    return 0;
}

// ---- the table (parent process) --------------------------------------------------------------

std::map<QString, QString> runChild(const QString &mode, int blocks)
{
    QProcess child;
    // The child's error output goes straight to the terminal, where a FAILED row points the
    // reader; standard output is kept for parsing.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--one", mode, "--blocks", QString::number(blocks)});
    child.waitForFinished(-1);
    std::map<QString, QString> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("result "))
            continue;
        // The 7 characters skipped are "result ". Each pair is cut at its first '=', so a value
        // may itself contain that sign.
        for (const QString &pair : QString::fromUtf8(line.mid(7)).split(' ', Qt::SkipEmptyParts)) {
            const auto eq = pair.indexOf('=');
            values[pair.left(eq)] = pair.mid(eq + 1);
        }
    }
    // Added beside whatever was parsed, so a child that printed its line and then crashed still
    // counts as failed.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        values["failed"] = QStringLiteral("exit %1").arg(child.exitCode());
    return values;
}

// Formats the time and its speed against the song: 200 s of song in 4 s reads 4.00 s and 50x. Both
// numbers are padded to line up the columns.
QString cell(double songSeconds, const QString &seconds)
{
    const double s = seconds.toDouble();
    return QStringLiteral("%1 s %2x").arg(s, 6, 'f', 2).arg(songSeconds / s, 5, 'f', 0);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // Keeps the first three fields, the 1, 5 and 15 minute averages, and drops the process counts
    // after them.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("unknown");
}

int runTable()
{
    const QStringList modes{"fullmix-wav", "fullmix-m4a", "fullmix-wav-mastered", "stems-wav", "ffmpeg-mix"};
    // Each mode listed above needs an entry here, since labels.at() throws for an unknown key.
    const std::map<QString, QString> labels{{"fullmix-wav", "full mix WAV"},
                                            {"fullmix-m4a", "full mix M4A"},
                                            {"fullmix-wav-mastered", "full mix WAV mastered"},
                                            {"stems-wav", "stems WAV (zip)"},
                                            {"ffmpeg-mix", "ffmpeg amix of stems"}};
    std::printf(
        "Export of a 5-track project (melody, chords, bass, drums, fill start) at %lld BPM; loops made at 90, 100,\n"
        "110 and 128 BPM; melody, chords and bass key-shifted; reverb + delay on melody, chorus + high cut on chords.\n"
        "%d pool threads; load average before the run %s.\n"
        "Times are medians of up to 3 rounds (each: a fresh cache, then cold = first export, warm = the same\n"
        "export again), shown as wall seconds and song seconds per wall second. Memory: the child process's peak\n"
        "resident size during the export, largest of the rounds (resident size when the first one began).\n"
        "Time and memory end where the export returns: the checks after it (decoding the outputs, the zip -1\n"
        "comparison) are not counted.\n"
        "The ffmpeg row runs only ffmpeg's amix over the 5 stem WAVs of a stems export (cold = its first run);\n"
        "its memory is ffmpeg's own peak.\n\n",
        static_cast<long long>(kProjectBpm), QThreadPool::globalInstance()->maxThreadCount(),
        qUtf8Printable(loadAverage()));
    std::printf("%-6s %-6s %-22s %-15s %-15s %-14s %-14s %s\n", "blocks", "song", "export", "cold", "warm",
                "peak MB cold", "peak MB warm", "output; rounds; stretching");
    for (int blocks : {24, 96}) {
        std::map<QString, std::map<QString, QString>> results;
        for (const QString &mode : modes) {
            const auto v = runChild(mode, blocks);
            results[mode] = v;
            const QByteArray label = labels.at(mode).toUtf8();
            // Worked out here with runOne's formula because skipped and failed rows have no "song"
            // value to read.
            const QString song =
                QStringLiteral("%1 s").arg(double(blocks + 1) * 960.0 / double(kProjectBpm), 0, 'f', 0);
            if (v.count("missing")) {
                std::printf("%-6d %-6s %-22s skipped: ffmpeg is not installed\n", blocks, qUtf8Printable(song),
                            label.constData());
                continue;
            }
            // A child that exits normally without a usable result line also lands here, which
            // protects the at() lookups below from throwing. The other modes still run.
            if (v.count("failed") || !v.count("song")) {
                std::printf("%-6d %-6s %-22s FAILED (see its output above)\n", blocks, qUtf8Printable(song),
                            label.constData());
                continue;
            }
            const double seconds = v.at("song").toDouble();
            const auto mb = [&](const QString &key) { return v.at(key).toDouble() / 1024.0; };
            const bool ffmpeg = mode == QStringLiteral("ffmpeg-mix");
            // There is one ffmpeg peak per child, covering all its runs, so both memory columns
            // show the same number.
            const QString coldMem =
                ffmpeg ? QStringLiteral("%1").arg(mb("ffmpegPeak"), 4, 'f', 0)
                       : QStringLiteral("%1 (%2)").arg(mb("coldPeak"), 4, 'f', 0).arg(mb("coldStart"), 3, 'f', 0);
            const QString warmMem =
                ffmpeg ? coldMem
                       : QStringLiteral("%1 (%2)").arg(mb("warmPeak"), 4, 'f', 0).arg(mb("warmStart"), 3, 'f', 0);
            QString notes = v.at("coldCheck");
            // The warm check is added only if it differs, so identical outcomes are shown once.
            if (v.at("warmCheck") != v.at("coldCheck"))
                notes += QStringLiteral(" / ") + v.at("warmCheck");
            notes.replace('_', ' ');
            notes += QStringLiteral("; %1 rounds").arg(v.at("rounds"));
            if (!ffmpeg) {
                notes += QStringLiteral("; loops stretched %1 of %2 cold, %3 warm")
                             .arg(v.at("normCold"), v.at("loops"), v.at("normWarm"));
                // Cold minus warm is taken as the cost of filling the cache, and the warm time is
                // spread over the song: 5 s cold and 4 s warm for 200 s give 1.00 s fixed and
                // 20.00 ms per song second.
                notes += QStringLiteral("; fixed %1 s, %2 ms per song second")
                             .arg(v.at("cold").toDouble() - v.at("warm").toDouble(), 0, 'f', 2)
                             .arg(1000.0 * v.at("warm").toDouble() / seconds, 0, 'f', 2);
            }
            std::printf("%-6d %-6s %-22s %-15s %-15s %-14s %-14s %s\n", blocks, qUtf8Printable(song), label.constData(),
                        qUtf8Printable(cell(seconds, v.at("cold"))), qUtf8Printable(cell(seconds, v.at("warm"))),
                        qUtf8Printable(coldMem), qUtf8Printable(warmMem), qUtf8Printable(notes));
            // Shows each row as soon as its child is done, even when the output goes to a pipe.
            std::fflush(stdout);
        }
        const auto &amix = results["ffmpeg-mix"];
        const auto &mix = results["fullmix-wav"];
        // Without ffmpeg there is no "cold" key, and the line is left out. Both ratios divide by
        // amix's cold time; below 1 the export was faster, as with 2 s against 4 s, shown as
        // 0.50x.
        if (amix.count("cold") && mix.count("cold") && !mix.count("failed"))
            std::printf("%-6d full mix WAV against ffmpeg amix of its stems: cold %.2fx, warm %.2fx\n", blocks,
                        mix.at("cold").toDouble() / amix.at("cold").toDouble(),
                        mix.at("warm").toDouble() / amix.at("cold").toDouble());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the event loops and child processes below, and runChild takes the path of
    // this binary from it.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto one = args.indexOf(QStringLiteral("--one"));
    // With no mode after it, --one is ignored and the whole table runs.
    if (one >= 0 && one + 1 < args.size()) {
        const auto blocksAt = args.indexOf(QStringLiteral("--blocks"));
        // Without a count the default is 24. Text that is not a number converts to 0, which the
        // max below raises to 1.
        const int blocks = blocksAt >= 0 && blocksAt + 1 < args.size() ? args[blocksAt + 1].toInt() : 24;
        const int status = runOne(args[one + 1], std::max(blocks, 1));
        // The export's pooled threads end before OpenSSL's exit handler frees their state.
        QThreadPool::globalInstance()->waitForDone();
        return status;
    }
    return runTable();
}

// What the live player plays (on an offline device) against what the export writes, for the same
// project: loops in time, joined without clicks, shifted alike.
#include "ProjectAudioPlayerService/ExporterSession.h"

#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Environment/Localized.h"
#include "Core/Music/KeyStepperHelper.h"
#include "tests/AudioPlayerServiceLive/OfflinePlayer.h"
#include "tests/support/RunTask.h"
#include "tests/support/Waits.h"
#include "tests/ProjectAudioPlayerService/ExportTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>

using namespace AudioGraph;
using namespace exporttest;
using testing::runTask;
using Strength = V3CompositionEntry::Strength;

namespace {

constexpr int64_t kAnchor = 15435; // the player's 0.35 s lead from a start at frame 0

// 16 beats made at `bpm`, a short burst on every beat (and, if given, one more at `extraAt`).
std::shared_ptr<PCMBuffer> clickLoop(double bpm, std::optional<int64_t> extraAt = std::nullopt, bool beats = true)
{
    const auto frames = int64_t(16 * 60.0 / bpm * kSampleRate);
    auto b = std::make_shared<PCMBuffer>(2, frames);
    b->setFrameLength(frames);
    for (int c = 0; c < 2; ++c)
        std::fill(b->channel(c), b->channel(c) + frames, 0.0f);
    auto burst = [&](int64_t at) {
        for (int i = 0; i < 200 && at + i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                b->channel(c)[at + i] = float(0.8 * std::sin(i * 0.5) * std::exp(-i / 60.0));
    };
    for (int k = 0; beats && k < 16; ++k)
        burst(int64_t(double(k) * 60.0 / bpm * kSampleRate));
    if (extraAt)
        burst(*extraAt);
    return b;
}

// 16 beats made at `bpm` of a tone with a whole number of periods: it loops without a seam.
std::shared_ptr<PCMBuffer> toneLoop(double hz, double bpm, float level = 0.3f)
{
    const auto frames = int64_t(16 * 60.0 / bpm * kSampleRate);
    const double cycles = std::round(hz * double(frames) / kSampleRate);
    auto b = std::make_shared<PCMBuffer>(2, frames);
    b->setFrameLength(frames);
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            b->channel(c)[i] = level * float(std::sin(2 * M_PI * cycles * double(i) / double(frames)));
    return b;
}

// 16 beats made at `bpm`: a short 660 Hz note on every beat, and on every other beat a second one, a
// fifth higher, 50, 54, 58 or 62 ms after it. Returns the loop and where each note starts.
std::pair<std::shared_ptr<PCMBuffer>, std::vector<int64_t>> closeNotes(double bpm)
{
    const auto frames = int64_t(16 * 60.0 / bpm * kSampleRate);
    auto b = std::make_shared<PCMBuffer>(2, frames);
    b->setFrameLength(frames);
    for (int c = 0; c < 2; ++c)
        std::fill(b->channel(c), b->channel(c) + frames, 0.0f);
    std::vector<int64_t> starts;
    auto note = [&](int64_t at, double hz) {
        starts.push_back(at);
        for (int i = 0; i < 1764 && at + i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                b->channel(c)[at + i] += float(0.5 * std::sin(2 * M_PI * hz * i / kSampleRate) * std::exp(-i / 882.0));
    };
    for (int k = 0; k < 16; ++k) {
        const auto beat = int64_t(double(k) * 60.0 / bpm * kSampleRate);
        note(beat, 660);
        if (k % 2 == 1)
            note(beat + std::llround((50 + 4 * (k / 2 % 4)) * 44.1), 990);
    }
    return {b, starts};
}

std::shared_ptr<PCMBuffer> toBuffer(const ReadFile &file)
{
    auto b = std::make_shared<PCMBuffer>(2, file.frames);
    b->setFrameLength(file.frames);
    for (int64_t i = 0; i < file.frames; ++i)
        for (int c = 0; c < 2; ++c)
            b->channel(c)[i] =
                float(file.samples[size_t(i * file.channels + std::min(c, file.channels - 1))]) / 32768.0f;
    return b;
}

using AudioTest::largestStep;
using AudioTest::onsetMs;

// Amplitude envelope of the left channel over [from, to): the analytic signal's magnitude (a
// windowed FIR Hilbert transformer, good down to about 40 Hz), averaged over 1 ms.
std::vector<double> envelope(const PCMBuffer &b, int64_t from, int64_t to)
{
    constexpr int half = 1023, smooth = 44;
    std::vector<double> taps(half + 1, 0.0); // odd taps only; the transformer is antisymmetric
    for (int n = 1; n <= half; n += 2)
        taps[size_t(n)] = 2.0 / (M_PI * n)
                          * (0.42 + 0.5 * std::cos(M_PI * n / (half + 1)) + 0.08 * std::cos(2 * M_PI * n / (half + 1)));
    auto at = [&](int64_t i) { return i >= 0 && i < b.frameLength() ? double(b.channel(0)[i]) : 0.0; };
    std::vector<double> magnitude;
    for (int64_t i = from - smooth / 2; i < to + smooth / 2; ++i) {
        double q = 0;
        for (int n = 1; n <= half; n += 2)
            q += taps[size_t(n)] * (at(i - n) - at(i + n));
        magnitude.push_back(std::hypot(at(i), q));
    }
    std::vector<double> out(size_t(to - from));
    double sum = std::accumulate(magnitude.begin(), magnitude.begin() + smooth, 0.0);
    for (size_t k = 0; k < out.size(); ++k) {
        out[k] = sum / smooth;
        sum += magnitude[k + smooth] - magnitude[k];
    }
    return out;
}

// RMS swing of a tone over windows of whole periods, against its mean.
double swing(const PCMBuffer &b, double hz, int64_t from, int64_t to)
{
    const auto window = std::llround(std::max(1.0, std::round(0.02 * hz)) * kSampleRate / hz);
    double low = 1e9, high = 0, sum = 0;
    int n = 0;
    for (int64_t at = from; at + window <= to; at += window, ++n) {
        const double level = AudioTest::rms(b, 0, at, at + window);
        low = std::min(low, level);
        high = std::max(high, level);
        sum += level;
    }
    return n && sum > 0 ? (high - low) / (sum / n) : 1e9;
}

// Sample files served to both the player and the exporter.
struct Song {
    QTemporaryDir dir;
    QMap<QString, QUrl> files;
    V3Project project;

    QString add(const QString &name, const PCMBuffer &audio)
    {
        const QString path = QStringLiteral("https://cdn.test/") + name + QStringLiteral(".wav");
        files.insert(path,
                     QUrl::fromLocalFile(AudioTest::writeWav(dir.filePath(name + QStringLiteral(".wav")), audio)));
        return path;
    }

    ExportAudioSource source()
    {
        return {
            .fetchCompositionAudioFiles = [this](V3Project p, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
                QMap<QString, QUrl> found;
                for (const QString &url : TrackAudioFileFetcher::compositionAudioURLs(p))
                    if (files.contains(url))
                        found.insert(url, files.value(url));
                co_return found;
            },
            .fetchSampleAudioFiles = [this](QStringList paths, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
                QMap<QString, QUrl> found;
                for (const QString &path : paths)
                    if (files.contains(path))
                        found.insert(path, files.value(path));
                co_return found;
            },
        };
    }

    // The project as played from its start, `seconds` of output after the player's lead.
    // `beforePlay` runs on the loaded, stopped player.
    std::shared_ptr<PCMBuffer> played(double seconds,
                                      const std::function<void(PlaybackTest::OfflinePlayer &)> &during = {},
                                      const std::function<void(PlaybackTest::OfflinePlayer &)> &beforePlay = {})
    {
        PlaybackTest::OfflinePlayer player;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            player.files.written.insert(it.key(), it.value().toLocalFile());
        player.make();
        player.load(project);
        if (beforePlay)
            beforePlay(player);
        player.service->play(0);
        if (during)
            during(player);
        player.renderUntil(double(kAnchor) / kSampleRate + seconds);
        auto out = std::make_shared<PCMBuffer>(2, player.frames() - kAnchor);
        for (int c = 0; c < 2; ++c)
            std::copy(player.capture->channel(c) + kAnchor, player.capture->channel(c) + player.frames(),
                      out->channel(c));
        out->setFrameLength(player.frames() - kAnchor);
        return out;
    }

    std::shared_ptr<PCMBuffer> exported(const FileClient &fileClient)
    {
        ExporterSession session(fileClient, source());
        const ReadFile file =
            readFile(runTask(session.exportFullMix(project, false, AudioExportFormat::wav)).toLocalFile());
        return file.ok ? toBuffer(file) : nullptr;
    }
};

// Both strengths play the one file.
V3Sample sampleOf(const QString &id, const QString &path, qint64 bpm, std::optional<QString> key = std::nullopt)
{
    return sample(id, {path, path}, bpm, std::move(key));
}

V3Track trackOf(const QString &id, V3Stem stem, V3Sample sample, double volume = 1.0)
{
    V3Track t;
    t.id = id;
    t.stem = stem;
    t.stemName = rawValue(stem);
    t.samples = {std::move(sample)};
    t.volume = volume;
    t.outroEnabled = true;
    return t;
}

QList<V3CompositionEntry> blocks(std::initializer_list<Strength> strengths)
{
    QList<V3CompositionEntry> list;
    for (Strength s : strengths) {
        V3CompositionEntry e;
        e.strength = s;
        e.sampleIndex = 0;
        list.append(e);
    }
    return list;
}

V3Project projectOf(qint64 bpm, QList<V3Track> tracks, V3Composition composition)
{
    V3Project p;
    p.name = QStringLiteral("Compared");
    p.bpm = bpm;
    p.key = ScaleKey::fromName("C");
    p.trackData.tracks = std::move(tracks);
    p.composition = std::move(composition);
    return p;
}

// A four-block song of one melody track holding a 220 Hz tone in A (shifted +3 in the song's C),
// loaded in the live player on an offline device.
struct HeldTone {
    Song song;
    QString path;
    PlaybackTest::OfflinePlayer player;

    explicit HeldTone(qint64 bpm, int blockCount = 4)
    {
        path = song.add("tone", *toneLoop(220, double(bpm)));
        QList<V3CompositionEntry> entries;
        for (int b = 0; b < blockCount; ++b)
            entries.append(blocks({Strength::low}));
        song.project = projectOf(bpm, {trackOf("t", V3Stem::melody, sampleOf("t", path, bpm, QStringLiteral("A")))},
                                 {{"t", entries}});
        for (auto it = song.files.cbegin(); it != song.files.cend(); ++it)
            player.files.written.insert(it.key(), it.value().toLocalFile());
        player.make();
        player.load(song.project);
    }
};

// Where a tempo change at 5 s of playing lands, in frames of the capture: the change, and the first
// frame of the block from which the loops rendered at the new tempo play, on the grid continued
// from the change.
struct TempoChange {
    int64_t first = 0; // the change at 5 s
    int64_t at = 0;
    int64_t handOver = 0;
    int block = 0;           // the hand-over's
    int64_t switchFrame = 0; // its player frame
    int64_t ready = 0;       // where the render of the loops at the new tempo was done
    double beatAtChange = 0; // of the song
    qint64 bpm = 0;          // the last asked for
};

// Plays `player` (playing at `from` BPM) to 5 s, changes its tempo to `to` there and renders on,
// waiting for the pool once a second is rendered (offline, the render outruns it), until the loops
// at the new tempo are queued. `then`, 0.1 s later while they render: "tempo N" changes the tempo
// again (the change the grid continues from), "key" changes the key from +3 to +1.
std::optional<TempoChange> changeTempoAt5s(PlaybackTest::OfflinePlayer &player, qint64 from, qint64 to,
                                           const QString &then = {})
{
    auto *sequencer = player.service->sequencer();
    player.renderUntil(double(kAnchor) / kSampleRate + 5.0);
    TempoChange change;
    change.at = change.first = player.frames();
    change.beatAtChange = double(change.at - kAnchor) / (60.0 / double(from) * kSampleRate);
    change.bpm = to;
    player.service->setBPM(to);
    QCoreApplication::processEvents(); // heard from the next pull on
    if (!then.isEmpty()) {
        player.renderUntil(player.seconds() + 0.1);
        if (!sequencer->isRenderingTempo())
            return std::nullopt; // not during the render
        if (then.startsWith(QStringLiteral("tempo "))) {
            const int64_t at = player.frames();
            change.beatAtChange += double(at - change.at) / (60.0 / double(to) * kSampleRate);
            change.at = at;
            change.bpm = then.mid(6).toLongLong();
            player.service->setBPM(change.bpm);
        } else {
            player.service->setKey(ScaleKey::fromName("C"), -2);
        }
        QCoreApplication::processEvents();
    }
    while (sequencer->isRenderingTempo()) {
        if (player.frames() > change.at + int64_t(kSampleRate)) {
            if (!QTest::qWaitFor([&] { return !sequencer->isRenderingTempo(); }, testing::renderWaitMs))
                return std::nullopt;
        } else {
            player.renderUntil(player.seconds() + 0.02);
        }
    }
    change.ready = player.frames();
    const auto block = sequencer->tempoTakeoverBlock();
    if (!block)
        return std::nullopt;
    change.block = *block;
    change.switchFrame = *sequencer->tempoTakeoverFrame();
    change.handOver =
        change.at + std::llround((16.0 * *block - change.beatAtChange) * 60.0 / double(change.bpm) * kSampleRate);
    return change;
}

// After a tempo change's hand-over, renders `player` on until the loops of a key change made
// meanwhile have rendered and are set to take over; gives the capture frames of their take-over and
// of the first block they are queued for.
std::optional<std::pair<int64_t, int64_t>> awaitKeyTakeover(PlaybackTest::OfflinePlayer &player,
                                                            const TempoChange &change)
{
    auto *sequencer = player.service->sequencer();
    while (sequencer->isRenderingKey() || !sequencer->keyTakeoverFrame()) {
        if (!sequencer->isRenderingKey() && !sequencer->keyTakeoverFrame() && player.frames() > change.handOver)
            return std::nullopt; // nothing renders or takes over
        if (player.frames() > change.handOver + int64_t(kSampleRate)
            && !QTest::qWaitFor([&] { return !sequencer->isRenderingKey(); }, testing::renderWaitMs))
            return std::nullopt;
        player.renderUntil(player.seconds() + 0.02);
    }
    // From the tempo's hand-over on, player frames and output frames go in step.
    const int64_t at = change.handOver + (*sequencer->keyTakeoverFrame() - change.switchFrame);
    const int64_t queued = change.handOver
                           + std::llround((sequencer->keyQueuedFromBlock() - change.block) * 16.0 * 60.0
                                          / double(change.bpm) * kSampleRate);
    return std::pair{at, queued};
}

// Whether a key take-over at player frame `takeover` is at the first sixteenth at least the
// sequencer's hand-over margin after where its players stood when it saw the render ready: no later
// than the first after `ready` (where they stood when the test saw it), and no earlier than a few
// pulls before that allows.
bool isFirstSixteenthAfter(const V3BlockSequencer &sequencer, int64_t takeover, int64_t ready, int64_t block,
                           int64_t step = PlaybackTest::OfflinePlayer::kStep)
{
    const double sixteenth = double(block) / 64.0;
    const int64_t onGrid = std::llround(std::round(double(takeover) / sixteenth) * sixteenth);
    const int64_t margin = sequencer.keyHandOverMarginFrames();
    return std::abs(takeover - onGrid) <= 1 && takeover >= ready - 4 * step + margin
           && double(takeover) - sixteenth < double(ready + margin);
}

// Holds the renders of one file in one key shift until released: that track's loops come later
// than the others'.
struct HeldRender {
    QString file;
    double semitones = 0;
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;

    void pass(const QString &path, double shift)
    {
        if (path != file || shift != semitones)
            return;
        std::unique_lock hold(lock);
        opened.wait(hold, [&] { return open; });
    }
    void release()
    {
        {
            std::lock_guard hold(lock);
            open = true;
        }
        opened.notify_all();
    }
};

// One band of a capture, filtered both ways (no delay) by a 4th-order Butterworth low or high pass:
// to measure one of two tones octaves apart on its own.
std::shared_ptr<PCMBuffer> band(const PCMBuffer &b, double cutoff, bool low)
{
    const int64_t n = b.frameLength();
    auto out = std::make_shared<PCMBuffer>(1, n);
    out->setFrameLength(n);
    std::copy(b.channel(0), b.channel(0) + n, out->channel(0));
    float *x = out->channel(0);
    for (const double q : {0.5412, 1.3066}) {
        const double w = 2 * M_PI * cutoff / kSampleRate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
        const double b0 = low ? (1 - c) / 2 : (1 + c) / 2, b1 = low ? 1 - c : -(1 + c), a0 = 1 + alpha;
        const double k[5] = {b0 / a0, b1 / a0, b0 / a0, -2 * c / a0, (1 - alpha) / a0};
        for (int pass = 0; pass < 2; ++pass) {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (int64_t j = 0; j < n; ++j) {
                const int64_t i = pass ? n - 1 - j : j;
                const double y = k[0] * x[i] + k[1] * x1 + k[2] * x2 - k[3] * y1 - k[4] * y2;
                x2 = x1;
                x1 = x[i];
                y2 = y1;
                y1 = y;
                x[i] = float(y);
            }
        }
    }
    return out;
}

// Normalised correlation of `a` from `aFrom` with `b` from `bFrom`, over `frames` of channel 0.
double correlationAt(const PCMBuffer &a, int64_t aFrom, const PCMBuffer &b, int64_t bFrom, int64_t frames)
{
    double xy = 0, xx = 0, yy = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const double x = a.channel(0)[aFrom + i], y = b.channel(0)[bFrom + i];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

} // namespace

class PlaybackMatchesExportTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_temporary;
    FileClient m_files;

    void aTempoChangeKeepsTheGrid(Song &song, const QString &path, qint64 bpm, double loopBpm, bool shifted,
                                  qint64 changeTo, const QString &then)
    {
        // A key change meanwhile: beats bridged by its real-time shift are that path's; the held
        // tone shows the loops rendered in both.
        if (then != "key")
            theBeatsKeepTheGrid(song, path, bpm, loopBpm, shifted, changeTo, then);
        if (QTest::currentTestFailed())
            return;
        aHeldToneTakesTheTempoOver(bpm, changeTo, then);
    }

    void theBeatsKeepTheGrid(Song &song, const QString &path, qint64 bpm, double loopBpm, bool shifted, qint64 changeTo,
                             const QString &then)
    {
        song.project = projectOf(
            bpm,
            {trackOf("m", V3Stem::melody,
                     sampleOf("m", path, qint64(loopBpm), shifted ? std::optional<QString>("A") : std::nullopt))},
            {{"m", blocks({Strength::low, Strength::low, Strength::low, Strength::low})}});
        std::optional<TempoChange> change;
        bool masterOff = false;
        double clockError = 1e9;
        const auto played = song.played(0, [&](PlaybackTest::OfflinePlayer &player) {
            change = changeTempoAt5s(player, bpm, changeTo, then);
            if (!change)
                return;
            const double beat = 60.0 / double(change->bpm) * kSampleRate;
            player.renderUntil(double(change->handOver) / kSampleRate + 3.0);
            const auto &master = *player.service->masterTimePitch().timePitch();
            masterOff =
                master.rate() == 1.0f && !master.isStretching() && !player.service->sequencer()->tempoTakeoverFrame();
            const double heard =
                (change->beatAtChange + double(player.frames() - change->at) / beat) * 60.0 / double(change->bpm);
            clockError = player.service->playingTime().value_or(-1e9) - heard;
        });
        QVERIFY2(change, "the loops at the new tempo are queued");
        const double beat = 60.0 / double(change->bpm) * kSampleRate;
        const int64_t at = change->at - kAnchor, handOver = change->handOver - kAnchor;
        // The hand-over is the first block boundary after the render was done, far enough ahead for the
        // render thread (queued blocks are replaced).
        const int64_t boundaryBefore = change->handOver - std::llround(16 * beat);
        QVERIFY2(boundaryBefore < change->ready + 2 * V3BlockSequencer::kHandOverMarginFrames + 882,
                 qPrintable(QStringLiteral("the hand-over %1 s after the render was done")
                                .arg(double(change->handOver - change->ready) / kSampleRate, 0, 'f', 2)));
        QVERIFY2(masterOff, "the master stage stretches after the hand-over");
        QVERIFY2(std::abs(clockError) <= 0.1, qPrintable(QStringLiteral("the clock %1 s off").arg(clockError)));
        // Each beat from the change on, against the grid continued from it: bridged by the master
        // stage, then from the loops rendered at the new tempo. A loop shifted offline has a softer
        // attack, which the master stage's stretch smears over about 40 ms: its beats are held to
        // the grid only once the rendered loops play.
        double worst = 0, bridging = 0;
        int worstBeat = 0;
        int64_t worstAt = 0;
        for (int k = int(std::ceil(change->beatAtChange));; ++k) {
            const int64_t grid = at + std::llround((k - change->beatAtChange) * beat);
            if (grid + 1000 >= played->frameLength())
                break;
            const double ms = onsetMs(*played, grid);
            if (grid < handOver)
                bridging = std::max(bridging, std::abs(ms));
            if ((grid >= handOver || !shifted) && std::abs(ms) > std::abs(worst))
                std::tie(worst, worstBeat, worstAt) = std::tuple{ms, k, grid};
        }
        qInfo("while the master stage bridged, beats up to %.2f ms off the grid", bridging);
        QVERIFY2(std::abs(worst) <= 2.0, qPrintable(QStringLiteral("beat %1, %2 s from the hand-over: %3 ms")
                                                        .arg(worstBeat)
                                                        .arg(double(worstAt - handOver) / kSampleRate, 0, 'f', 2)
                                                        .arg(worst, 0, 'f', 2)));
        // From the hand-over the song plays as the export at the new tempo (once the new loops have
        // joined the old ones' continuation).
        song.project.bpm = change->bpm;
        const auto exported = song.exported(m_files);
        QVERIFY(exported);
        const int64_t exportedFrom = std::llround(16.0 * change->block * beat);
        const int64_t joined = PlayerNode::kJoinFrames;
        const double c =
            PlaybackTest::correlation(*played, handOver + joined, *exported, exportedFrom + joined, 2 * 44100, 2);
        QVERIFY2(c > 0.99, qPrintable(QStringLiteral("against the export: correlation %1").arg(c)));
    }

    // A held tone through the same change neither dips nor clicks at the hand-over.
    void aHeldToneTakesTheTempoOver(qint64 bpm, qint64 changeTo, const QString &then)
    {
        HeldTone tone(bpm, 6);
        tone.player.service->play(0);
        const auto toneChange = changeTempoAt5s(tone.player, bpm, changeTo, then);
        QVERIFY(toneChange);
        tone.player.renderUntil(double(toneChange->handOver) / kSampleRate + 1.5);
        const PCMBuffer &audio = *tone.player.capture;
        // Each change is heard without a click or a dip: the master stage splices its stretch in
        // from what played before, where the two agree.
        std::vector<int64_t> changes{toneChange->first};
        if (toneChange->at != toneChange->first)
            changes.push_back(toneChange->at);
        for (const int64_t at : changes) {
            const int64_t before = toneChange->first - 4410;
            const double dip = AudioTest::envelopeDip(audio, at - 882, at + 882, before - 8820, before);
            const double step = largestStep(audio, at - 882, at + 882);
            const double away = largestStep(audio, before - 44100, before);
            QVERIFY2(dip >= 0.8 && step <= 2 * away,
                     qPrintable(QStringLiteral("at the change %1 s in: envelope down to %2 of the level, a step of %3 "
                                               "(%4 before)")
                                    .arg(double(at) / kSampleRate, 0, 'f', 2)
                                    .arg(dip, 0, 'f', 3)
                                    .arg(step)
                                    .arg(away)));
        }
        // The master stage fades into the loops as they were before, up to 2048 frames ahead of the
        // block's first frame, where the new loops fade in over the old ones' continuation.
        const int64_t h = toneChange->handOver, steadyFrom = h + int64_t(0.5 * kSampleRate);
        const int64_t from = h - 2048 - 882, to = h + 882;
        const double dip = AudioTest::envelopeDip(audio, from, to, steadyFrom, steadyFrom + 8820);
        const double step = largestStep(audio, from, to);
        const double away = largestStep(audio, steadyFrom, steadyFrom + 44100);
        QVERIFY2(dip >= 0.8 && step <= 1.5 * away,
                 qPrintable(QStringLiteral("at the hand-over: envelope down to %1 of the level, a step of %2 (%3 away)")
                                .arg(dip, 0, 'f', 3)
                                .arg(step)
                                .arg(away)));
        if (then != "key")
            return;
        // The key renders once the loops at the new tempo have taken over, and takes over in turn:
        // the tone ends in the new key from loops rendered at both, without a dip or a click.
        auto *sequencer = tone.player.service->sequencer();
        const auto key = awaitKeyTakeover(tone.player, *toneChange);
        QVERIFY2(key, "the loops in the new key take over");
        const auto [keyHandOver, queued] = *key;
        tone.player.renderUntil(double(queued) / kSampleRate + 1.0);
        const double newHz = 220 * std::pow(2.0, 1.0 / 12.0), oldHz = 220 * std::pow(2.0, 3.0 / 12.0);
        const int64_t end = tone.player.frames() - 4410;
        const double level = AudioTest::toneLevel(audio, newHz, end - 8820, end);
        QVERIFY2(level > 0.1 && AudioTest::toneLevel(audio, oldHz, end - 8820, end) < 0.15 * level,
                 "the tone ends in the new key");
        for (const auto &key : sequencer->playerKeys()) {
            const PlayerBundle *bundle = sequencer->bundle(key);
            QVERIFY2(bundle->bufferShift == bundle->keyShift && bundle->timePitch->pitchShift() == 0,
                     qPrintable(key.description()));
        }
        QCOMPARE(sequencer->normalizationBPM(), double(toneChange->bpm));
        const auto &master = *tone.player.service->masterTimePitch().timePitch();
        QVERIFY(master.rate() == 1.0f && !master.isStretching());
        const double keyDip = AudioTest::envelopeDip(audio, keyHandOver - 882, keyHandOver + 882, end - 8820, end);
        const double keyStep = largestStep(audio, keyHandOver - 882, keyHandOver + 882);
        QVERIFY2(keyDip >= 0.8 && keyStep <= 1.5 * largestStep(audio, end - 44100, end),
                 qPrintable(QStringLiteral("at the key's take-over: envelope down to %1 of the level, a step of %2")
                                .arg(keyDip, 0, 'f', 3)
                                .arg(keyStep)));
    }

private slots:
    void initTestCase()
    {
        Localization::setResolver([] { return false; });
        m_files = FileClient::live(m_temporary.path(), m_temporary.path());
    }

    void cleanup() { NormalizedBufferCache::shared().clear(); }

    void beatsLandOnTheGrid_data()
    {
        QTest::addColumn<qint64>("bpm");
        QTest::addColumn<double>("loopBpm");
        QTest::addColumn<bool>("shifted");
        QTest::addColumn<qint64>("changeTo");   // the tempo from 5 s of playing on; 0: none
        QTest::addColumn<bool>("whileStopped"); // changed before Play instead
        QTest::addColumn<QString>("then");      // a change during the render, as changeTempoAt5s takes it
        auto add = [](qint64 bpm, std::initializer_list<double> loops) {
            for (double loopBpm : loops)
                for (bool shifted : {false, true})
                    QTest::newRow(
                        qPrintable(QStringLiteral("%1 in %2 BPM%3").arg(loopBpm).arg(bpm).arg(shifted ? ", +3" : "")))
                        << bpm << loopBpm << shifted << qint64(0) << false << QString();
        };
        add(60, {60, 128, 160, 180});
        add(120, {60, 90, 100, 110, 128, 140, 160, 180});
        add(170, {60, 128, 160, 180});
        QTest::newRow("120 BPM changed to 100 at 5 s")
            << qint64(120) << 120.0 << false << qint64(100) << false << QString();
        QTest::newRow("120 BPM changed to 140 at 5 s")
            << qint64(120) << 120.0 << false << qint64(140) << false << QString();
        QTest::newRow("90 BPM changed to 60 at 5 s") << qint64(90) << 90.0 << false << qint64(60) << false << QString();
        // Near the old tempo: the master stage builds its read-ahead over two pulls.
        QTest::newRow("120 BPM changed to 126 at 5 s")
            << qint64(120) << 120.0 << false << qint64(126) << false << QString();
        QTest::newRow("128 in 100 BPM, +3, changed to 140 at 5 s")
            << qint64(100) << 128.0 << true << qint64(140) << false << QString();
        QTest::newRow("120 BPM changed to 100 while stopped")
            << qint64(120) << 120.0 << false << qint64(100) << true << QString();
        QTest::newRow("120 BPM changed to 100, then to 90 while its loops render")
            << qint64(120) << 120.0 << false << qint64(100) << false << QStringLiteral("tempo 90");
        QTest::newRow("160 BPM, +3, changed to 180, then the key while its loops render")
            << qint64(160) << 160.0 << true << qint64(180) << false << QStringLiteral("key");
    }
    // Loops made at other tempos, stretched (and shifted) into a song at the project's tempo: every
    // beat within 2 ms of the grid, in playback and in the export. After a tempo change while
    // playing, the loops rendered at the new tempo take over at a block's first frame: from there
    // every beat is within 2 ms of the grid continued from the change, the master stage stretches
    // no more, the song plays as the export at the new tempo does, a held tone neither dips nor
    // clicks at the hand-over, and the song clock tells the position heard. Changed while stopped,
    // Play plays the loops rendered at the new tempo, unstretched.
    void beatsLandOnTheGrid()
    {
        QFETCH(qint64, bpm);
        QFETCH(double, loopBpm);
        QFETCH(bool, shifted);
        QFETCH(qint64, changeTo);
        QFETCH(bool, whileStopped);
        QFETCH(QString, then);
        Song song;
        const QString path = song.add("clicks", *clickLoop(loopBpm));
        if (changeTo > 0 && !whileStopped) {
            aTempoChangeKeepsTheGrid(song, path, bpm, loopBpm, shifted, changeTo, then);
            return;
        }
        song.project = projectOf(
            bpm,
            {trackOf("m", V3Stem::melody,
                     sampleOf("m", path, qint64(loopBpm), shifted ? std::optional<QString>("A") : std::nullopt))},
            {{"m", blocks({Strength::low, Strength::low})}});
        const qint64 heardBpm = changeTo > 0 ? changeTo : bpm;
        const double beat = 60.0 / double(heardBpm) * kSampleRate;
        // Into the second block: its first beat is where the loop joins itself.
        const double seconds = std::min(32 * beat / kSampleRate + 0.1, 29.0);
        std::optional<bool> stretched;
        const auto played =
            !whileStopped
                ? song.played(seconds)
                : song.played(
                    0,
                    [&](PlaybackTest::OfflinePlayer &player) {
                        player.renderUntil(double(kAnchor) / kSampleRate + seconds);
                        stretched = player.service->masterTimePitch().timePitch()->isStretching();
                    },
                    [&](PlaybackTest::OfflinePlayer &player) {
                        player.service->setBPM(changeTo);
                        QCoreApplication::processEvents();
                        auto *sequencer = player.service->sequencer();
                        QVERIFY(QTest::qWaitFor([&] { return !sequencer->isRenderingTempo(); }, testing::renderWaitMs));
                    });
        if (whileStopped)
            QVERIFY2(stretched == false, "the master stage stretches after a change while stopped");
        song.project.bpm = heardBpm;
        const auto exported = song.exported(m_files);
        QVERIFY(exported);
        for (const auto &[name, audio] : {std::pair{"playback", played}, std::pair{"export", exported}}) {
            for (int k = 1; k < 32 && std::llround(k * beat) + 1000 < audio->frameLength(); ++k) {
                const double ms = onsetMs(*audio, std::llround(k * beat));
                QVERIFY2(std::abs(ms) <= 2.0,
                         qPrintable(QStringLiteral("%1, beat %2: %3 ms").arg(name).arg(k).arg(ms, 0, 'f', 2)));
            }
        }
    }

    // A key change's loops, rendered and queued from a later block than a tempo change's loops
    // would take over at: the tempo's (rendered in the new key) follow them, so the loops at the old
    // tempo are never played on the new grid. Every beat from the tempo's hand-over on is within
    // 2 ms of the grid continued from the change.
    void aTempoChangeFollowsAKeyChangesQueuedLoops()
    {
        Song song;
        const QString path = song.add("clicks", *clickLoop(120));
        QList<V3CompositionEntry> entries;
        for (int b = 0; b < 6; ++b)
            entries.append(blocks({Strength::low}));
        song.project = projectOf(120, {trackOf("m", V3Stem::melody, sampleOf("m", path, 120, QStringLiteral("A")))},
                                 {{"m", entries}});
        std::optional<TempoChange> change;
        int keyQueuedFrom = -1;
        const auto played = song.played(0, [&](PlaybackTest::OfflinePlayer &player) {
            auto *sequencer = player.service->sequencer();
            player.renderUntil(double(kAnchor) / kSampleRate + 2.0);
            player.service->setKey(ScaleKey::fromName("C"), -2);
            QCoreApplication::processEvents();
            while (sequencer->isRenderingKey() || !sequencer->keyTakeoverFrame()) {
                if (!sequencer->isRenderingKey() && !sequencer->keyTakeoverFrame())
                    return;
                if (!QTest::qWaitFor([&] { return !sequencer->isRenderingKey(); }, testing::renderWaitMs))
                    return;
                player.renderUntil(player.seconds() + 0.02);
            }
            keyQueuedFrom = sequencer->keyQueuedFromBlock();
            change = changeTempoAt5s(player, 120, 100);
            if (!change)
                return;
            // Into the block after both have taken over.
            const int after = std::max(change->block, keyQueuedFrom) + 1;
            player.renderUntil(double(change->at) / kSampleRate
                               + (16.0 * after - change->beatAtChange) * 60.0 / double(change->bpm) + 2.0);
        });
        QVERIFY2(keyQueuedFrom >= 0, "the loops in the new key are queued");
        QVERIFY2(change, "the loops at the new tempo are queued");
        QVERIFY2(change->block >= keyQueuedFrom, qPrintable(QStringLiteral("the tempo's loops from block %1, the key's "
                                                                           "from %2")
                                                                .arg(change->block)
                                                                .arg(keyQueuedFrom)));
        const double beat = 60.0 / double(change->bpm) * kSampleRate;
        const int64_t at = change->at - kAnchor, handOver = change->handOver - kAnchor;
        for (int k = int(std::ceil(change->beatAtChange));; ++k) {
            const int64_t grid = at + std::llround((k - change->beatAtChange) * beat);
            if (grid + 1000 >= played->frameLength())
                break;
            if (grid < handOver)
                continue;
            const double ms = onsetMs(*played, grid);
            QVERIFY2(std::abs(ms) <= 2.0, qPrintable(QStringLiteral("beat %1, %2 s from the hand-over: %3 ms")
                                                         .arg(k)
                                                         .arg(double(grid - handOver) / kSampleRate, 0, 'f', 2)
                                                         .arg(ms, 0, 'f', 2)));
        }
    }

    void loopsJoinWithoutAClick_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("bpm");
        QTest::addColumn<qint64>("sourceBpm");
        QTest::addColumn<QString>("sampleKey"); // the song is in C
        QTest::addColumn<bool>("playback");
        struct Row {
            const char *kind;
            qint64 bpm, sourceBpm;
            const char *sampleKey;
        };
        for (const Row &row :
             {Row{"plain", 240, 240, ""}, Row{"shifted", 240, 240, "A"}, Row{"shifted +2", 240, 240, "Bb"},
              Row{"shifted -5", 240, 240, "F"}, Row{"stretched", 240, 200, ""},
              Row{"stretched 140 to 120", 120, 140, ""}, Row{"reverb and high cut", 240, 240, ""}})
            for (bool playback : {true, false})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(row.kind, playback ? "playback" : "export")))
                    << QString(row.kind) << row.bpm << row.sourceBpm << QString(row.sampleKey) << playback;
    }
    // A held tone that loops seamlessly stays seamless at every block join: no step near a join is
    // larger than three times the largest step away from the joins, and the tone does not dip there
    // (its 1 ms envelope within 20 ms of a join stays at 0.8 of its level or above).
    void loopsJoinWithoutAClick()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, bpm);
        QFETCH(qint64, sourceBpm);
        QFETCH(QString, sampleKey);
        QFETCH(bool, playback);
        Song song;
        const QString path = song.add("tone", *toneLoop(220, double(sourceBpm)));
        V3Track t = trackOf(
            "m", V3Stem::melody,
            sampleOf("m", path, sourceBpm, sampleKey.isEmpty() ? std::nullopt : std::optional<QString>(sampleKey)));
        if (kind.startsWith("reverb"))
            t.effects = QList<V3TrackEffect>{V3TrackEffect::make("reverb", 0.5), V3TrackEffect::make("high_cut", 0.3)};
        song.project = projectOf(bpm, {t}, {{"m", blocks({Strength::low, Strength::low, Strength::low})}});
        const int64_t block = int64_t(960.0 / double(bpm) * kSampleRate), near = 882;
        const auto audio = playback ? song.played(3 * double(block) / kSampleRate + 0.1) : song.exported(m_files);
        QVERIFY(audio);
        double away = 0, atJoins = 0;
        for (int b = 0; b < 3; ++b) {
            const int64_t start = b * block;
            away = std::max(away, largestStep(*audio, start + near + 4410, start + block - near));
            if (b > 0)
                atJoins = std::max(atJoins, largestStep(*audio, start - near, start + near));
        }
        QVERIFY(away > 0.001);
        QVERIFY2(atJoins <= 3 * away, qPrintable(QStringLiteral("step %1 at joins, %2 away").arg(atJoins).arg(away)));
        for (int b = 1; b < 3; ++b) {
            const int64_t join = b * block;
            std::vector<double> before = envelope(*audio, join - 22050, join - 4410);
            std::nth_element(before.begin(), before.begin() + before.size() / 2, before.end());
            const double level = before[before.size() / 2];
            const std::vector<double> around = envelope(*audio, join - near, join + near);
            const auto lowest = std::min_element(around.begin(), around.end());
            QVERIFY2(*lowest >= 0.8 * level,
                     qPrintable(QStringLiteral("join %1: the envelope falls to %2 of the level %3 ms from it")
                                    .arg(b)
                                    .arg(*lowest / level, 0, 'f', 3)
                                    .arg(double(lowest - around.begin() - near) / 44.1, 0, 'f', 1)));
        }
    }

    void blocksAndOutrosSoundFromTheirBoundary_data()
    {
        QTest::addColumn<QString>("effects");
        QTest::newRow("dry") << QString();
        QTest::newRow("reverb + high cut") << "reverb + high cut";
        QTest::newRow("high cut + delay") << "high cut + delay";
    }
    // A click 50 ms before a block's end is heard before the next (muted) block takes over, and so
    // in the song's last block; an outro's first frames sound where its boundary is, in playback
    // and in the export. Through a track's effects, the outro's first 200 ms sound as exported.
    void blocksAndOutrosSoundFromTheirBoundary()
    {
        QFETCH(QString, effects);
        constexpr qint64 bpm = 480; // a block is 2 s
        constexpr int64_t block = 88200, late = block - 2205;
        Song song;
        const QString early = song.add("late_click", *clickLoop(bpm, late, false));
        const QString outro =
            effects.isEmpty() ? song.add("outro", *clickLoop(bpm, 0, false)) : song.add("outro", *toneLoop(330, bpm));
        V3Track m = trackOf("m", V3Stem::melody, sampleOf("m", early, bpm));
        V3Sample bassSample = sampleOf("b", early, bpm);
        bassSample.outroPath = outro;
        V3Track b = trackOf("b", V3Stem::bass, bassSample);
        if (effects == "reverb + high cut")
            b.effects = QList<V3TrackEffect>{V3TrackEffect::make("reverb", 0.5), V3TrackEffect::make("high_cut", 0.3)};
        else if (effects == "high cut + delay")
            b.effects = QList<V3TrackEffect>{V3TrackEffect::make("high_cut", 0.3), V3TrackEffect::make("delay", 0.5)};
        // m: a block, a muted block, a block (the song's last); b: a block, then muted to the song's
        // end, where its outro follows.
        song.project = projectOf(bpm, {m, b},
                                 {{"m", blocks({Strength::low, Strength::mute, Strength::low})},
                                  {"b", blocks({Strength::low, Strength::mute, Strength::mute})}});
        song.project.trackData.tracks[0].outroEnabled = false;
        const auto played = song.played(6.6);
        const auto exported = song.exported(m_files);
        QVERIFY(exported);
        if (!effects.isEmpty()) {
            const double playback = AudioTest::rms(*played, 0, 3 * block, 3 * block + 8820);
            const double exportLevel = AudioTest::rms(*exported, 0, 3 * block, 3 * block + 8820);
            const double decibels = 20 * std::log10(playback / exportLevel);
            QVERIFY2(exportLevel > 0.01 && std::abs(decibels) <= 0.5,
                     qPrintable(QStringLiteral("outro %1 in playback, %2 in the export (%3 dB)")
                                    .arg(playback, 0, 'f', 3)
                                    .arg(exportLevel, 0, 'f', 3)
                                    .arg(decibels, 0, 'f', 2)));
            return;
        }
        for (const auto &[name, audio] : {std::pair{"playback", played}, std::pair{"export", exported}}) {
            struct Expect {
                int64_t at;
                const char *what;
            };
            for (const Expect &e :
                 {Expect{late, "click before block 1"}, Expect{2 * block + late, "click in the last block"},
                  Expect{3 * block, "outro start"}}) {
                const double ms = onsetMs(*audio, e.at);
                QVERIFY2(std::abs(ms) <= 1.0,
                         qPrintable(QStringLiteral("%1, %2: %3 ms").arg(name, e.what).arg(ms, 0, 'f', 2)));
                QVERIFY2(AudioTest::peak(*audio, e.at, e.at + 200) > 0.3, e.what);
            }
            QVERIFY(AudioTest::peak(*audio, 3 * block - 2000, 3 * block - 10) < 0.01);
            // The muted block's own click 50 ms before its end stays silent.
            QVERIFY(AudioTest::peak(*audio, block + late - 100, block + late + 200) < 0.01);
        }
    }

    void closeNotesKeepTheirPlaceAndLevel_data()
    {
        QTest::addColumn<bool>("playback");
        QTest::newRow("playback") << true;
        QTest::newRow("export") << false;
    }
    // A key-shifted loop of short notes, some 50-62 ms after another, in a song whose second block is
    // muted: each note, the first of the block after the muted one included, starts within 2 ms of
    // where it was made and at 0.9 of the usual level or more.
    void closeNotesKeepTheirPlaceAndLevel()
    {
        QFETCH(bool, playback);
        constexpr qint64 bpm = 120;
        constexpr int64_t block = 352800;
        const auto [loop, starts] = closeNotes(bpm);
        Song song;
        const QString path = song.add("notes", *loop);
        song.project = projectOf(bpm, {trackOf("m", V3Stem::melody, sampleOf("m", path, bpm, QStringLiteral("A")))},
                                 {{"m", blocks({Strength::low, Strength::mute, Strength::low})}});
        song.project.trackData.tracks[0].outroEnabled = false;
        const auto audio = playback ? song.played(24.1) : song.exported(m_files);
        QVERIFY(audio);
        // A note's level: its RMS over its first 30 ms against the loop's, and that against the
        // middle of all notes' (a stretch spreads a short note a little, every note alike).
        auto levelAt = [](const PCMBuffer &b, int64_t at) { return AudioTest::rms(b, 0, at, at + 1323); };
        struct Note {
            int64_t block, start;
            double ms, level;
        };
        std::vector<Note> notes;
        for (int64_t first : {int64_t(0), 2 * block})
            for (int64_t start : starts)
                if (first + start >= 1000) // the song's very start has nothing before it to measure against
                    notes.push_back({first / block, start, onsetMs(*audio, first + start),
                                     levelAt(*audio, first + start) / levelAt(*loop, start)});
        std::vector<double> levels;
        for (const Note &n : notes)
            levels.push_back(n.level);
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        const double usual = levels[levels.size() / 2];
        for (const Note &n : notes)
            QVERIFY2(std::abs(n.ms) <= 2.0 && n.level >= 0.9 * usual,
                     qPrintable(QStringLiteral("block %1, note at %2 ms: %3 ms off, at %4 of the usual level")
                                    .arg(n.block)
                                    .arg(double(n.start) / 44.1, 0, 'f', 1)
                                    .arg(n.ms, 0, 'f', 2)
                                    .arg(n.level / usual, 0, 'f', 2)));
    }

    // The same project through both: each track alone matches sample for sample in level, pitch and
    // timing (within 2 frames, correlation there at least 0.999, level within 0.1 dB), and a held tone shifted
    // three semitones is steady and at its pitch in playback.
    void eachTrackSoundsAsExported_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("shifted") << "shifted";
        QTest::newRow("stretched") << "stretched";
        QTest::newRow("plain") << "plain";
        QTest::newRow("high cut") << "high cut";
    }
    void eachTrackSoundsAsExported()
    {
        QFETCH(QString, kind);
        constexpr qint64 bpm = 240;
        Song song;
        const double sourceBpm = kind == "stretched" ? 200 : bpm;
        const QString path = song.add("tone", *toneLoop(110, sourceBpm));
        V3Track t = trackOf(
            "t", kind == "plain" ? V3Stem::drums : V3Stem::bass,
            sampleOf("t", path, qint64(sourceBpm), kind == "shifted" ? std::optional<QString>("A") : std::nullopt),
            0.8);
        if (kind == "high cut")
            t.effects = QList<V3TrackEffect>{V3TrackEffect::make("high_cut", 0.4)};
        song.project = projectOf(bpm, {t}, {{"t", blocks({Strength::low, Strength::low})}});
        const auto played = song.played(8.1);
        const auto exported = song.exported(m_files);
        QVERIFY(exported);
        const int64_t from = 4410, to = 2 * 176400 - 4410;
        auto compare = [&](int lag) {
            double xy = 0, xx = 0, yy = 0;
            for (int64_t i = from; i < to; ++i) {
                const double x = played->channel(0)[i + lag], y = exported->channel(0)[i];
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
            return std::pair{xy / std::sqrt(xx * yy), 10 * std::log10(xx / yy)};
        };
        int lag = 0;
        for (int l = -64; l <= 64; ++l)
            if (compare(l).first > compare(lag).first)
                lag = l;
        const auto [correlation, decibels] = compare(lag);
        QVERIFY2(std::abs(lag) <= 2 && correlation >= 0.999 && std::abs(decibels) <= 0.1,
                 qPrintable(QStringLiteral("correlation %1, level %2 dB, best lag %3 frames")
                                .arg(correlation, 0, 'f', 5)
                                .arg(decibels, 0, 'f', 3)
                                .arg(lag)));
        const double hz = kind == "shifted" ? 110 * std::pow(2.0, 3.0 / 12.0) : 110;
        const double heard = AudioTest::zeroCrossingFrequency(*played, from, 176400 - 4410);
        QVERIFY2(std::abs(heard / hz - 1) < 0.003, qPrintable(QStringLiteral("%1 Hz, %2 due").arg(heard).arg(hz)));
        if (kind == "shifted") {
            const double s = swing(*played, hz, from, 176400 - 4410);
            QVERIFY2(s < 0.02, qPrintable(QStringLiteral("swing %1").arg(s)));
        }
    }

    void aTranspositionSoundsAlikeEverywhere_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("semitones"); // what the sample in A is shifted by in the moved key
        for (const auto &[offset, semitones] : std::initializer_list<std::pair<int, int>>{
                 {2, 5}, {4, -5}, {5, -4}, {6, -3}, {7, -2}, {-7, -4}, {12, 3}, {-12, 3}})
            QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(offset > 0 ? "+" : "").arg(offset)))
                << offset << semitones;
    }
    // A sample in A in a song in C, the key moved by the editor's stepper: played, exported, and
    // played again after the song is saved and opened, it sounds at one pitch and level.
    void aTranspositionSoundsAlikeEverywhere()
    {
        QFETCH(int, offset);
        QFETCH(int, semitones);
        constexpr qint64 bpm = 240;
        Song song;
        const QString path = song.add("tone", *toneLoop(220, bpm));
        song.project = projectOf(bpm, {trackOf("t", V3Stem::melody, sampleOf("t", path, bpm, QStringLiteral("A")))},
                                 {{"t", blocks({Strength::low, Strength::low})}});
        V3Sample &stored = song.project.trackData.tracks[0].samples[0];
        for (QString *field : {&stored.name, &stored.stemName, &stored.packId, &stored.packName, &stored.chordId,
                               &stored.instrumentId, &stored.instrumentName, &stored.phraseId})
            *field = QStringLiteral("held tone");
        stored.chordProgression->progression = QStringLiteral("A");
        const ScaleKey baseline = song.project.key;
        const ScaleKey moved = KeyStepperHelper::transpose(baseline, offset);

        // As the editor plays it: loaded in its key, then moved.
        const auto played = song.played(3.9, {}, [&](PlaybackTest::OfflinePlayer &player) {
            player.service->setKey(moved, offset);
            const PlayerBundle *bundle = player.service->sequencer()->bundle({"t", 0, Strength::low, false});
            QVERIFY(bundle);
            QTRY_COMPARE_WITH_TIMEOUT(bundle->bufferShift, double(semitones), testing::renderWaitMs);
        });
        // The editor's working copy holds the moved key; that is what is exported and saved.
        song.project.key = moved;
        const auto exported = song.exported(m_files);
        QVERIFY(exported);
        QTemporaryDir storeDir;
        const QString storePath = storeDir.filePath(QStringLiteral("projects.sqlite"));
        LocalStore(storePath).saveProject(song.project);
        LocalStore store(storePath);
        const auto reopened = store.fetchProjectEntity(song.project.id);
        QVERIFY(reopened && reopened->toV3Project());
        song.project = *reopened->toV3Project();
        QCOMPARE(song.project.key, moved);
        const auto replayed = song.played(3.9);

        const int64_t from = 8820, to = 167580;
        const double due = 220 * std::pow(2.0, semitones / 12.0);
        const double playedDb = 20 * std::log10(AudioTest::rms(*played, 0, from, to));
        for (const auto &[name, audio] : {std::pair{"playback", played}, std::pair{"export", exported},
                                          std::pair{"playback after reopening", replayed}}) {
            const double hz = AudioTest::zeroCrossingFrequency(*audio, from, to);
            const double db = 20 * std::log10(AudioTest::rms(*audio, 0, from, to));
            QVERIFY2(std::abs(hz / due - 1) < 0.003 && std::abs(db - playedDb) <= 0.1,
                     qPrintable(QStringLiteral("%1: %2 Hz (%3 due), %4 dB (%5 in playback)")
                                    .arg(name)
                                    .arg(hz, 0, 'f', 2)
                                    .arg(due, 0, 'f', 2)
                                    .arg(db, 0, 'f', 2)
                                    .arg(playedDb, 0, 'f', 2)));
        }
    }

    void aKeyChangeIsHeardAtOnceAndTheRenderedLoopsTakeOver_data()
    {
        QTest::addColumn<qint64>("bpm");
        QTest::addColumn<bool>("whileStopped");
        QTest::addColumn<int>("pull"); // frames per pull: the device's block, which sets the hand-over's margin
        for (qint64 bpm : {60, 120, 210})
            QTest::newRow(qPrintable(QStringLiteral("%1 BPM").arg(bpm))) << bpm << false << 882;
        QTest::newRow("120 BPM, changed while stopped") << qint64(120) << true << 882;
        for (int pull : {512, 4096})
            QTest::newRow(qPrintable(QStringLiteral("120 BPM, %1-frame pulls").arg(pull)))
                << qint64(120) << false << pull;
    }
    // A held tone shifted +3 changes to +1: the new pitch is heard within 0.1 s of the change
    // (through the real-time shift), and the loops rendered in the new key take over at the first
    // sixteenth at least two pulls after they are ready, sample for sample from the first block queued
    // after; neither change dips or clicks, whatever the pull. Changed while stopped, Play starts
    // in the new key.
    void aKeyChangeIsHeardAtOnceAndTheRenderedLoopsTakeOver()
    {
        QFETCH(qint64, bpm);
        QFETCH(bool, whileStopped);
        QFETCH(int, pull);
        const int64_t block = int64_t(16 * 60.0 / double(bpm) * kSampleRate);
        HeldTone tone(bpm);
        Song &song = tone.song;
        const QString &path = tone.path;
        PlaybackTest::OfflinePlayer &player = tone.player;
        player.step = pull;
        auto *sequencer = player.service->sequencer();
        int64_t changeAt = kAnchor;
        if (whileStopped) {
            player.service->setKey(ScaleKey::fromName("C"), -2); // +3 becomes +1
            player.service->play(0);
        } else {
            player.service->play(0);
            player.renderUntil(double(kAnchor) / kSampleRate + 2.0);
            changeAt = player.frames();
            player.service->setKey(ScaleKey::fromName("C"), -2);
        }
        // Render on; where the players stand when the loops in the new key are ready decides the sixteenth.
        bool rendered = false;
        while (!rendered) {
            player.renderUntil(player.seconds() + 0.02);
            if (!sequencer->isRenderingKey())
                rendered = true;
            else if (player.frames() > changeAt + int64_t(kSampleRate)) {
                QTRY_VERIFY_WITH_TIMEOUT(!sequencer->isRenderingKey(), testing::renderWaitMs);
                rendered = true;
            }
        }
        const auto players = sequencer->playersFrame();
        QVERIFY2(players, "the players are playing");
        const int64_t ready = *players;
        const auto takeover = sequencer->keyTakeoverFrame();
        QVERIFY(takeover);
        const double sixteenth = double(block) / 64;
        QCOMPARE(sequencer->keyHandOverMarginFrames(), 2 * int64_t(pull));
        QVERIFY2(isFirstSixteenthAfter(*sequencer, *takeover, ready, block, pull),
                 qPrintable(QStringLiteral("take-over at sixteenth %1, the render ready at sixteenth %2")
                                .arg(double(*takeover) / sixteenth)
                                .arg(double(ready) / sixteenth, 0, 'f', 2)));
        const int64_t handOver = kAnchor + *takeover;
        const int64_t after = kAnchor + int64_t(sequencer->keyQueuedFromBlock()) * block;
        QVERIFY(after > handOver);
        player.renderUntil(double(after) / kSampleRate + 1.1);
        const PCMBuffer &audio = *player.capture;
        // Once the loops have taken over nothing shifts in real time: no chain's stretcher runs, and
        // the chains are pulled one by one again.
        for (const auto &key : sequencer->playerKeys()) {
            const TimePitchNode &stage = *sequencer->bundle(key)->timePitch;
            QVERIFY2(stage.pitchShift() == 0 && !stage.timePitch()->isStretching(), qPrintable(key.description()));
        }
        QVERIFY(!sequencer->mixer()->isParallel());

        const double oldHz = 220 * std::pow(2.0, 3.0 / 12.0), newHz = 220 * std::pow(2.0, 1.0 / 12.0);
        // Heard within 0.1 s, or two pulls where a pull is longer: the shift starts up over a few.
        const int64_t heard = changeAt + std::max<int64_t>(4410, 2 * pull), steadyFrom = after + 4410;
        const double level = AudioTest::toneLevel(audio, newHz, steadyFrom, steadyFrom + 8820);
        QVERIFY(level > 0.1);
        auto at = [&](double hz, int64_t from, int64_t to) {
            return AudioTest::toneLevel(audio, hz, from, to) / level;
        };
        QVERIFY2(at(newHz, heard, heard + 8820) > 0.9,
                 qPrintable(QStringLiteral("the new key 0.1 s after the change at %1 of its level")
                                .arg(at(newHz, heard, heard + 8820))));
        QVERIFY(at(oldHz, heard, heard + 8820) < 0.15);
        if (!whileStopped)
            QVERIFY(at(oldHz, changeAt - 22050, changeAt - 441) > 0.9);
        // The real-time shift holds a pure tone less steadily than a rendered loop.
        QVERIFY2(
            at(newHz, handOver - 22050, handOver - 441) > 0.75,
            qPrintable(QStringLiteral("bridging at %1 of the level").arg(at(newHz, handOver - 22050, handOver - 441))));
        QVERIFY(at(newHz, handOver + 441, handOver + 22050) > 0.9);

        // From the block after the take-over the chain plays the rendered loop itself.
        const auto loop = NormalizedBufferCache::shared().normalized(song.files.value(path).toLocalFile(), double(bpm),
                                                                     double(bpm), 16.0, 1.0);
        double xy = 0, xx = 0, yy = 0;
        for (int64_t i = 0; i < 44100; ++i) {
            const double x = audio.channel(0)[after + i], y = loop->channel(0)[i];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        QVERIFY2(xy / std::sqrt(xx * yy) > 0.9999,
                 qPrintable(QStringLiteral("against the rendered loop: correlation %1, level %2 dB")
                                .arg(xy / std::sqrt(xx * yy), 0, 'f', 5)
                                .arg(10 * std::log10(xx / yy), 0, 'f', 3)));

        // Neither hand-over dips or clicks: the real-time shift taking over from the old key, and
        // the rendered loops taking over from the real-time shift. (The take-over starts the loop
        // afresh, so it may show what a join of the loops shows at their own boundary, no more.)
        const double joinDip = AudioTest::envelopeDip(audio, after - 882, after + 882, steadyFrom, steadyFrom + 8820);
        struct Join {
            int64_t from, to;
            const char *what;
        };
        for (const Join &join : {Join{changeAt + (whileStopped ? 2205 : -882), changeAt + 5292, "key change"},
                                 Join{handOver - 882, handOver + 882, "take-over"}}) {
            const double dip = AudioTest::envelopeDip(audio, join.from, join.to, steadyFrom, steadyFrom + 8820);
            QVERIFY2(dip >= std::min(0.8, joinDip - 0.02),
                     qPrintable(QStringLiteral("%1: envelope down to %2 of the level (%3 at a join)")
                                    .arg(join.what)
                                    .arg(dip, 0, 'f', 3)
                                    .arg(joinDip, 0, 'f', 3)));
            const double away = largestStep(audio, steadyFrom, steadyFrom + 44100);
            const double at = largestStep(audio, join.from, join.to);
            QVERIFY2(at <= 1.5 * away,
                     qPrintable(QStringLiteral("%1: a step of %2, %3 away").arg(join.what).arg(at).arg(away)));
        }
    }

    void aKeyChangeSoonAfterAnotherNeitherClicksNorDips_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("offset"); // the second change's: the tone, shifted +3 and then +1, ends at +3 + offset
        QTest::newRow("again while the real-time shift bridges") << QStringLiteral("bridging") << -3;
        QTest::newRow("back before the render is ready") << QStringLiteral("bridging") << 0;
        QTest::newRow("again while the rendered loops take over") << QStringLiteral("handing over") << -3;
    }
    // A held tone shifted +3 changes to +1, and soon after again: the last pitch is heard within
    // 0.1 s of the second change, neither change dips or clicks, and what the second asks for
    // takes over as the first's would have.
    void aKeyChangeSoonAfterAnotherNeitherClicksNorDips()
    {
        QFETCH(QString, when);
        QFETCH(int, offset);
        constexpr qint64 bpm = 120;
        const int64_t block = int64_t(16 * 60.0 / double(bpm) * kSampleRate);
        HeldTone tone(bpm);
        PlaybackTest::OfflinePlayer &player = tone.player;
        auto *sequencer = player.service->sequencer();
        player.service->play(0);
        player.renderUntil(double(kAnchor) / kSampleRate + 2.0);
        const int64_t first = player.frames();
        player.service->setKey(ScaleKey::fromName("C"), -2); // +3 becomes +1
        // Render on while `condition` holds, waiting for the pool once 3 s are rendered (offline, the
        // render outruns it).
        auto renderWhile = [&](const std::function<bool()> &condition) {
            while (condition()) {
                if (player.frames() > first + 3 * int64_t(kSampleRate))
                    QTRY_VERIFY_WITH_TIMEOUT(!sequencer->isRenderingKey(), testing::renderWaitMs);
                player.renderUntil(player.seconds() + 0.02);
            }
        };
        if (when == "handing over") {
            renderWhile([&] { return !sequencer->keyTakeoverFrame(); });
            player.renderUntil(double(kAnchor + *sequencer->keyTakeoverFrame()) / kSampleRate + 0.1);
        } else {
            player.renderUntil(double(first) / kSampleRate + 0.15);
            QVERIFY2(sequencer->isRenderingKey(), "the loops in the first new key rendered within 0.15 s");
        }
        const int64_t second = player.frames();
        player.service->setKey(ScaleKey::fromName("C"), offset);
        renderWhile([&] { return sequencer->isRenderingKey(); });
        std::optional<int64_t> handOver;
        if (const auto frame = sequencer->keyTakeoverFrame())
            handOver = kAnchor + *frame;
        QCOMPARE(bool(handOver), offset != 0); // back in the loops' key: nothing renders or takes over
        player.renderUntil(double(handOver ? kAnchor + sequencer->keyQueuedFromBlock() * block : second) / kSampleRate
                           + 1.5);
        const PCMBuffer &audio = *player.capture;

        const double lastHz = 220 * std::pow(2.0, (3.0 + offset) / 12.0), firstHz = 220 * std::pow(2.0, 1.0 / 12.0);
        const int64_t end = player.frames() - 4410;
        const double level = AudioTest::toneLevel(audio, lastHz, end - 8820, end);
        QVERIFY(level > 0.1);
        const int64_t heard = second + 4410;
        const double last = AudioTest::toneLevel(audio, lastHz, heard, heard + 8820) / level;
        const double before = AudioTest::toneLevel(audio, firstHz, heard, heard + 8820) / level;
        QVERIFY2(last > 0.9 && before < 0.15,
                 qPrintable(QStringLiteral("0.1 s after the second change: the last key at %1 of its level, the "
                                           "one before at %2")
                                .arg(last, 0, 'f', 3)
                                .arg(before, 0, 'f', 3)));
        struct Join {
            int64_t from, to;
            const char *what;
        };
        std::vector<Join> joins{{first - 882, first + 5292, "first change"},
                                {second - 882, second + 5292, "second change"}};
        if (handOver)
            joins.push_back({*handOver - 882, *handOver + 882, "take-over"});
        const double away = largestStep(audio, end - 44100, end);
        for (const Join &join : joins) {
            const double dip = AudioTest::envelopeDip(audio, join.from, join.to, end - 8820, end);
            const double step = largestStep(audio, join.from, join.to);
            QVERIFY2(dip >= 0.8 && step <= 1.5 * away,
                     qPrintable(QStringLiteral("%1: envelope down to %2 of the level, a step of %3 (%4 away)")
                                    .arg(join.what)
                                    .arg(dip, 0, 'f', 3)
                                    .arg(step)
                                    .arg(away)));
        }
    }

    void eachTrackTakesOverOnceItsLoopIsRendered_data()
    {
        QTest::addColumn<qint64>("bpm");
        QTest::addColumn<bool>("again"); // the key changes again (to +0) while the high track still shifts
        for (qint64 bpm : {120, 210})
            QTest::newRow(qPrintable(QStringLiteral("%1 BPM").arg(bpm))) << bpm << false;
        QTest::newRow("120 BPM, again while the high track shifts") << qint64(120) << true;
    }
    // Two tracks of held tones three octaves apart, both shifted +3, change to +1; the high one's
    // loops render later (held back). The low track's rendered loops take over at the first
    // sixteenth after their render, with no real-time shift left on it, and play sample for sample from the
    // first block queued after, while the high track goes on shifting in real time until its own
    // loops are ready and take over in turn. Neither take-over dips or clicks, in either track.
    // Changed again meanwhile, both tracks shift in real time from what they play (the low track's
    // new loop, the high track's old one) and take over in the last key, each once it is ready.
    void eachTrackTakesOverOnceItsLoopIsRendered()
    {
        QFETCH(qint64, bpm);
        QFETCH(bool, again);
        const int64_t block = int64_t(16 * 60.0 / double(bpm) * kSampleRate), beat = block / 16;
        Song song;
        const QString lowPath = song.add("low", *toneLoop(220, double(bpm))),
                      highPath = song.add("high", *toneLoop(1760, double(bpm), 0.2f));
        QList<V3CompositionEntry> entries;
        for (int b = 0; b < 8; ++b)
            entries.append(blocks({Strength::low}));
        song.project =
            projectOf(bpm,
                      {trackOf("low", V3Stem::melody, sampleOf("low", lowPath, bpm, QStringLiteral("A"))),
                       trackOf("high", V3Stem::melody, sampleOf("high", highPath, bpm, QStringLiteral("A")))},
                      {{"low", entries}, {"high", entries}});
        const QString highFile = song.files.value(highPath).toLocalFile();
        auto held = std::make_shared<HeldRender>();
        held->file = highFile;
        held->semitones = 1.0;
        NormalizedBufferCache::shared().setPassHook(
            [held](const QString &path, double semitones) { held->pass(path, semitones); });
        auto unhold = qScopeGuard([&] {
            held->release();
            NormalizedBufferCache::shared().setPassHook({});
        });

        PlaybackTest::OfflinePlayer player;
        for (auto it = song.files.cbegin(); it != song.files.cend(); ++it)
            player.files.written.insert(it.key(), it.value().toLocalFile());
        player.make();
        player.load(song.project);
        auto *sequencer = player.service->sequencer();
        const PlayerKey low{"low", 0, Strength::low, false}, high{"high", 0, Strength::low, false};
        player.service->play(0);
        player.renderUntil(double(kAnchor) / kSampleRate + 2.0);
        const int64_t changeAt = player.frames();
        player.service->setKey(ScaleKey::fromName("C"), -2); // +3 becomes +1
        // Renders on until each of `keys`' loops is set to take over, waiting for the pool once a
        // second is rendered (offline, the render outruns it); gives where the players stood when each was.
        auto renderUntilReady = [&](const std::vector<PlayerKey> &keys) {
            std::map<QString, int64_t> ready;
            auto notSeen = [&] {
                return std::any_of(keys.begin(), keys.end(), [&](const PlayerKey &k) {
                    return !ready.count(k.trackId) && sequencer->keyTakeoverFrame(k);
                });
            };
            const int64_t from = player.frames();
            while (ready.size() < keys.size()) {
                for (const auto &k : keys)
                    if (!ready.count(k.trackId) && sequencer->keyTakeoverFrame(k))
                        ready[k.trackId] = sequencer->playersFrame().value_or(-1);
                if (ready.size() == keys.size())
                    break;
                if (player.frames() > from + int64_t(kSampleRate)) {
                    if (!QTest::qWaitFor(notSeen, testing::renderWaitMs))
                        break;
                } else {
                    player.renderUntil(player.seconds() + 0.02);
                }
            }
            return ready;
        };

        const auto first = renderUntilReady({low});
        QVERIFY2(first.count("low"), "the low track's loops take over");
        const int64_t lowReady = first.at("low");
        const int64_t lowTakeover = *sequencer->keyTakeoverFrame(low);
        QVERIFY2(isFirstSixteenthAfter(*sequencer, lowTakeover, lowReady, block),
                 qPrintable(QStringLiteral("the low track takes over at beat %1, its render ready at beat %2")
                                .arg(double(lowTakeover) / beat)
                                .arg(double(lowReady) / beat, 0, 'f', 2)));
        QVERIFY(sequencer->isRenderingKey(high) && !sequencer->keyTakeoverFrame(high));
        const int64_t lowQueued = kAnchor + int64_t(sequencer->keyQueuedFromBlock()) * block;
        player.renderUntil(double(lowQueued) / kSampleRate + 1.1);
        // Nothing shifts the low track in real time any more; the high one still shifts.
        QVERIFY(sequencer->isRenderingKey(high));
        for (const auto strength : {Strength::low, Strength::high}) {
            const PlayerBundle *l = sequencer->bundle({"low", 0, strength, false});
            const PlayerBundle *h = sequencer->bundle({"high", 0, strength, false});
            QVERIFY(l && h);
            QVERIFY2(l->bufferShift == l->keyShift && l->timePitch->pitchShift() == 0, "the low track's loops rule");
            QVERIFY(h->bufferShift != h->keyShift && h->timePitch->pitchShift() == -2);
        }
        QVERIFY(!sequencer->bundle(low)->timePitch->timePitch()->isStretching());
        QVERIFY(sequencer->bundle(high)->timePitch->timePitch()->isStretching());
        QVERIFY2(player.service->sequencer()->mixer()->isParallel(), "the high track's shift is pulled beside");

        // The high track's render is let go, or first the key changes again (to +0): then each track
        // takes over in the last key once its loop is ready, the high one's first render dropped.
        std::vector<int64_t> changes{changeAt}, takeovers{kAnchor + lowTakeover};
        double shift = 1.0;
        if (again) {
            changes.push_back(player.frames());
            player.service->setKey(ScaleKey::fromName("C"), -3);
            shift = 0.0;
        }
        held->release();
        const std::vector<PlayerKey> last = again ? std::vector<PlayerKey>{low, high} : std::vector<PlayerKey>{high};
        const auto ready = renderUntilReady(last);
        std::map<QString, int64_t> handOvers{{"low", kAnchor + lowTakeover}};
        for (const PlayerKey &key : last) {
            QVERIFY2(ready.count(key.trackId), qPrintable(key.trackId + " takes over in the last key"));
            QCOMPARE(sequencer->bundle(key)->keyShift, shift);
            const int64_t takeover = *sequencer->keyTakeoverFrame(key);
            QVERIFY2(isFirstSixteenthAfter(*sequencer, takeover, ready.at(key.trackId), block),
                     qPrintable(QStringLiteral("the %1 track takes over at beat %2, its render ready at beat %3")
                                    .arg(key.trackId)
                                    .arg(double(takeover) / beat)
                                    .arg(double(ready.at(key.trackId)) / beat, 0, 'f', 2)));
            handOvers[key.trackId] = kAnchor + takeover;
            takeovers.push_back(kAnchor + takeover);
        }
        const int64_t queued = kAnchor + int64_t(sequencer->keyQueuedFromBlock()) * block;
        player.renderUntil(double(queued) / kSampleRate + 1.1);
        QVERIFY(!sequencer->isRenderingKey() && !sequencer->keyTakeoverFrame());
        QVERIFY2(!player.service->sequencer()->mixer()->isParallel(), "nothing shifts in real time at the end");

        const auto lowBand = band(*player.capture, 600, true), highBand = band(*player.capture, 900, false);
        auto hz = [](double base, double semitones) { return base * std::pow(2.0, semitones / 12.0); };
        const double heardBefore = again ? 1.0 : 3.0; // what both tracks were heard at before the last change
        const int64_t end = player.frames() - 4410, lastChange = changes.back();
        struct Track {
            const char *name;
            const PCMBuffer &audio;
            double oldHz, newHz;
            QString path;
            int64_t handOver, queued;
        };
        for (const Track &t :
             {Track{"low", *lowBand, hz(220, heardBefore), hz(220, shift), lowPath, handOvers["low"],
                    again ? queued : lowQueued},
              Track{"high", *highBand, hz(1760, heardBefore), hz(1760, shift), highPath, handOvers["high"], queued}}) {
            const QString name = QString::fromLatin1(t.name);
            const double level = AudioTest::toneLevel(t.audio, t.newHz, end - 8820, end);
            QVERIFY2(level > 0.05, qPrintable(QStringLiteral("%1 track at %2").arg(name).arg(level)));
            auto at = [&](double hz, int64_t from) {
                return AudioTest::toneLevel(t.audio, hz, from, from + 8820) / level;
            };
            // The new pitch from 0.1 s after the change on, through the real-time shift (which holds a
            // pure tone less steadily) and then the loops.
            struct Window {
                int64_t from;
                double least;
            };
            for (const auto [from, least] :
                 {Window{lastChange + 4410, 0.9}, Window{std::max(t.handOver - 9261, lastChange + 4410), 0.75},
                  Window{t.handOver + 441, 0.9}, Window{t.queued + 4410, 0.9}})
                QVERIFY2(at(t.newHz, from) > least && at(t.oldHz, from) < 0.15,
                         qPrintable(QStringLiteral("%1 track %2 s in: the new key at %3, the old at %4")
                                        .arg(name)
                                        .arg(double(from) / kSampleRate, 0, 'f', 2)
                                        .arg(at(t.newHz, from), 0, 'f', 3)
                                        .arg(at(t.oldHz, from), 0, 'f', 3)));
            // From its first block queued after the take-over, each track plays its rendered loop itself.
            const auto loop = NormalizedBufferCache::shared().normalized(song.files.value(t.path).toLocalFile(),
                                                                         double(bpm), double(bpm), 16.0, shift);
            const auto loopBand = band(*loop, t.name[0] == 'l' ? 600 : 900, t.name[0] == 'l');
            const double c = correlationAt(t.audio, t.queued + 4410, *loopBand, 4410, 22050);
            QVERIFY2(
                c > 0.999,
                qPrintable(
                    QStringLiteral("%1 track against its rendered loop: correlation %2").arg(name).arg(c, 0, 'f', 5)));
            // No dip or click where the key changes again or either track takes over, in either track
            // (the first change's splice is the single track's test).
            const double away = largestStep(t.audio, end - 44100, end);
            std::vector<std::pair<int64_t, int64_t>> joins;
            for (size_t c = 1; c < changes.size(); ++c)
                joins.emplace_back(changes[c] - 882, changes[c] + 5292);
            for (const int64_t handOver : takeovers)
                joins.emplace_back(handOver - 882, handOver + 882);
            for (const auto &[from, to] : joins) {
                const double dip = AudioTest::envelopeDip(t.audio, from, to, end - 8820, end);
                const double step = largestStep(t.audio, from, to);
                QVERIFY2(dip >= 0.8 && step <= 1.5 * away,
                         qPrintable(QStringLiteral("%1 track at %2 s: envelope down to %3 of the level, a step of %4 "
                                                   "(%5 away)")
                                        .arg(name)
                                        .arg(double(from + 882) / kSampleRate, 0, 'f', 2)
                                        .arg(dip, 0, 'f', 3)
                                        .arg(step)
                                        .arg(away)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(PlaybackMatchesExportTest)
#include "tst_PlaybackMatchesExport.moc"

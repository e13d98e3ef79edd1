// First: the engine layer's step sequencer has a member named like Qt's emit keyword.
#include "AudioSequencer/AudioSequencer.h"

#include "../AudioPlayerServiceLive/PlaybackTestSupport.h"

#include "AudioGraph/CompletionDispatcher.h"
#include "tests/support/Waits.h"

#include <QCoreApplication>
#include <QtTest>

using namespace PlaybackTest;

Q_DECLARE_METATYPE(SequencerError)

namespace {

constexpr double kBpm = 480; // a 16-beat pass is 2 s
constexpr int64_t kPassFrames = 88200;

// The preview sequencer on an offline engine, pulled in 10 ms steps; between them the note-ons of the
// step are delivered and the event loop runs.
struct OfflineSequencer {
    static constexpr int kStep = 441;
    std::shared_ptr<RenderClock> clock = std::make_shared<RenderClock>();
    std::unique_ptr<AudioSequencer> sequencer;
    std::shared_ptr<PCMBuffer> capture = std::make_shared<PCMBuffer>(2, int64_t(kSampleRate * 20));
    QTemporaryDir dir;

    // realTime: the null device pulls at real-time pace on the monotonic clock instead.
    explicit OfflineSequencer(bool realTime = false)
    {
        AudioSequencer::Options options;
        options.engine.device = DeviceKind::Null;
        if (!realTime)
            options.engine.clock = clock;
        options.manualRendering = !realTime;
        sequencer = std::make_unique<AudioSequencer>(kBpm, ScaleKey::fromName("C"), options);
    }

    QUrl file(const QString &name, const PCMBuffer &audio)
    {
        return QUrl::fromLocalFile(writeWav(dir.filePath(name), audio));
    }

    void pull() { pullInto(sequencer->engine(), kStep, chunk, *capture, *clock); }

    void renderUntil(double seconds)
    {
        while (double(capture->frameLength()) / kSampleRate < seconds) {
            pull();
            // Note-ons travel through the completion thread: deliver what this pull fired before
            // the next pull, however busy the machine (as a live engine's lead would allow).
            CompletionDispatcher::shared().flush();
            QCoreApplication::processEvents();
        }
    }

    // Pulls with no event loop between them, as when the thread that handles note-ons is busy.
    void renderBusy(int steps)
    {
        for (int i = 0; i < steps; ++i)
            pull();
    }

private:
    PCMBuffer chunk{2, kMaxFrames};
};

// One click of `amplitude` at `frame` in an otherwise silent pass.
std::shared_ptr<PCMBuffer> click(int64_t frame, float amplitude)
{
    auto b = std::make_shared<PCMBuffer>(2, kPassFrames);
    b->channel(0)[frame] = b->channel(1)[frame] = amplitude;
    b->setFrameLength(kPassFrames);
    return b;
}

// A held tone's pitch against the target, in cents, and how far its level swings (max - min over
// the mean of its RMS over windows of six periods), over [from, to) of the output.
struct Held {
    double cents = 0;
    double swing = 0;
};
Held heldTone(const PCMBuffer &out, double targetHz, int64_t from, int64_t to)
{
    const double hz = AudioTest::zeroCrossingFrequency(out, from, to);
    const auto window = int64_t(std::llround(6.0 * kSampleRate / targetHz));
    std::vector<double> levels;
    for (int64_t at = from; at + window <= to; at += window / 2)
        levels.push_back(AudioTest::rms(out, 0, at, at + window));
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    double mean = 0;
    for (double level : levels)
        mean += level;
    mean /= double(levels.size());
    return {hz > 0 ? 1200.0 * std::log2(hz / targetHz) : 1e9, mean > 0 ? (*high - *low) / mean : 1e9};
}

std::vector<int64_t> clicksAbove(const PCMBuffer &b, float threshold)
{
    std::vector<int64_t> frames;
    for (int64_t f = 0; f < b.frameLength(); ++f)
        if (std::abs(b.channel(0)[f]) > threshold)
            frames.push_back(f);
    return frames;
}

} // namespace

class TestAudioSequencer : public QObject {
    Q_OBJECT

private slots:
    void errorTexts_data()
    {
        QTest::addColumn<SequencerError>("error");
        QTest::addColumn<QString>("description");
        QTest::newRow("engine bare") << SequencerError::engineStartFailed(std::nullopt)
                                     << "Failed to start audio engine";
        QTest::newRow("engine with cause")
            << SequencerError::engineStartFailed(QString("no device")) << "Failed to start audio engine: no device";
        QTest::newRow("file with path") << SequencerError::audioFileNotFound(QString("/x/a.wav"))
                                        << "Audio file not found at path: /x/a.wav";
        QTest::newRow("file bare") << SequencerError::audioFileNotFound(std::nullopt) << "Audio file not found";
        QTest::newRow("index 8") << SequencerError::invalidTrackIndex(8)
                                 << "Invalid track index: 8. Must be between 0 and 7.";
        QTest::newRow("index -1") << SequencerError::invalidTrackIndex(-1)
                                  << "Invalid track index: -1. Must be between 0 and 7.";
        QTest::newRow("format") << SequencerError::unsupportedAudioFormat(QString("ogg"))
                                << "Unsupported audio format: ogg";
        QTest::newRow("buffer") << SequencerError::bufferAllocationFailed()
                                << "Failed to allocate audio buffer. Device may be low on memory.";
    }

    void errorTexts()
    {
        QFETCH(SequencerError, error);
        QFETCH(QString, description);
        QCOMPARE(error.errorDescription(), description);
        QCOMPARE(QString::fromUtf8(error.what()), description);
        QVERIFY(!error.recoverySuggestion().isEmpty());
    }

    void slotOperationsAndTheirErrors()
    {
        OfflineSequencer s;
        auto &seq = *s.sequencer;
        QCOMPARE(QCoro::waitFor(seq.firstFreeSlotIndex()), std::optional<int>(0));
        QCOMPARE(QCoro::waitFor(seq.currentPlaybackTime()), 0.0);
        QVERIFY(!QCoro::waitFor(seq.isSequencerRunning()));
        const QUrl url = s.file("a.wav", *AudioTest::sine(440, 2.0, 0.3f));
        auto expectIndexError = [&](QCoro::Task<> task, int index) {
            auto attempt = [](QCoro::Task<> t) -> QCoro::Task<std::optional<int>> {
                try {
                    co_await std::move(t);
                } catch (const SequencerError &e) {
                    co_return e.kind() == SequencerError::Kind::invalidTrackIndex ? std::optional<int>(e.index())
                                                                                  : std::nullopt;
                }
                co_return std::nullopt;
            };
            QCOMPARE(QCoro::waitFor(attempt(std::move(task))), std::optional<int>(index));
        };
        expectIndexError(seq.addTrack(url, 8, std::nullopt, V3Stem::melody, kBpm), 8);
        expectIndexError(seq.addTrack(url, -1, std::nullopt, V3Stem::melody, kBpm), -1);
        expectIndexError(seq.setTrackVolume(9, 0.5), 9);
        QCOMPARE(QCoro::waitFor(seq.firstFreeSlotIndex()), std::optional<int>(0));

        for (int i = 0; i < 4; ++i)
            QCoro::waitFor(seq.addTrack(url, i, std::nullopt, V3Stem::melody, kBpm));
        QCoro::waitFor(seq.removeTrack(2));
        QCOMPARE(QCoro::waitFor(seq.firstFreeSlotIndex()), std::optional<int>(2));
        QVERIFY(seq.trackSlots()[2].isMuted);
        QCOMPARE(QCoro::waitFor(seq.loadTrackIntoFreeSlot(V3Track{}, url, std::nullopt, V3Stem::bass, 2, kBpm)), 4);

        QCoro::waitFor(seq.setTrackVolume(1, 1.7));
        QCOMPARE(seq.trackSlots()[1].volume, 1.0);
        QCoro::waitFor(seq.setTrackVolume(1, 0.0));
        QCOMPARE(seq.player(1)->volume(), 0.0f);
        QCoro::waitFor(seq.addTrack(url, 1, std::nullopt, V3Stem::melody, kBpm)); // volume 0 comes back as 1
        QCOMPARE(seq.trackSlots()[1].volume, 1.0);
        QCoro::waitFor(seq.setTrackEffects(9, EffectSelectionType::reverb, 0.5)); // ignored
        QCoro::waitFor(seq.setTrackEffects(0, EffectSelectionType::reverb, 1.5));
        QCOMPARE(seq.effectNode(0)->reverbDryWet(), 1.0);

        for (int i : {2, 5, 6, 7})
            QCoro::waitFor(seq.addTrack(url, i, std::nullopt, V3Stem::melody, kBpm));
        expectIndexError(
            [&]() -> QCoro::Task<> {
                co_await seq.loadTrackIntoFreeSlot(V3Track{}, url, std::nullopt, V3Stem::melody, std::nullopt, kBpm);
            }(),
            -1);

        QCoro::waitFor(seq.cleanup());
        expectIndexError(seq.addTrack(url, 0, std::nullopt, V3Stem::melody, kBpm), 0);
    }

    void keyShiftAndTempo()
    {
        OfflineSequencer s;
        auto &seq = *s.sequencer;
        QCOMPARE(seq.keyShift(ScaleKey::fromName("G"), V3Stem::melody), 5.0);
        QCOMPARE(seq.keyShift(ScaleKey::fromName("F"), V3Stem::melody), -5.0);
        QCOMPARE(seq.keyShift(ScaleKey::fromName("Am"), V3Stem::chords), 3.0);
        QCOMPARE(seq.keyShift(ScaleKey::fromName("G"), V3Stem::drums), 0.0);
        QCOMPARE(seq.keyShift(std::nullopt, V3Stem::melody), 0.0);
        QCoro::waitFor(seq.setKeySemitoneOffset(2.5));
        QCOMPARE(seq.projectKeySemitoneOffset(), 3);
        QCoro::waitFor(seq.setKeySemitoneOffset(-2.5));
        QCOMPARE(seq.projectKeySemitoneOffset(), -3);
        // The offset moves the key heard; the shift stays the nearest way there, as the export's.
        QCoro::waitFor(seq.setKeySemitoneOffset(2));
        QCOMPARE(seq.keyShift(ScaleKey::fromName("G"), V3Stem::melody), -5.0);
        QCOMPARE(seq.keyShift(ScaleKey::fromName("F"), V3Stem::melody), -3.0);
        QCoro::waitFor(seq.setKeySemitoneOffset(-12));
        QCOMPARE(seq.keyShift(ScaleKey::fromName("G"), V3Stem::melody), 5.0);
        QCoro::waitFor(seq.setKeySemitoneOffset(2));
        QCoro::waitFor(seq.setKeySemitoneOffset(std::nan(""))); // kept
        QCOMPARE(seq.projectKeySemitoneOffset(), 2);

        QCoro::waitFor(seq.setProjectBPM(0));
        QCOMPARE(seq.masterTimePitch().timePitch()->rate(), 1.0f);
        QCoro::waitFor(seq.setProjectBPM(360));
        QCOMPARE(seq.masterTimePitch().timePitch()->rate(), 0.75f);
        QCOMPARE(seq.effectNode(3)->bpm(), 360.0);
        QCOMPARE(seq.stepSequencer().tempo(), kBpm); // the loop runs in normalised time
    }

    void eightSlotsLoopInStep_data()
    {
        QTest::addColumn<int>("busySteps"); // pulls before the first pass's note-ons are handled
        QTest::newRow("note-ons in time") << 0;
        // 50 ms late: the slots join that pass from the next sixteenth, where it has got to.
        QTest::newRow("note-ons late") << 5;
    }

    void eightSlotsLoopInStep()
    {
        QFETCH(int, busySteps);
        OfflineSequencer s;
        auto &seq = *s.sequencer;
        for (int i = 0; i < 8; ++i)
            QCoro::waitFor(seq.addTrack(s.file(QString("c%1.wav").arg(i), *click(1000 * (i + 1), 0.3f)), i,
                                        std::nullopt, V3Stem::melody, kBpm));
        QCoro::waitFor(seq.startPlayback());
        s.renderBusy(busySteps);
        s.renderUntil(6.5); // four passes begin
        // Every pass on the loop's own timeline, behind its beat 0 by the 15 ms lead in whole frames.
        const int64_t lead = 662;
        const double reached = double(busySteps * OfflineSequencer::kStep) / kPassFrames * 16.0;
        const int64_t join = std::llround(std::ceil(reached * 16.0) / 16.0 / 16.0 * kPassFrames);
        std::vector<int64_t> expected;
        for (int pass = 0; pass < 4; ++pass)
            for (int i = 0; i < 8; ++i)
                if (pass > 0 || 1000 * (i + 1) >= join)
                    expected.push_back(pass * kPassFrames + 1000 * (i + 1) + lead);
        const auto clicks = clicksAbove(*s.capture, 0.1f);
        QCOMPARE(clicks.size(), expected.size());
        for (size_t k = 0; k < clicks.size(); ++k)
            QCOMPARE(clicks[k], expected[k]);
    }

    void aStemAddedMidLoopJoinsOnTheNextSixteenth()
    {
        OfflineSequencer s;
        auto &seq = *s.sequencer;
        const auto noise = AudioTest::noise(2.0, 0.2f, 3);
        const QUrl url = s.file("n.wav", *noise);
        QCoro::waitFor(seq.addTrack(url, 0, std::nullopt, V3Stem::melody, kBpm));
        QCoro::waitFor(seq.startPlayback());
        s.renderUntil(2.53); // into the second pass
        const double pos = seq.stepSequencer().currentPosition();
        const double joinBeat = std::ceil(pos * 16.0) / 16.0;
        QCoro::waitFor(seq.addTrack(url, 1, std::nullopt, V3Stem::melody, kBpm));
        s.renderUntil(4.2);

        // Pass 1 against pass 0 (slot 0 alone): identical until the join, then twice the signal.
        const auto &out = *s.capture;
        const auto onsets = clicksAbove(out, 0.0f);
        const int64_t pass0 = onsets.front();
        const int64_t pass1 = pass0 + kPassFrames;
        int64_t firstDifference = -1;
        for (int64_t f = 0; f < kPassFrames && firstDifference < 0; ++f)
            if (std::abs(out.channel(0)[pass1 + f] - out.channel(0)[pass0 + f]) > 1e-5f)
                firstDifference = f;
        const int64_t expected = std::llround(joinBeat / 16.0 * double(kPassFrames));
        QCOMPARE(firstDifference, expected);
        for (int64_t f = expected; f < expected + 2000; ++f)
            QVERIFY(std::abs(out.channel(0)[pass1 + f] - 2.0f * out.channel(0)[pass0 + f]) < 1e-3f);
        // From the next pass on the joined slot plays whole, still in step.
        const int64_t pass2 = pass1 + kPassFrames;
        for (int64_t f = 0; f < 2000; ++f)
            QVERIFY(std::abs(out.channel(0)[pass2 + f] - 2.0f * out.channel(0)[pass0 + f]) < 1e-3f);
    }

    void aHeldToneKeepsItsPitchAndLevel_data()
    {
        QTest::addColumn<QString>("how");
        // For a key change during the pass in which the loop of the change before takes over: the
        // offset of that change, frames from its pass boundary, and the offset asked for then.
        QTest::addColumn<int>("first");
        QTest::addColumn<qint64>("secondAt");
        QTest::addColumn<int>("second");
        QTest::newRow("added in another key") << "added" << 0 << qint64(0) << 3;
        QTest::newRow("swapped in while playing") << "swapped" << 0 << qint64(0) << 3;
        QTest::newRow("key changed while playing") << "key change" << 0 << qint64(0) << 3;
        QTest::newRow("key changed, then played") << "key change, then play" << 0 << qint64(0) << 3;
        QTest::newRow("key changed twice while playing") << "key change, twice" << 1 << qint64(0) << 3;
        QTest::newRow("key changed as it is added") << "key change while added" << 0 << qint64(0) << 3;
        QTest::newRow("key changed as it is swapped in") << "key change while swapped" << 0 << qint64(0) << 3;
        const QString during = QStringLiteral("key change as its loop takes over");
        QTest::newRow("again just before the take-over") << during << 1 << qint64(-2205) << 3;
        QTest::newRow("again at the take-over") << during << 1 << qint64(0) << 3;
        QTest::newRow("again just after the take-over") << during << 1 << qint64(2205) << 3;
        QTest::newRow("again mid-pass") << during << 1 << qint64(kPassFrames / 2) << 3;
        QTest::newRow("again as the pass ends") << during << 1 << qint64(kPassFrames - 2205) << 3;
        QTest::newRow("again just after the pass") << during << 1 << qint64(kPassFrames + 2205) << 3;
        QTest::newRow("back to the first key mid-pass") << during << 3 << qint64(kPassFrames / 2) << 0;
        QTest::newRow("back to the first key as the pass ends") << during << 3 << qint64(kPassFrames - 2205) << 0;
    }

    // A 110 Hz tone in A plays +3 in a song in C (or one in C after the key moved by +3): the loop
    // rendered in its key holds 130.8 Hz within a few cents at an even level, as the export does.
    // A key change is heard at once through the real-time shift, and the rendered loop takes over
    // at the first pass boundary after it is ready; neither change nor take-over leaves a gap, a
    // dip or a click, a second change during the take-over included, and the last key wins.
    void aHeldToneKeepsItsPitchAndLevel()
    {
        QFETCH(QString, how);
        QFETCH(int, first);
        QFETCH(qint64, secondAt);
        QFETCH(int, second);
        OfflineSequencer s;
        auto &seq = *s.sequencer;
        const auto hzAt = [](int offset) { return 110 * std::pow(2.0, offset / 12.0); };
        const double targetHz = hzAt(second);
        const QUrl tone = s.file("tone.wav", *AudioTest::sine(110, 2.0, 0.3f));
        const QUrl other = s.file("other.wav", *AudioTest::sine(220, 2.0, 0.3f));
        const int64_t lead = 662;
        // Rendered in 50 ms steps with a moment for the event loop between them, so the watch of a
        // take-over runs as it does on a device.
        auto render = [&](double seconds) {
            while (double(s.capture->frameLength()) / kSampleRate < seconds) {
                s.renderUntil(std::min(seconds, double(s.capture->frameLength()) / kSampleRate + 0.05));
                QTest::qWait(2);
            }
        };
        auto frames = [&] { return s.capture->frameLength(); };
        int64_t measured = lead + 2 * kPassFrames; // the third pass
        std::vector<int64_t> changes;              // where the key changed while playing
        std::optional<int64_t> firstTakeOver;      // of the change before the last
        std::optional<int64_t> bridged;            // from here the real-time shift bridges the last change
        double previousHz = 110;
        if (how == "added") {
            QCoro::waitFor(seq.addTrack(tone, 0, ScaleKey::fromName("A"), V3Stem::melody, kBpm));
            QCOMPARE(seq.renderedKeyShift(0), 3.0);
            QCoro::waitFor(seq.startPlayback());
        } else if (how == "swapped") {
            QCoro::waitFor(seq.addTrack(other, 0, ScaleKey::fromName("C"), V3Stem::melody, kBpm));
            QCoro::waitFor(seq.startPlayback());
            render(1.0);
            QCoro::waitFor(seq.replaceTrack(tone, 0, ScaleKey::fromName("A"), V3Stem::melody, kBpm));
        } else {
            const bool playing = how != "key change, then play";
            const bool whileSwapped = how == "key change while swapped";
            const bool whileAdded = how == "key change while added" || whileSwapped;
            if (!whileAdded || whileSwapped)
                QCoro::waitFor(
                    seq.addTrack(whileSwapped ? other : tone, 0, ScaleKey::fromName("C"), V3Stem::melody, kBpm));
            int64_t changeAt = lead;
            if (playing) {
                QCoro::waitFor(seq.startPlayback());
                render(2.5);
                changeAt = frames();
            }
            if (how == "key change, twice") {
                // The later change supersedes the first while its loop renders.
                QCoro::waitFor(seq.setKeySemitoneOffset(first));
                changes.push_back(changeAt);
                render(double(changeAt) / kSampleRate + 0.05);
                changeAt = frames();
                previousHz = hzAt(first);
            } else if (how != "key change" && how != "key change, then play" && !whileAdded) {
                QCoro::waitFor(seq.setKeySemitoneOffset(first));
                changes.push_back(changeAt);
                render(double(changeAt) / kSampleRate + 0.3);
                QTRY_VERIFY_WITH_TIMEOUT(seq.keyTakeOverFrame(0).has_value(), testing::renderWaitMs);
                firstTakeOver = lead + *seq.keyTakeOverFrame(0);
                render(double(*firstTakeOver + secondAt) / kSampleRate);
                changeAt = frames();
                previousHz = hzAt(first);
            }
            int64_t origin = lead; // the output frame where the slot's player started
            if (whileAdded) {
                // The key changes while the stem's loop renders: it joins (or takes the slot of the
                // stem it swaps) in the new key.
                QSignalSpy triggered(&seq, &AudioSequencer::slotTriggered);
                auto adding = whileSwapped ? seq.replaceTrack(tone, 0, ScaleKey::fromName("C"), V3Stem::melody, kBpm)
                                           : seq.addTrack(tone, 0, ScaleKey::fromName("C"), V3Stem::melody, kBpm);
                QCoro::waitFor(seq.setKeySemitoneOffset(second));
                QCoro::waitFor(std::move(adding));
                QCOMPARE(triggered.size(), 1);
                origin = std::llround(double(triggered.front().at(1).toLongLong()) / kNanosecondsPerFrame);
                changeAt = frames();
            } else {
                QCoro::waitFor(seq.setKeySemitoneOffset(second));
                if (playing)
                    changes.push_back(changeAt);
                else
                    QCoro::waitFor(seq.startPlayback());
            }
            QCoreApplication::processEvents(); // the retune is queued
            render(double(changeAt) / kSampleRate + 0.3);
            bridged = changeAt + 4410;
            // A change in the last moment of the take-over's pass (when the pass after it may
            // have begun with the new loop) is heard as that pass ends.
            if (firstTakeOver && changeAt < *firstTakeOver + kPassFrames
                && changeAt + AudioSequencer::kHandOverMarginFrames >= *firstTakeOver + kPassFrames)
                bridged = *firstTakeOver + kPassFrames + 6615;
            // The offline output waits for each render; the last key's loop takes over at the next
            // pass boundary far enough ahead once it is ready (after the take-over under way ends).
            std::optional<int64_t> takeOver;
            int64_t ready = 0;
            while (seq.isChangingKey()) {
                QTRY_VERIFY_WITH_TIMEOUT(!seq.isRenderingKey(0), testing::renderWaitMs);
                if (const auto at = seq.keyTakeOverFrame(0); at && origin + *at > firstTakeOver.value_or(-1)) {
                    takeOver = origin + *at;
                    ready = frames();
                    break;
                }
                render(double(frames()) / kSampleRate + 0.05);
            }
            if (takeOver) {
                QCOMPARE(*takeOver, lead + ((ready - lead) / kPassFrames + 1) * kPassFrames);
                measured = *takeOver + kPassFrames;
            } else {
                measured = lead + ((frames() - lead) / kPassFrames + 1) * kPassFrames;
            }
            render(double(measured + kPassFrames) / kSampleRate + 0.1);
            QVERIFY(!seq.isChangingKey());
            QCOMPARE(seq.renderedKeyShift(0), double(second));
            QCOMPARE(seq.bridgeShift(0), 0.0);
            if (takeOver) {
                const double dip = AudioTest::envelopeDip(*s.capture, *takeOver - 882, *takeOver + 882, measured + 4410,
                                                          measured + 48510);
                QVERIFY2(dip >= 0.8, qPrintable(QStringLiteral("the take-over dips to %1 of the level").arg(dip)));
            }
        }
        render(double(measured + kPassFrames) / kSampleRate + 0.1);
        const PCMBuffer &out = *s.capture;
        // Within the pass, and across the join into the next one.
        const Held held = heldTone(out, targetHz, measured + 4410, measured + kPassFrames - 4410);
        QVERIFY2(std::abs(held.cents) < 3.0, qPrintable(QStringLiteral("%1 cents off").arg(held.cents, 0, 'f', 2)));
        QVERIFY2(held.swing < 0.05, qPrintable(QStringLiteral("the level swings by %1").arg(held.swing, 0, 'f', 3)));
        const double joinDip = AudioTest::envelopeDip(out, measured + kPassFrames - 882, measured + kPassFrames + 882,
                                                      measured + 4410, measured + 48510);
        QVERIFY2(joinDip >= 0.8, qPrintable(QStringLiteral("the join dips to %1 of the level").arg(joinDip)));
        if (!bridged)
            return;
        // The last key was heard within 0.1 s of its change, through the real-time shift.
        const double level = AudioTest::toneLevel(out, targetHz, measured + 4410, measured + 48510);
        const double heard = AudioTest::toneLevel(out, targetHz, *bridged, *bridged + 8820) / level;
        const double before = AudioTest::toneLevel(out, previousHz, *bridged, *bridged + 8820) / level;
        QVERIFY2(
            heard > 0.75 && before < 0.15,
            qPrintable(QStringLiteral("0.1 s after the change: the new key at %1 of its level, the one before at %2")
                           .arg(heard, 0, 'f', 3)
                           .arg(before, 0, 'f', 3)));
        // Around each change and the first take-over: no silence, no dip in the 1 ms envelope, no
        // step beyond the held tone's own.
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (int64_t at : changes)
            spans.emplace_back(at - 882, at + 8820);
        if (firstTakeOver)
            spans.emplace_back(*firstTakeOver - 882, *firstTakeOver + 8820);
        // The held tone's own largest step, at the higher of the two pitches.
        const double away =
            AudioTest::largestStep(out, measured + 4410, measured + 48510) * std::max(1.0, previousHz / targetHz);
        QStringList faults;
        for (const auto &[from, to] : spans) {
            const int64_t silent = AudioTest::longestSilence(out, from, to, 0.01f);
            const double dip = AudioTest::envelopeDip(out, from, to, measured + 4410, measured + 48510);
            const double step = AudioTest::largestStep(out, from, to);
            if (silent >= 44 || dip < 0.8 || step > 1.5 * away)
                faults << QStringLiteral("from %1: silent for %2 frames, the envelope down to %3 of the level, a "
                                         "step of %4 (%5 in the held tone)")
                              .arg(from)
                              .arg(silent)
                              .arg(dip, 0, 'f', 3)
                              .arg(step, 0, 'f', 4)
                              .arg(away, 0, 'f', 4);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }

    void idleSequencerLeavesItsDeviceIdle_data() { addRestRows(); }

    void idleSequencerLeavesItsDeviceIdle()
    {
        QFETCH(QString, rest);
        OfflineSequencer s(true);
        auto &seq = *s.sequencer;
        const Engine &engine = seq.engine();
        QCoro::waitFor(
            seq.addTrack(s.file("a.wav", *AudioTest::sine(440, 2.0, 0.3f)), 0, std::nullopt, V3Stem::melody, kBpm));
        if (!rest.isEmpty()) {
            QCoro::waitFor(seq.startPlayback());
            const int64_t start = engine.sampleTime();
            QTRY_VERIFY(engine.sampleTime() > start + 44100 / 2);
            QCoro::waitFor(rest == "pause" ? seq.pause() : seq.stop());
        }
        // At rest the render loop does not run; the loop starts again from its top on the next start.
        QVERIFY(engine.isRunning());
        QTRY_VERIFY(engine.isDeviceSuspended()); // at once, or once the output is quiet
        const int64_t at = engine.sampleTime();
        QVERIFY(referenceDeviceRendered(44100 / 2));
        QCOMPARE(engine.sampleTime(), at);
        QCoro::waitFor(seq.startPlayback());
        QTRY_VERIFY(seq.player(0)->isPlaying());
        QTRY_VERIFY(engine.sampleTime() > at + 44100 / 2);
    }

    void transport()
    {
        OfflineSequencer s;
        auto &seq = *s.sequencer;
        QCoro::waitFor(
            seq.addTrack(s.file("a.wav", *AudioTest::sine(440, 2.0, 0.3f)), 0, std::nullopt, V3Stem::melody, kBpm));
        QCoro::waitFor(seq.pause()); // stopped: nothing
        QCoro::waitFor(seq.startPlayback());
        QCoro::waitFor(seq.startPlayback());
        s.renderUntil(0.5);
        QVERIFY(std::abs(QCoro::waitFor(seq.currentPlaybackTime()) - 0.5) < 0.02);
        QCoro::waitFor(seq.setProjectBPM(240));
        QVERIFY(std::abs(QCoro::waitFor(seq.currentPlaybackTime()) - 1.0) < 0.04); // the same beat reads later
        QCoro::waitFor(seq.pause());
        QVERIFY(!QCoro::waitFor(seq.isSequencerRunning()));
        QVERIFY(!seq.player(0)->isPlaying());
        QVERIFY(seq.isEngineStarted());
        QCoro::waitFor(seq.cleanup());
        QVERIFY(!seq.isEngineStarted());
        QVERIFY(!seq.engine().isRunning());
    }
};

QTEST_GUILESS_MAIN(TestAudioSequencer)
#include "tst_AudioSequencer.moc"

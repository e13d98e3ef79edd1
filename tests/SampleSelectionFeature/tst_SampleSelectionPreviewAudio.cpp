/*
 * Drives sample auditions through loading, playing, failing and stopping, and checks who holds the
 * sequencer. The fixture's audio() swaps file fetching and session listening for local lambdas but
 * still builds a real sequencer, and makeAudio() wraps that in a preview with a sequencer ready to
 * use. Auditions finish asynchronously, so the tests wait with QTRY macros before they read the
 * outcome. The lambdas write what they observe into fixture members, and init() resets the clock,
 * events and notices between tests; the sample folder and the listener count carry over.
 */
#include "SampleSelectionFeature/Audio/SampleSelectionPreviewAudio.h"

#include "AudioGraph/CompletionDispatcher.h"
#include "AudioSequencer/AudioSequencer.h"
#include "tests/support/Notices.h"

#include "../AudioGraph/AudioTestSupport.h"
#include "../AudioPlayerServiceLive/PlaybackTestSupport.h"
#include "tests/support/RunTask.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The preview audio over the real sequencer on the null output, with sample files written to a
// temporary folder; a path the folder lacks fetches nothing.
class TestSampleSelectionPreviewAudio : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<AnalyticsEvent> m_events;
    // Listeners added minus listeners removed. It is not reset between tests, so an exact count
    // holds only while earlier previews have given their listeners back.
    int m_listeners = 0;
    // The interruption callback of the last registered listener, empty once a listener is removed.
    // Calling it while empty would throw std::bad_function_call.
    std::function<void()> m_interrupt;
    // It is read when the sequencer is made, so a test must set it before makeAudio().
    std::shared_ptr<PlaybackTest::RenderClock> m_offline; // set: the sequencer renders offline on it

    SampleSelectionAudio audio()
    {
        SampleSelectionAudio audio;
        audio.fetchProjectFiles = [](V3Project, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            co_return {};
        };
        audio.fetchFiles = [this](QStringList paths, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            QMap<QString, QUrl> found;
            for (const QString &path : paths)
                if (QFile::exists(m_dir.filePath(path)))
                    found.insert(path, QUrl::fromLocalFile(m_dir.filePath(path)));
            // Paths without a file are left out of the map instead of raising an error, so a
            // failed fetch shows up as a missing key.
            co_return found;
        };
        audio.makeSequencer = [this](double bpm, ScaleKey key) -> std::shared_ptr<AudioSequencing> {
            AudioSequencer::Options options;
            options.engine.device = AudioGraph::DeviceKind::Null;
            options.engine.clock = m_offline;
            // One pointer decides both settings: with a clock the test must pull the audio itself,
            // without one the null device runs the engine.
            options.manualRendering = m_offline != nullptr;
            return std::make_shared<AudioSequencer>(bpm, std::move(key), options);
        };
        audio.addSessionListener = [this](AudioSessionListenerCallbacks callbacks) {
            ++m_listeners;
            m_interrupt = callbacks.onInterruptionBegan;
            return AudioSessionListenerToken{QUuid::createUuid()};
        };
        audio.removeSessionListener = [this](AudioSessionListenerToken) {
            --m_listeners;
            m_interrupt = {};
        };
        return audio;
    }

    std::unique_ptr<SampleSelectionPreviewAudio> makeAudio()
    {
        AnalyticsClient analytics;
        analytics.track = [this](const AnalyticsEvent &event) { m_events << event; };
        auto preview = std::make_unique<SampleSelectionPreviewAudio>(audio(), analytics);
        // The last argument is the owner's interruption callback; tests that don't look at
        // interruptions pass one that does nothing.
        preview->makeSequencer(120, ScaleKey::fromName("C"), [] {});
        return preview;
    }

    // Builds a melody sample whose only path is its id plus ".wav". With withFile false nothing is
    // written, so fetchFiles finds no match. The folder outlives each test, so an id meant to be
    // missing must not be written by another test.
    V3Sample sample(const QString &id, bool withFile, double hz = 440, double seconds = 1.0)
    {
        const QString path = id + QStringLiteral(".wav");
        if (withFile)
            AudioTest::writeWav(m_dir.filePath(path), *AudioTest::sine(hz, seconds, 0.3f));
        V3Sample sample;
        sample.id = id;
        sample.stemId = V3Stem::melody;
        sample.paths = {path};
        sample.originalBpm = 120;
        return sample;
    }

private slots:
    void initTestCase() { notices::record(); }

    // Qt Test runs this before each test function, so a clock set by the offline test does not
    // leak into the next one.
    void init()
    {
        m_offline.reset();
        m_events.clear();
        notices::clear();
    }

    // A later audition supersedes an earlier one: the slot counts as holding only the later
    // sample, once it loaded; another audition slot holds none.
    void aLaterAuditionSupersedesAnEarlierOne()
    {
        const auto preview = makeAudio();
        preview->setPreviewSlotIndex(3);
        const V3Sample first = sample(QStringLiteral("first"), true);
        const V3Sample second = sample(QStringLiteral("second"), true);
        preview->setLoadingSampleId(first.id);
        preview->audition(first, 120);
        preview->setLoadingSampleId(second.id);
        preview->audition(second, 120);
        QTRY_VERIFY(!preview->loadingSampleId());
        QTRY_VERIFY(preview->playsInPreviewSlot(3, second.id));
        QVERIFY(!preview->playsInPreviewSlot(3, first.id));
        QVERIFY(preview->isPreviewing(second));
        const QList<AnalyticsEvent> previewed{
            AnalyticsEvent::SamplePreviewed{V3Stem::melody, AnalyticsEvent::Editor::loop}};
        // Both samples share a stem, so the event itself can't tell them apart; it is the count of
        // one that shows the superseded audition reported nothing.
        QCOMPARE(m_events, previewed);
        QVERIFY(preview->files()->contains(second.paths.first()));
        preview->setPreviewSlotIndex(4);
        QVERIFY(!preview->playsInPreviewSlot(4, second.id));
    }

    // A sample in A auditioned in a song in C plays rendered in the song's key: a held 110 Hz tone
    // comes out at 130.8 Hz within a few cents, at an even level.
    void anAuditionInAnotherKeyPlaysInTheSongsKey()
    {
        m_offline = std::make_shared<PlaybackTest::RenderClock>();
        const auto preview = makeAudio();
        // Pulling audio needs engine(), which is reached here through the concrete sequencer type.
        const auto sequencer = std::dynamic_pointer_cast<AudioSequencer>(preview->sequencer());
        QVERIFY(sequencer);
        preview->setPreviewSlotIndex(0);
        V3Sample held = sample(QStringLiteral("held"), true, 110, 8.0); // one 16-beat pass at 120 BPM
        held.chordProgression = V3ChordProgression{};
        held.chordProgression->key = ScaleKey::fromName("A");
        preview->audition(held, 120);
        // Playback starts only after the slot holds the rendered sample; otherwise the capture
        // could begin with silence.
        QTRY_VERIFY_WITH_TIMEOUT(preview->playsInPreviewSlot(0, held.id), 60000); // rendered on a busy machine
        QCoro::waitFor(sequencer->startPlayback());
        auto capture = std::make_shared<AudioGraph::PCMBuffer>(2, int64_t(4 * AudioGraph::kSampleRate));
        AudioGraph::PCMBuffer chunk(2, AudioGraph::kMaxFrames);
        // Nothing plays by itself offline, so this loop moves time on: pull 441 frames, deliver
        // completions, then run the Qt events they may have queued. The capture has room for 4 s,
        // which leaves space for the last pull to pass 3.5 s.
        while (capture->frameLength() < int64_t(3.5 * AudioGraph::kSampleRate)) {
            PlaybackTest::pullInto(sequencer->engine(), 441, chunk, *capture, *m_offline);
            AudioGraph::CompletionDispatcher::shared().flush();
            QCoreApplication::processEvents();
        }
        const int64_t from = int64_t(0.5 * AudioGraph::kSampleRate), to = int64_t(3.5 * AudioGraph::kSampleRate);
        const double hz = AudioTest::zeroCrossingFrequency(*capture, from, to);
        // From A up to C is three semitones, so the target is 110 * 2^(3/12) = 130.81 Hz. An
        // unshifted 110 Hz tone would read -300 cents; the limit of 3 cents is about 0.23 Hz here.
        const double cents = 1200 * std::log2(hz / (110 * std::pow(2.0, 3.0 / 12.0)));
        QVERIFY2(std::abs(cents) < 3, qPrintable(QStringLiteral("%1 cents off").arg(cents, 0, 'f', 2)));
        // Windows of six periods of the tone: a pure tone's level is the same in each.
        std::vector<double> levels;
        // At 44.1 kHz one period of 130.81 Hz is about 337.1 frames, so six take 2023. Whole
        // periods keep the phase from changing the level, and steps of half a window make
        // neighbours overlap, so a short dip isn't split unnoticed.
        for (int64_t at = from; at + 2023 <= to; at += 1011)
            levels.push_back(AudioTest::rms(*capture, 0, at, at + 2023));
        const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
        QVERIFY2(*low > 0.9 * *high, qPrintable(QStringLiteral("the level swings from %1 to %2").arg(*low).arg(*high)));
    }

    // No file: the user is told, nothing is marked as playing and the slot is emptied.
    void aSampleWithoutAFileIsNotMarkedAsPlaying()
    {
        const auto preview = makeAudio();
        preview->setPreviewSlotIndex(2);
        const V3Sample missing = sample(QStringLiteral("missing"), false);
        preview->setLoadingSampleId(missing.id);
        preview->audition(missing, 120);
        // The cleared sample marks the end of the failed attempt, so the checks below must come
        // after this wait.
        QTRY_VERIFY(!preview->previewSample());
        QVERIFY(!preview->loadingSampleId());
        QVERIFY(!preview->playsInPreviewSlot(2, missing.id));
        QCOMPARE(notices::all().size(), 1);
        QCOMPARE(notices::all().first().style, Notice::Style::error);
        QVERIFY(m_events.isEmpty());
    }

    // Stopping empties the audition slot; the first free slot becomes the audition slot, one
    // a track plays in never does.
    void stoppingFreesTheSlotAndPicksTheFirstFree()
    {
        const auto preview = makeAudio();
        const std::shared_ptr<AudioSequencing> sequencer = preview->sequencer();
        const V3Sample track = sample(QStringLiteral("track"), true);
        V3Track row;
        row.id = QStringLiteral("t");
        row.stem = V3Stem::melody;
        row.samples = {track};
        const int used = testing::runTask(
            sequencer->loadTrackIntoFreeSlot(row, QUrl::fromLocalFile(m_dir.filePath(track.paths.first())),
                                             std::nullopt, V3Stem::melody, std::nullopt, 120));
        // The track was loaded straight through the sequencer, so the preview is told here which
        // slot it occupies.
        preview->setTrackSlot(row.id, used);
        QVERIFY(preview->isSlotTaken(used));
        preview->setPreviewSlotIndex(5);
        preview->audition(sample(QStringLiteral("heard"), true), 120);
        QTRY_VERIFY(preview->playsInPreviewSlot(5, QStringLiteral("heard")));
        preview->stopAudition();
        QVERIFY(!preview->previewSample());
        QTRY_VERIFY(preview->previewSlotIndex().has_value());
        QVERIFY(*preview->previewSlotIndex() != used);
        QVERIFY(!preview->playsInPreviewSlot(*preview->previewSlotIndex(), QStringLiteral("heard")));
    }

    // The session's notices reach the owner while the sequencer is this part's, and stop once
    // it is handed back.
    void theSessionListenerFollowsTheSequencer()
    {
        const auto preview = std::make_unique<SampleSelectionPreviewAudio>(audio(), AnalyticsClient{});
        int interruptions = 0;
        preview->makeSequencer(120, ScaleKey::fromName("C"), [&] { ++interruptions; });
        QCOMPARE(m_listeners, 1);
        QVERIFY(preview->hasSessionListener());
        // Must come before takeSequencer(), which removes the listener and with it this callback.
        m_interrupt();
        QTRY_COMPARE(interruptions, 1);
        QSignalSpy changed(preview.get(), &SampleSelectionPreviewAudio::sequencerChanged);
        const std::shared_ptr<AudioSequencing> taken = preview->takeSequencer();
        QVERIFY(taken);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!preview->sequencer());
        QCOMPARE(m_listeners, 0);
        QVERIFY(!preview->hasSessionListener());
        // After the handover the taker owns the sequencer, so the test shuts it down itself.
        testing::runTask(taken->cleanup());
    }
};

QTEST_GUILESS_MAIN(TestSampleSelectionPreviewAudio)
#include "tst_SampleSelectionPreviewAudio.moc"

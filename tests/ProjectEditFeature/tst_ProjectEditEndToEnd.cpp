// A project made by the development service goes from sample selection to the
// editor, is edited and saved; the real project player, rendering offline,
// plays the edits.
#include "EditorFixtures.h"

#include "../AudioPlayerServiceLive/PlaybackTestSupport.h"
#include "SignedInService.h"

#include "AudioGraph/CompletionDispatcher.h"
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "AudioSequencer/AudioSequencer.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"

#include <QSettings>
#include <QTest>

#include <cmath>

using namespace PlaybackTest;

// Runs one long scenario in run() against a signed-in development service. It creates a project
// over the API, opens it in a sample selection view model, passes it to an editor view model
// through a shared V3ProjectState, edits it, plays it, saves it and fetches it back. Playback goes
// through Capture, which pulls the player's engine by hand into a buffer, so loudness is measured
// on rendered samples instead of a sound device. The steps depend on each other: the expected
// levels and the stored values follow from the edits made before them.
class ProjectEditEndToEndTest : public QObject {
    Q_OBJECT

    SignedInService m_signedIn;
    // Both references alias members of m_signedIn, so they have to stay declared below it.
    DevServiceSession &m_service = m_signedIn.service;
    V3APIClient &m_client = m_signedIn.client;

    // Root mean square over both channels between two times. The times are clamped to what has
    // been rendered, and an empty range gives 0, so a silence check proves something only after
    // renderUntil has passed its end.
    static double rms(const PCMBuffer &buffer, double fromSeconds, double toSeconds)
    {
        const int64_t from = std::clamp<int64_t>(int64_t(fromSeconds * kSampleRate), 0, buffer.frameLength());
        const int64_t to = std::clamp<int64_t>(int64_t(toSeconds * kSampleRate), from, buffer.frameLength());
        double sum = 0;
        for (int c = 0; c < 2; ++c)
            for (int64_t i = from; i < to; ++i)
                sum += double(buffer.channel(c)[i]) * buffer.channel(c)[i];
        // The sum covers two channels, hence twice the frame count as divisor.
        return to > from ? std::sqrt(sum / double(2 * (to - from))) : 0;
    }

    // A live player on a null device with manual rendering: time moves for it only as renderUntil
    // pulls frames, and the clock is shared with the engine for that reason.
    struct Capture {
        std::shared_ptr<RenderClock> clock = std::make_shared<RenderClock>();
        std::shared_ptr<AudioPlayerServiceLive> player;
        // Room for 40 seconds; the longest render below stops at 21.
        std::shared_ptr<PCMBuffer> audio = std::make_shared<PCMBuffer>(2, int64_t(kSampleRate * 40));

        Capture()
        {
            AudioPlayerServiceLive::Options options;
            options.engine.device = DeviceKind::Null;
            options.engine.clock = clock;
            options.manualRendering = true;
            player = std::make_shared<AudioPlayerServiceLive>(AudioPlayerServiceLive::fetcherSource(), options);
        }
        // Empties the recording so seconds() counts from zero again. The render clock and the
        // player's position are left alone, so the caller scrubs separately.
        void restart() { audio->setFrameLength(0); }
        double seconds() const { return double(audio->frameLength()) / kSampleRate; }
        // Renders in steps of 882 frames until the recording is long enough. The loop ends because
        // each pull lengthens the audio.
        void renderUntil(double untilSeconds)
        {
            PCMBuffer chunk(2, kMaxFrames);
            while (seconds() < untilSeconds) {
                pullInto(player->engine(), 882, chunk, *audio, *clock);
                // This thread does all the work between pulls: completions are delivered first,
                // then queued Qt events run, then the sequencer gets its chance to move to the
                // next block. Without these the song would not get past what was already
                // scheduled.
                CompletionDispatcher::shared().flush();
                QCoreApplication::processEvents();
                if (auto *sequencer = player->sequencer())
                    sequencer->advanceBlockIfNeeded(sequencer->playbackGeneration(), false);
            }
        }
    };

private slots:
    void initTestCase()
    {
        const std::optional<QString> failure = m_signedIn.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    }
    void cleanupTestCase() { m_service.stop(); }

    // QVERIFY returns from the function it stands in, so the scenario lives in run() and this
    // wrapper only turns an escaping exception into a readable failure.
    void fromSampleSelectionToTheServiceAndTheSpeakers()
    {
        try {
            run();
        } catch (...) {
            QFAIL(qPrintable(ErrorHandler::describe(std::current_exception())));
        }
    }

private:
    void run()
    {
        std::optional<V3TagsResponse> tags;
        QVERIFY(outcomeOf(m_client.getTags(), &tags).succeeded);
        std::optional<V3ProjectResponse> created;
        QVERIFY(outcomeOf(m_client.createProject({QStringList{tags->genres.firstKey()}, std::nullopt, std::nullopt}),
                          &created)
                    .succeeded);

        // Declared before the override scope and therefore destroyed after it, so the dependencies
        // never point at dead fixtures.
        Capture capture;
        EditorRecorder recorder;
        QTemporaryDir settingsDir;
        auto settings = std::make_shared<QSettings>(settingsDir.filePath("settings.ini"), QSettings::IniFormat);
        auto scope = Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(m_client);
            d.set<AudioPlayerService>(capture.player);
            recorder.install(d);
            d.set<UserDefaultsClient>(UserDefaultsClient::live(settings));
        });
        auto state = std::make_shared<V3ProjectState>(created->project, true);

        // Sample selection opens it on its preview sequencer and hands it to the editor.
        SampleSelectionAudio selectionAudio = SampleSelectionAudio::live();
        // Replaces the preview sequencer with one on a null device, so sample selection needs no
        // sound hardware either.
        selectionAudio.makeSequencer = [](double bpm, ScaleKey key) -> std::shared_ptr<AudioSequencing> {
            AudioSequencer::Options options;
            options.engine.device = DeviceKind::Null;
            return std::make_shared<AudioSequencer>(bpm, std::move(key), options);
        };
        auto selection =
            std::make_unique<SampleSelectionViewModel>(state, tags->genres, tags->instruments, std::nullopt,
                                                       SampleSelectionViewModel::OnProjectSaved{}, selectionAudio);
        QTRY_VERIFY_WITH_TIMEOUT(!selection->isPreparingAudio(), 30000);
        selection->setIsNavigatingToProjectEdit(true);
        runTask(selection->prepareProjectForEditing());

        ProjectEditViewModel editor(state->project(), true, state);
        runTask(editor.viewDidLoad());
        editor.syncOnAppear();
        QTRY_VERIFY(!editor.isLoading());
        QVERIFY(!editor.shouldDismissProjectEdit());
        QCOMPARE(state->activeAudioEngine(), V3ProjectState::ActiveAudioEngine::projectEdit);

        // The edits: tempo, length, a strength; every track but one muted, the fill row too.
        const QList<V3Track> tracks = editor.v3Project()->trackData.tracks;
        // The first track that is neither a fill nor drums is the one left audible.
        QString audible;
        for (const V3Track &track : tracks)
            if (!isFill(track.stem) && track.stem != V3Stem::drums && audible.isEmpty())
                audible = track.id;
        QVERIFY(!audible.isEmpty());
        editor.setBPM(160); // a block is 6 s
        editor.setCompositionBlockCount(2);
        QCOMPARE(editor.compositionBlockCount(), qint64(2));
        // At most four steps towards high, so a track that never reaches it cannot hang the test.
        for (int i = 0;
             i < 4
             && editor.v3Project()->composition->value(audible).at(0).strength != V3CompositionEntry::Strength::high;
             ++i)
            editor.cycleStrength(audible, 0);
        // The loop above touched column 0 alone; here both columns are brought out of mute, since
        // a muted block would make the loudness check fail.
        for (int column : {0, 1})
            while (editor.v3Project()->composition->value(audible).at(column).strength
                   == V3CompositionEntry::Strength::mute)
                editor.cycleStrength(audible, column);
        for (const V3Track &track : tracks)
            if (track.id != audible && !isFill(track.stem))
                editor.setTrackMuted(true, track.id);
        editor.setFillsMuted(true);
        // Two blocks of 6 s make 12 s, and the song lasts 6 s more than that.
        QCOMPARE(editor.songDuration(), 18.0);

        // The one audible track plays its two blocks; nothing is heard once the song is over.
        editor.setPlaying(true);
        QVERIFY(editor.isPlaying());
        // Three seconds past the end at 18, to have something to measure there.
        capture.renderUntil(21);
        // Half a second inside both ends of the 12 s of blocks.
        const double playing = rms(*capture.audio, 0.5, 11.5);
        QVERIFY2(playing > 0.005, qPrintable(QString::number(playing)));
        QVERIFY2(rms(*capture.audio, 18.5, 21) < 1e-4, qPrintable(QString::number(rms(*capture.audio, 18.5, 21))));

        // Muted as well, it is silent.
        editor.setPlaying(false);
        QTRY_VERIFY(!editor.isPlaying());
        editor.scrub(0);
        editor.setTrackMuted(true, audible);
        // Drops the first pass, so the times measured below count from the new start.
        capture.restart();
        editor.setPlaying(true);
        capture.renderUntil(6);
        QVERIFY2(rms(*capture.audio, 0.2, 6) < 1e-4, qPrintable(QString::number(rms(*capture.audio, 0.2, 6))));
        editor.pausePlayback();

        // Saved, the service's copy has the edits.
        QVERIFY(runTask(editor.saveBeforeLeaving()));
        std::optional<V3PersistedProjectResponse> stored;
        // Fetched through the client instead of read from the state, so the comparison is with
        // what the service holds.
        QVERIFY(outcomeOf(m_client.getProject(*state->remoteId()), &stored).succeeded);
        QCOMPARE(stored->project.bpm, qint64(160));
        for (const V3Track &track : stored->project.trackData.tracks) {
            QCOMPARE(stored->project.composition->value(track.id).size(), 2);
            // Zero for the audible track too, as it was muted for the second pass.
            QCOMPARE(track.volume, 0.0);
        }
        // Muting a track sets its volume and leaves the strength of its blocks as it was.
        QVERIFY(stored->project.composition->value(audible).at(0).strength != V3CompositionEntry::Strength::mute);
        QVERIFY(!state->hasUnsavedChanges());

        // The editor leaves and shuts down its audio before sample selection cleans up, all while
        // the overridden dependencies are still in place.
        editor.leaveEditor(true, true);
        runTask(editor.shutDownAudio());
        runTask(selection->cleanup());
    }
};

QTEST_GUILESS_MAIN(ProjectEditEndToEndTest)
#include "tst_ProjectEditEndToEnd.moc"

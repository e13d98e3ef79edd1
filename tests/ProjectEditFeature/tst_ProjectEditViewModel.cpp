/*
 * Drives the editor's view model through its public calls and checks what comes out at four
 * places: the recording player, the shared project state, the timeline context and the recorded
 * analytics and errors. Each test builds its own model over a fixture project, and init() puts
 * fresh fakes in scope first, since the model works with the player and the API client found
 * there. Opening the model is a separate step, so tests that count player calls can leave it out.
 * Undo steps, reloads, previews and the watch on the player finish on later turns of the event
 * loop, so those results are waited for, while plain edits are checked at once.
 */
#include "EditorFixtures.h"

#include "AudioGraph/AudioFileWriter.h"
#include "Core/Environment/Localized.h"
#include "Core/Music/KeyStepperHelper.h"
#include "tests/support/Notices.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "ProjectEditFeature/Timeline/TimelineController.h"

#include "../AudioGraph/AudioTestSupport.h"
#include "tests/support/RunTask.h"

#include <QMetaEnum>
#include <QCoroTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using S = V3CompositionEntry::Strength;
// Strengths are passed as data columns by strengthSteps() and previewPaths(), so the type is
// declared to Qt's meta-type system. The alias also keeps the expected lists short.
Q_DECLARE_METATYPE(S)
using PauseAction = std::function<void(ProjectEditViewModel &, TimelineController &)>;
// The pausing test hands a function from its data rows to its body, so this type is declared too.
// The column and its QFETCH must both name it, because a fetch with another type fails.
Q_DECLARE_METATYPE(PauseAction)

namespace {
// Reduces a track's row to its strengths, so an expected arrangement can be written as a short
// list without block ids or effects. The composition is dereferenced without a check: call it only
// on a project that has one.
QList<S> strengths(const V3Project &project, const QString &trackId)
{
    QList<S> list;
    for (const V3CompositionEntry &entry : project.composition->value(trackId))
        list << entry.strength;
    return list;
}

// Ends the event-loop pass: the undo steps registered in it form one group.
void nextPass()
{
    // One millisecond is enough, as the aim is only to run the event loop once. Without it two
    // edits made back to back share an undo group, and a single undo() takes both away.
    QTest::qWait(1);
}

// Returns a reference into the given project, so that project must outlive the use. Ids are
// compared in list order and the first match wins.
const V3Track &trackOf(const V3Project &project, const QString &id)
{
    for (const V3Track &track : project.trackData.tracks)
        if (track.id == id)
            return track;
    // A missing id is a mistake in the test itself, and there is no track to return a reference
    // to, so the run ends here. Tests that use an unknown id on purpose must return before they
    // get this far.
    qFatal("no track %s", qPrintable(id));
}

// A short tone the preview can loop.
QString writeTone(const QTemporaryDir &dir, const QString &name, double seconds)
{
    // The file goes into the caller's temporary directory and lasts as long as that directory. Two
    // tones in the same directory need different names.
    const QString path = dir.filePath(name);
    // Two channels at 44100 frames a second: 0.05 s gives int64_t(2205) frames. A fraction of a
    // frame is cut off.
    AudioGraph::PCMBuffer buffer(2, int64_t(seconds * 44100));
    // The capacity is only room. The loop below runs to frameLength(), so the length has to be set
    // before the samples are written.
    buffer.setFrameLength(buffer.frameCapacity());
    for (int64_t i = 0; i < buffer.frameLength(); ++i)
        buffer.channel(0)[i] = buffer.channel(1)[i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / 44100));
    // The writer is finished before the path is returned, so the preview opens a complete file.
    auto writer = AudioGraph::makeWavWriter(path.toStdString());
    writer->write(buffer);
    writer->finish();
    return path;
}
} // namespace

// Holds the fakes and the last project state made, so a test can set up the outside world before a
// call and read it after. Qt creates one object for the whole run. What one test leaves in these
// fields would reach the next, so init() and cleanup() renew them.
class ProjectEditViewModelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingPlayer> m_player;
    // Collects analytics events and errors. It is declared before m_scope, so it is destroyed
    // after the scope into which it is installed.
    EditorRecorder m_recorder;
    // Changing this after init() has built the scope is not enough for the model to see it. A test
    // that adds an endpoint sets the client again in a scope of its own.
    V3APIClient m_api;
    // Keeps the overrides in force from init() to cleanup(). It is optional because the scope has
    // to be opened and closed for each test, not once for the object.
    std::optional<Dependencies::Scope> m_scope;
    // The state behind the model made last, or null when that model was made without one. Each
    // makeModel() call replaces it, so a test that needs the earlier state keeps its own pointer.
    std::shared_ptr<V3ProjectState> m_state;
    QTemporaryDir m_files;
    // Maps a sample's path to a file on disk. A path that is not here is left out of the fetch
    // result, which is how a test plays through a missing sample file.
    QMap<QString, QUrl> m_localFiles; // what the preview's fetch finds
    bool m_fetchWaits = false;        // the fetch answers on a later turn of the event loop, as a real one

    // Over a new project state, or over `state` (a project open before) when given.
    std::unique_ptr<ProjectEditViewModel> makeModel(const V3Project &project = fixtures::project(),
                                                    bool withState = true,
                                                    std::shared_ptr<V3ProjectState> state = nullptr)
    {
        // A given state wins over both other arguments. Otherwise withState decides between a new
        // state around the project and none at all. The parameter is moved from here, so the lines
        // below read m_state instead.
        m_state = state ? std::move(state) : withState ? std::make_shared<V3ProjectState>(project, false) : nullptr;
        SamplePreviewAudio audio;
        // The null device lets the preview engine run on machines without sound output.
        audio.device = AudioGraph::DeviceKind::Null;
        // The lambda reads m_localFiles when the fetch runs, not when the model is made, so files
        // can be added later. The paths are taken by value: the coroutine may suspend, and a
        // reference to the caller's list might not last until it goes on.
        audio.fetchFiles = [this](QStringList paths, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            if (m_fetchWaits)
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            QMap<QString, QUrl> found;
            for (const QString &path : paths)
                if (m_localFiles.contains(path))
                    found.insert(path, m_localFiles.value(path));
            co_return found;
        };
        // With a state, its project is the one that counts and the project argument is not used.
        // Without one the model starts from the argument and has nothing to share its edits with.
        return std::make_unique<ProjectEditViewModel>(m_state ? m_state->project() : project, true, m_state,
                                                      ProjectEditViewModel::OnProjectSaved{}, audio);
    }

    // Runs the opening to its end, so the project is in the player when the call returns. Before
    // it, play has nothing to start, and afterwards the player's record already holds one load and
    // one set of outros.
    void load(ProjectEditViewModel &model) { runTask(model.viewDidLoad()); }

private slots:
    // Runs once before the first test. The overrides from init() are then laid over these test
    // values.
    void initTestCase() { Dependencies::useTestValues(); }

    void init()
    {
        // The player and the client must be ready before the scope is opened further down, as the
        // override passes on what they hold at that moment.
        m_player = std::make_shared<RecordingPlayer>();
        m_recorder = {};
        // Starts from a client with no working endpoints and gives it tags only. A test that needs
        // another request has to supply it, so none depends on a network.
        m_api = V3APIClient::unimplemented();
        m_api.getTags = []() -> QCoro::Task<V3TagsResponse> {
            // Genres are given for the stems that use them, and instruments for the melody only.
            // The tag tests rest on this: the melody finds Piano and Synth, and the bass finds
            // nothing.
            V3TagsResponse tags;
            tags.genres = {{"hiphop", "Hip Hop"}, {"house", "House"}};
            tags.instruments.me = {{"piano", "Piano"}, {"synth", "Synth"}};
            co_return tags;
        };
        m_localFiles.clear();
        m_fetchWaits = false;
        m_scope.emplace(Dependencies::override([this](Dependencies &d) {
            d.set<AudioPlayerService>(m_player);
            d.set<V3APIClient>(m_api);
            m_recorder.install(d);
        }));
        notices::clear();
    }

    void cleanup()
    {
        // Ends this test's overrides before the next init() opens new ones. Then the state is let
        // go, so the next test cannot read an old project through it.
        m_scope.reset();
        m_state.reset();
    }

    // --- lifecycle ---

    void loadsInTheBaselineKeyThenTransposes_data()
    {
        // The offset is in semitones from the baseline key. It is put into the state before the
        // editor opens, as if it had been chosen on an earlier visit.
        QTest::addColumn<int>("offset");
        QTest::newRow("no offset") << 0;
        QTest::newRow("up three") << 3;
        QTest::newRow("down two") << -2;
    }
    void loadsInTheBaselineKeyThenTransposes()
    {
        QFETCH(int, offset);
        auto model = makeModel();
        // Set after the model is made but before it is loaded: the opening has to take the offset
        // from the shared state.
        m_state->applyKeySelection(offset);
        load(*model);
        // One load in the untransposed key, then at most one key change. With offset 3 the player
        // gets C major first and then the pair of C major moved up by 3 and the number 3. Loading
        // in the moved key would apply the shift twice.
        QCOMPARE(m_player->loads.size(), 1);
        QCOMPARE(m_player->loads.first().key, ScaleKey(ScaleKey::cMajor));
        if (offset == 0)
            QVERIFY(m_player->keys.isEmpty());
        else
            QCOMPARE(m_player->keys, (QList<std::pair<ScaleKey, int>>{
                                         {KeyStepperHelper::transpose(ScaleKey::cMajor, offset), offset}}));
        QCOMPARE(model->keySelectionOffset(), offset);
        QCOMPARE(m_player->outros.size(), 1);
        QVERIFY(!model->isLoading());
    }

    void aFailedOpeningAsksToClose()
    {
        auto model = makeModel();
        // One load is made to fail, and that is the opening's own. The editor then has nothing to
        // show, so it reports the error, asks to be dismissed and ends its loading state.
        m_player->failLoads = 1;
        load(*model);
        QCOMPARE(m_recorder.errors.size(), 1);
        QVERIFY(model->shouldDismissProjectEdit());
        QVERIFY(!model->isLoading());
    }

    void everyWriteReachesTheSharedStateAndTheTimeline()
    {
        auto model = makeModel();
        load(*model);
        // Taken once, before the edits. The timeline must read the model's current project through
        // this one reference after each of them.
        const TimelineViewContext &timeline = model->timelineViewContext();
        // The order matters, because the edits add up on one model. The song grows from 4 columns
        // to 6, then 7 with the duplicate, and returns to 6, so columns 0 and 2 exist when they
        // are asked for. Each edit must really change the project, or the first check in the loop
        // fails.
        const std::vector<std::function<void()>> edits{
            [&] { model->setTrackMuted(true, "me"); },
            [&] { model->setTrackVolume(0.3, "bs"); },
            [&] { model->setFillsMuted(true); },
            [&] { model->cycleStrength("bs", 1); },
            [&] { model->toggleOutro("dr"); },
            [&] { model->setCompositionBlockCount(6); },
            [&] { model->duplicateColumn(0); },
            [&] { model->deleteColumn(2); },
            [&] { model->updateEffect("me", 0, EffectSelectionType::reverb, 0.4); },
            [&] { model->setBPM(128); },
            [&] { model->setSemitoneOffset(2); },
            [&] {
                model->setRenameProjectName("Renamed");
                model->commitRename();
            },
        };
        for (size_t i = 0; i < edits.size(); ++i) {
            // A copy, not a reference, since the edit changes the project in place behind the
            // pointer.
            const V3Project before = *model->v3Project();
            // The flag turns over to tell the timeline that its data changed. Comparing it before
            // and after proves a signal was given, but an even number of turns within one edit
            // would look like none.
            const bool flipped = timeline.updateDataSource();
            edits[i]();
            // The message is the position in the list, which tells the failing edit from the
            // others.
            QVERIFY2(*model->v3Project() != before, qPrintable(QString::number(i)));
            QCOMPARE(m_state->project(), *model->v3Project());
            QCOMPARE(*timeline.v3Project(), *model->v3Project());
            QCOMPARE(timeline.compositionBlockCount(), model->compositionBlockCount());
            QCOMPARE(m_state->bpmSelectionCurrent(), model->v3Project()->bpm);
            QVERIFY(timeline.updateDataSource() != flipped);
        }
        QCOMPARE(model->v3Project()->name, QStringLiteral("Renamed"));
        QVERIFY(m_state->hasUnsavedChanges());
    }

    // --- transport ---

    void songDurationAndTexts_data()
    {
        QTest::addColumn<qint64>("bpm");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("label");
        // At 120 BPM a block lasts 8 s and the song ends one block after its last column: (8 + 1)
        // * 8 = 72 s, shown as 1:12.
        QTest::newRow("8 blocks at 120") << qint64(120) << 8 << 72.0 << "1:12";
        // The -1 asks the test to remove the tracks. No columns plus the closing block leave (0 +
        // 1) * 8 = 8 s.
        QTest::newRow("no tracks: one block") << qint64(120) << -1 << 8.0 << "0:08";
        // A block's length comes from dividing by the tempo, so zero and negative tempos are cases
        // of their own: they give a duration of 0, not an infinite or negative one.
        QTest::newRow("tempo 0") << qint64(0) << 8 << 0.0 << "0:00";
        QTest::newRow("negative tempo") << qint64(-30) << 8 << 0.0 << "0:00";
    }
    void songDurationAndTexts()
    {
        QFETCH(qint64, bpm);
        QFETCH(int, blocks);
        QFETCH(double, duration);
        QFETCH(QString, label);
        V3Project project = fixtures::project();
        project.bpm = bpm;
        if (blocks < 0) {
            // Tracks, arrangement and extension patterns go together, so nothing is left from
            // which a column count could be taken.
            project.trackData.tracks.clear();
            project.composition = V3Composition{};
            project.compositionForExtension.reset();
        } else {
            for (auto &entries : *project.composition)
                entries = fixtures::blocks(QList<S>(blocks, S::low));
        }
        // Made without a shared state and never loaded, as duration and texts have to work from
        // the project alone.
        auto model = makeModel(project, false);
        QCOMPARE(model->songDuration(), duration);
        QCOMPARE(formatPlaybackTime(model->songDuration()), label);
        QCOMPARE(model->bpmText(), QString::number(bpm));
        // Nothing is divided by a missing tempo: every position is 0 and finite.
        model->scrub(30);
        QVERIFY(std::isfinite(model->timelineViewContext().offsetCenterX()));
        QVERIFY(std::isfinite(model->playheadSeconds()));
        // Without a usable tempo the playhead stays at 0 whatever is asked for, and the longest
        // song allowed is one block. A limit of 0 would clash with the rule that a song has at
        // least one column.
        if (bpm <= 0) {
            QCOMPARE(model->timelineViewContext().offsetCenterX(), 0.0);
            QCOMPARE(model->timelineViewContext().maxBlockCount(), qint64(1));
        }
    }

    void scrubClampsIntoTheSong_data()
    {
        // The input is in seconds and the result in timeline units, where a column is 72 wide and,
        // at the fixture's 120 BPM, 8 s long.
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("x");
        QTest::newRow("before the start") << -5.0 << 0.0;
        // 12 s * 72 / 8 = 108, the middle of the second column.
        QTest::newRow("inside") << 12.0 << 108.0;
        // The fixture has 4 columns, so the end lies at (4 + 1) * 72 = 360, which is 40 s.
        QTest::newRow("past the end: one block after the last column") << 500.0 << 360.0;
        // NaN compares false with both ends of a range, so an ordinary clamp can let it through.
        // It has to come out as the start.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0;
    }
    void scrubClampsIntoTheSong()
    {
        QFETCH(double, to);
        QFETCH(double, x);
        auto model = makeModel();
        load(*model);
        model->scrub(to);
        QCOMPARE(model->timelineViewContext().offsetCenterX(), x);
        // One scrub moves the token by one, also when the position ends where it already was, as
        // in the row before the start.
        QCOMPARE(model->stateRefreshToken(), qint64(1));
        QVERIFY(m_player->plays.isEmpty()); // stopped: the player is not touched
        model->setPlaying(true);
        model->scrub(to);
        // The player is given seconds, so the position is turned back: 108 * 8 / 72 = 12. It gets
        // the clamped value, 40 for the request of 500.
        QCOMPARE(m_player->plays.last(), x * 8 / 72);
        QVERIFY(model->isPlaying());
    }

    void transportPauseKeepsThePosition()
    {
        auto model = makeModel();
        load(*model);
        model->setPlaying(true);
        QCOMPARE(m_player->plays, QList<double>{0.0});
        QVERIFY(model->isPlaying());
        // Stands in for 12 s of playback. The playhead has to be read from the player at the
        // pause, as the offset was still 0 when play began.
        m_player->setPlayingTime(12);
        model->setPlaying(false);
        QCOMPARE(model->timelineViewContext().offsetCenterX(), 108.0);
        QCOMPARE(m_player->stops, 1);
        // The watch sees the stop and ends the editor's playing state.
        QTRY_VERIFY(!model->isPlaying());
        model->setPlaying(true);
        QCOMPARE(m_player->plays.last(), 12.0);
        // Play, pause and play again make three events. The watch noticing the stop adds none.
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::PlaybackControl>().size(), 3);
    }

    // What pauses the song on the user's behalf leaves the playhead where it played to,
    // and the next Play resumes there.
    void pausingKeepsWhereTheSongPlayedTo_data()
    {
        using Action = PauseAction;
        // The first two rows act through the timeline's controller and the other two on the model
        // itself, so the function takes both and leaves one unused.
        QTest::addColumn<Action>("pause");
        QTest::newRow("duplicate column") << Action([](auto &, TimelineController &c) { c.duplicateColumn(0); });
        // Column 3 starts at 24 s, so removing it does not pull the song's end in front of the
        // playhead at 12 s. The expected position is the same for all the rows.
        QTest::newRow("delete column") << Action([](auto &, TimelineController &c) { c.deleteColumn(3); });
        QTest::newRow("length panel") << Action([](ProjectEditViewModel &m, auto &) { m.openSongLengthPanel(); });
        // The shell's pause before its leave alert, on a sidebar change.
        QTest::newRow("sidebar") << Action([](ProjectEditViewModel &m, auto &) { m.pausePlayback(); });
    }
    void pausingKeepsWhereTheSongPlayedTo()
    {
        QFETCH(PauseAction, pause);
        auto model = makeModel();
        load(*model);
        // Made for every row, also where the action does not need it, since its playback text is
        // checked as well.
        TimelineController controller;
        controller.setViewModel(model.get());
        model->setPlaying(true);
        m_player->setPlayingTime(12);
        pause(*model, controller);
        QVERIFY(!model->isPlaying());
        QCOMPARE(m_player->status(), AudioPlayerStatus::paused);
        QCOMPARE(model->timelineViewContext().offsetCenterX(), 108.0);
        // Only the first four characters are compared: they hold the playhead's time, and what
        // follows is not part of this check.
        QCOMPARE(controller.playbackInfo().left(4), QStringLiteral("0:12"));
        // Closes what the length panel row opened, so that each row starts playing again from the
        // same plain editor.
        model->setPresentationState(std::nullopt);
        model->setPlaying(true);
        QCOMPARE(m_player->plays.last(), 12.0);
    }

    void theWatchEndsPlayingWhenThePlayerMovesOn()
    {
        auto model = makeModel();
        load(*model);
        model->setPlaying(true);
        // Edits while playing keep it going: the player holds the same project.
        model->cycleStrength("me", 0);
        // Gives the watch time to look at the player after the edit. Checking at once would pass
        // even if the watch were about to end the playing state.
        QTest::qWait(10);
        QVERIFY(model->isPlaying());
        // The playhead must keep what the old project had reached, 4 s * 72 / 8 = 36, although the
        // player has another project by the time the watch reacts.
        m_player->setPlayingTime(4);
        runTask(m_player->load(fixtures::project(), false)); // another project, another id
        QTRY_VERIFY(!model->isPlaying());
        QCOMPARE(model->timelineViewContext().offsetCenterX(), 36.0);
    }

    void aPlayerThatCannotStartLeavesPlayingOff()
    {
        auto model = makeModel(); // never loaded: play does nothing
        // The model asks for play and then goes by what the player does. The flag must not stay on
        // when nothing started.
        model->setPlaying(true);
        QVERIFY(!model->isPlaying());
    }

    // --- mutes and volumes ---

    void mutesAndVolumes_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<QString>("action");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("muted");
        // The volume an unmute would give back. The test looks it up with -1 as the fallback,
        // which no real volume can equal.
        QTest::addColumn<double>("preserved"); // -1: none
        QTest::addColumn<int>("playerCalls");
        // The fixture's melody is at 0.8. The track drops to 0 in the project, which is how a mute
        // reaches the player, and 0.8 is kept beside it.
        QTest::newRow("mute keeps the volume") << "me"
                                               << "mute" << 0.0 << 0.0 << true << 0.8 << 1;
        QTest::newRow("mute and unmute restores it") << "me"
                                                     << "mute-unmute" << 0.0 << 0.8 << false << 0.8 << 2;
        // The drums start at 0 with no volume on record, so there is nothing to give back and 1.0
        // is taken.
        QTest::newRow("never audible unmutes to full") << "dr"
                                                       << "unmute" << 0.0 << 1.0 << false << 1.0 << 1;
        // The track is at 0 already, so neither project nor player needs a change. No 0 is
        // remembered either, or a later unmute would bring back silence.
        QTest::newRow("muting a silent track sends nothing") << "dr"
                                                             << "mute" << 0.0 << 0.0 << true << -1.0 << 0;
        QTest::newRow("too loud is full") << "bs"
                                          << "volume" << 1.7 << 1.0 << false << 1.0 << 1;
        // Held to 0, which counts as a mute: the 0.5 from before is kept for the unmute and not
        // replaced by the 0.
        QTest::newRow("below zero mutes") << "bs"
                                          << "volume" << -0.2 << 0.0 << true << 0.5 << 1;
        // The value is stored as it is but counts as silent, because it is not above 0.0001. The
        // last audible volume, 0.5, stays on record.
        QTest::newRow("under the threshold mutes") << "bs"
                                                   << "volume" << 0.00005 << 0.00005 << true << 0.5 << 1;
        // A difference of 0.000005 is too small to send, so the project keeps 0.5. The remembered
        // volume still follows the request, which is why the two columns differ.
        QTest::newRow("the same volume sends nothing") << "bs"
                                                       << "volume" << 0.500005 << 0.5 << false << 0.500005 << 0;
        // Neither NaN nor infinity can be clamped into something meant, so the call leaves volume,
        // mute and remembered value alone.
        QTest::newRow("not a number is refused")
            << "bs"
            << "volume" << std::numeric_limits<double>::quiet_NaN() << 0.5 << false << 0.5 << 0;
        QTest::newRow("infinity is refused")
            << "bs"
            << "volume" << std::numeric_limits<double>::infinity() << 0.5 << false << 0.5 << 0;
        QTest::newRow("unknown track") << "xx"
                                       << "mute" << 0.0 << 0.0 << false << -1.0 << 0;
    }
    void mutesAndVolumes()
    {
        QFETCH(QString, trackId);
        QFETCH(QString, action);
        QFETCH(double, value);
        QFETCH(double, volume);
        QFETCH(bool, muted);
        QFETCH(double, preserved);
        QFETCH(int, playerCalls);
        auto model = makeModel();
        // Two separate conditions instead of a chain, so that "mute-unmute" runs through both.
        if (action == "mute" || action == "mute-unmute")
            model->setMuted(true, TimelineRowID::v3Track(trackId));
        if (action == "unmute" || action == "mute-unmute")
            model->setMuted(false, TimelineRowID::v3Track(trackId));
        if (action == "volume")
            model->setTrackVolume(value, trackId);
        QCOMPARE(m_player->volumes.size(), playerCalls);
        QCOMPARE(model->isTrackMuted(trackId), muted);
        // No such track exists, so there is no volume to look up and trackOf() would end the run.
        // What is left to check is that no event was sent for it.
        if (trackId == "xx") {
            QVERIFY(m_recorder.eventsOf<AnalyticsEvent::TrackMuteToggled>().isEmpty());
            return;
        }
        QCOMPARE(trackOf(*model->v3Project(), trackId).volume, volume);
        QCOMPARE(model->preservedV3TrackVolumes().value(trackId, -1.0), preserved);
        if (action != "volume")
            QVERIFY(!m_recorder.eventsOf<AnalyticsEvent::TrackMuteToggled>().isEmpty());
        // Catches a bad number on its way to the player even when the project's own value looks
        // right.
        for (const auto &call : m_player->volumes)
            QVERIFY(std::isfinite(call.value(trackId)));
    }

    // Unmute gives back the volume the track had before its mute, also in an editor opened
    // after the mute (again from sample selection, or muted on sample selection's screen).
    void unmuteRestoresTheVolumeAcrossEditors_data()
    {
        QTest::addColumn<bool>("mutedOnSampleSelection");
        QTest::newRow("muted in an earlier editor") << false;
        QTest::newRow("muted on sample selection") << true;
    }
    void unmuteRestoresTheVolumeAcrossEditors()
    {
        QFETCH(bool, mutedOnSampleSelection);
        auto first = makeModel();
        // A pointer of its own keeps this state in hand, because the test goes on to build a
        // second editor around it.
        const std::shared_ptr<V3ProjectState> state = m_state;
        if (mutedOnSampleSelection) {
            // What sample selection leaves: the track silent, its volume before the mute known.
            V3Project project = state->project();
            for (V3Track &track : project.trackData.tracks)
                if (track.id == QLatin1String("me"))
                    track.volume = 0;
            state->setProject(project);
            // The mute was made elsewhere, so the state is the only place from which the editor
            // can learn the earlier volume.
            state->rememberVolumesBeforeMute({{QStringLiteral("me"), 0.75}});
        } else {
            // 0.75 differs from the fixture's 0.8 and from the full volume used when nothing is
            // remembered. Coming back to 0.75 can therefore only mean that the right value was
            // kept.
            first->setTrackVolume(0.75, QStringLiteral("me"));
            first->setMuted(true, TimelineRowID::v3Track(QStringLiteral("me")));
            QCOMPARE(trackOf(state->project(), QStringLiteral("me")).volume, 0.0);
        }
        // The first editor is gone before the second is made, so its own record of volumes cannot
        // help. The value has to live in the shared state.
        first.reset();
        auto again = makeModel(state->project(), true, state);
        QVERIFY(again->isTrackMuted(QStringLiteral("me")));
        again->setMuted(false, TimelineRowID::v3Track(QStringLiteral("me")));
        QCOMPARE(trackOf(*again->v3Project(), QStringLiteral("me")).volume, 0.75);
        QVERIFY(!again->isTrackMuted(QStringLiteral("me")));
    }

    void startsMutedAtTheThreshold()
    {
        V3Project project = fixtures::project();
        // The two values sit on either side of the limit: 0.00011 is audible and goes on record as
        // the volume to give back, while exactly 0.0001 is muted.
        project.trackData.tracks[1].volume = 0.00011;
        project.trackData.tracks[2].volume = 0.0001;
        auto model = makeModel(project);
        QVERIFY(model->isTrackMuted("dr")); // exactly 0.0001
        QVERIFY(!model->preservedV3TrackVolumes().contains("dr"));
        QVERIFY(!model->isTrackMuted("bs"));
        QCOMPARE(model->preservedV3TrackVolumes().value("bs"), 0.00011);
        QVERIFY(!model->isFillMuted());
    }

    void theFillRowMutesEveryFillTrack()
    {
        auto model = makeModel();
        // One row stands for both fill tracks. The change has to reach the two of them in a single
        // player call, checked below, not in one call for each.
        model->setMuted(true, TimelineRowID::fill());
        QVERIFY(model->isFillMuted());
        QCOMPARE(trackOf(*model->v3Project(), "ff").volume, 0.0);
        QCOMPARE(trackOf(*model->v3Project(), "fe").volume, 0.0);
        QCOMPARE(m_player->volumes, (QList<QHash<QString, double>>{{{"ff", 0.0}, {"fe", 0.0}}}));
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::TrackMuteToggled>().last().stem, V3Stem::fillStart);
        // The fill tracks' own rows are the fill row's business.
        QVERIFY(!model->isTrackMuted("ff"));
        model->setFillsMuted(false);
        QVERIFY(!model->isFillMuted());
        // Each fill track has its own remembered volume: this one returns to the 0.6 it has in the
        // fixture.
        QCOMPARE(trackOf(*model->v3Project(), "fe").volume, 0.6);

        V3Project noFills = fixtures::project();
        // Keeps melody, bass and drums, which come first in the fixture, and cuts off the two fill
        // tracks.
        noFills.trackData.tracks.resize(3);
        auto plain = makeModel(noFills);
        // The row above has sent its own events to the same recorder, so they are cleared before
        // checking that this model sends none.
        m_recorder.events.clear();
        plain->setFillsMuted(true);
        QVERIFY(!plain->isFillMuted());
        QVERIFY(m_recorder.events.isEmpty());
    }

    void vocalRowsOnlyJoinTheSet()
    {
        auto model = makeModel();
        // Such a row belongs to no track in the project, so its mute is only noted in the model:
        // nothing is sent to the player or to analytics.
        const TimelineRowID vocal = TimelineRowID::vocalTrack(QUuid::createUuid());
        model->setMuted(true, vocal);
        QVERIFY(model->isMuted(vocal));
        // The same id under another kind of row is another row. Comparing ids alone would mute
        // both.
        QVERIFY(!model->isMuted(TimelineRowID::recordingTrack(std::get<TimelineRowID::VocalTrack>(vocal.value).id)));
        QVERIFY(m_player->volumes.isEmpty());
        QVERIFY(m_recorder.events.isEmpty());
    }

    // --- arrangement ---

    void resizingWithUndoAndRedo()
    {
        auto model = makeModel();
        load(*model);
        // Copied before the first edit, to compare with after three undos.
        const V3Project original = *model->v3Project();
        // Growing takes each track's extension pattern at the column's position.
        model->setCompositionBlockCount(6);
        QCOMPARE(strengths(*model->v3Project(), "me"),
                 (QList<S>{S::low, S::high, S::special, S::mute, S::low, S::high}));
        QCOMPARE(strengths(*model->v3Project(), "fe"), (QList<S>{S::mute, S::mute, S::low, S::low, S::mute, S::mute}));
        QCOMPARE(m_player->compositions.last(), *model->v3Project()->composition);
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::TimelineEdit>().last().action,
                 AnalyticsEvent::TimelineAction::appendBlock);
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::TimelineEdit>().last().blockCount, qint64(6));
        const V3Project grown = *model->v3Project();
        for (const auto &entries : *grown.composition)
            for (const auto &entry : entries)
                QVERIFY(entry.effects.isEmpty());

        // Closes the undo group of the growth to 6. With the pass below, the three length changes
        // become three steps, and the undos further down take them back one at a time.
        nextPass();
        model->setCompositionBlockCount(0); // asks for 0, gets 1
        QCOMPARE(model->compositionBlockCount(), qint64(1));
        nextPass();
        model->setCompositionBlockCount(100); // at most 36 at 120 BPM
        QCOMPARE(model->compositionBlockCount(), qint64(36));

        QTRY_VERIFY(model->canUndo());
        // Back through 36, 1, 6 and 4 columns: the first undo leaves 1, the second the grown song
        // with its original block ids, the third the opening arrangement.
        model->undo();
        QCOMPARE(model->compositionBlockCount(), qint64(1));
        model->undo();
        QCOMPARE(*model->v3Project(), grown);
        QTRY_VERIFY(model->canRedo());
        model->undo();
        QCOMPARE(model->v3Project()->composition, original.composition);
        QCOMPARE(m_state->project(), *model->v3Project());
        model->redo();
        QCOMPARE(*model->v3Project(), grown);
        QCOMPARE(m_player->compositions.last(), *grown.composition);
        // Three undos and one redo, each reported once.
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::UndoRedo>().size(), 4);
    }

    void duplicateAndDeleteWithUndo()
    {
        V3Project project = fixtures::project();
        (*project.composition)["bs"].resize(2); // a shorter track
        auto model = makeModel(project);
        load(*model);
        // The menu is open on the column about to change. The edit has to clear this index, since
        // the column behind the number is no longer the same.
        model->setSelectedV3BlockIndexForMenu(1);
        model->duplicateColumn(1);
        QCOMPARE(strengths(*model->v3Project(), "me"), (QList<S>{S::low, S::high, S::high, S::special, S::mute}));
        QCOMPARE(strengths(*model->v3Project(), "bs"), (QList<S>{S::low, S::low, S::low}));
        QVERIFY(!model->selectedV3BlockIndexForMenu());
        const auto me = model->v3Project()->composition->value("me");
        QVERIFY(me.at(1).id != me.at(2).id); // the copy is a block of its own
        nextPass();
        // The bass has three blocks by now and none in column 3, so it stays as it is while the
        // melody loses its special block.
        model->deleteColumn(3);
        QCOMPARE(strengths(*model->v3Project(), "me"), (QList<S>{S::low, S::high, S::high, S::mute}));
        QCOMPARE(strengths(*model->v3Project(), "bs"), (QList<S>{S::low, S::low, S::low}));
        QTRY_VERIFY(model->canUndo());
        model->undo();
        QCOMPARE(strengths(*model->v3Project(), "me"), (QList<S>{S::low, S::high, S::high, S::special, S::mute}));
        model->undo();
        QCOMPARE(model->v3Project()->composition, project.normalizingCompositionLengths().composition);
        QTRY_VERIFY(model->canRedo());
        // Brings back the first edit only: 4 columns plus the duplicate make 5.
        model->redo();
        QCOMPARE(model->compositionBlockCount(), qint64(5));
        // A new edit after an undo empties the redo stack.
        model->undo();
        QTRY_VERIFY(model->canRedo());
        model->deleteColumn(0);
        QTRY_VERIFY(!model->canRedo());
    }

    void columnRequestsOutsideTheSongAreRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("index");
        QTest::newRow("duplicate -1") << "duplicate" << -1;
        QTest::newRow("delete -1") << "delete" << -1;
        QTest::newRow("strength -1") << "strength" << -1;
        // The fixture has columns 0 to 3, so 4 is the first index outside. A check that allowed
        // index equal to count would show here.
        QTest::newRow("duplicate past the end") << "duplicate" << 4;
        QTest::newRow("delete past the end") << "delete" << 4;
        QTest::newRow("strength past the end") << "strength" << 4;
    }
    void columnRequestsOutsideTheSongAreRefused()
    {
        QFETCH(QString, operation);
        QFETCH(int, index);
        auto model = makeModel();
        const V3Project before = *model->v3Project();
        if (operation == "duplicate")
            model->duplicateColumn(index);
        else if (operation == "delete")
            model->deleteColumn(index);
        else
            model->cycleStrength("me", index);
        // A refusal leaves no trace: no change, no event and nothing sent to the player.
        QCOMPARE(*model->v3Project(), before);
        QVERIFY(m_recorder.events.isEmpty());
        QVERIFY(m_player->compositions.isEmpty());
    }

    void theLastColumnAndTheLongestSongStay()
    {
        V3Project project = fixtures::project();
        // One column is the least a song may have, so the deletion must do nothing.
        for (auto &entries : *project.composition)
            entries.resize(1);
        auto model = makeModel(project);
        model->deleteColumn(0);
        QCOMPARE(model->compositionBlockCount(), qint64(1));
        // 36 columns are the most at 120 BPM. A duplicate would make 37, so it is turned down too.
        model->setCompositionBlockCount(36);
        model->duplicateColumn(0);
        QCOMPARE(model->compositionBlockCount(), qint64(36));
    }

    void appendedBlocksUseTheirOwnTracksSamples()
    {
        V3Project project = fixtures::project();
        // The melody's pattern plays its second sample; the bass has one sample only.
        for (auto &entry : (*project.compositionForExtension)["me"])
            entry.sampleIndex = 1;
        (*project.compositionForExtension)["bs"] = fixtures::blocks({S::low}, 0);
        (*project.compositionForExtension)["dr"] = fixtures::blocks({S::high}, 5); // out of range
        auto model = makeModel(project);
        // One more than the fixture's four, so the last entry of each track is the block just made
        // from its pattern.
        model->setCompositionBlockCount(5);
        const V3Composition &c = *model->v3Project()->composition;
        QCOMPARE(c.value("me").last().sampleIndex, qint64(1));
        QCOMPARE(c.value("bs").last().sampleIndex, qint64(0));
        QCOMPARE(c.value("dr").last().sampleIndex, qint64(0));
    }

    void strengthSteps_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<S>("from");
        QTest::addColumn<S>("to");
        for (const char *id : {"dr", "ff"}) {
            // Only fills have the step to special: mute, low, high, special, mute. The drums go
            // from high straight back to mute. The last row still starts the drums at special,
            // which must lead on to mute and not get stuck.
            const bool fill = QByteArray(id) == "ff";
            QTest::addRow("%s mute", id) << QString(id) << S::mute << S::low;
            QTest::addRow("%s low", id) << QString(id) << S::low << S::high;
            QTest::addRow("%s high", id) << QString(id) << S::high << (fill ? S::special : S::mute);
            QTest::addRow("%s special", id) << QString(id) << S::special << S::mute;
        }
    }
    void strengthSteps()
    {
        QFETCH(QString, trackId);
        QFETCH(S, from);
        QFETCH(S, to);
        V3Project project = fixtures::project();
        auto &block = (*project.composition)[trackId][2];
        block.strength = from;
        auto model = makeModel(project);
        // A change of strength gives the block a new id, so code that compares blocks by id sees
        // it as changed.
        const QUuid oldId = model->v3Project()->composition->value(trackId).at(2).id;
        model->cycleStrength(trackId, 2);
        const V3CompositionEntry &now = model->v3Project()->composition->value(trackId).at(2);
        QCOMPARE(now.strength, to);
        QVERIFY(now.id != oldId);
        // The event carries both names, so the old strength has to be read before the block is
        // overwritten.
        const auto event = m_recorder.eventsOf<AnalyticsEvent::TimelineEdit>().last();
        QCOMPARE(event.action, AnalyticsEvent::TimelineAction::strengthChange);
        QCOMPARE(event.oldValue, strengthName(from));
        QCOMPARE(event.newValue, strengthName(to));
        QCOMPARE(m_player->compositions.last(), *model->v3Project()->composition);
    }

    void aStrengthChangeKeepsTheBlocksEffectsAndCanBeUndone()
    {
        V3Project project = fixtures::project();
        (*project.composition)["bs"][0].effects = {V3CompositionEffect::make("reverb", 0.5)};
        project.trackData.tracks[1].effects = QList<V3TrackEffect>{V3TrackEffect::make("low_cut", 0.3)};
        auto model = makeModel(project);
        const QList<V3CompositionEffect> effects = model->v3Project()->composition->value("bs").at(0).effects;
        model->setCompositionBlockCount(5);
        // Makes the length change and the strength change two undo steps, which is what the rest
        // of the test is about.
        nextPass();
        model->cycleStrength("bs", 0);
        QCOMPARE(model->v3Project()->composition->value("bs").at(0).effects, effects);
        QTRY_VERIFY(model->canUndo());
        // Undoing the earlier length change does not take the later strength with it unnoticed.
        model->undo();
        QCOMPARE(model->compositionBlockCount(), qint64(5));
        QCOMPARE(model->v3Project()->composition->value("bs").at(0).strength, S::low);
        // Only this second undo reaches the length change and takes the song from 5 columns back
        // to 4.
        model->undo();
        QCOMPARE(model->compositionBlockCount(), qint64(4));
    }

    void outroSwitches()
    {
        // Not loaded on purpose. Opening sends the outros once by itself, and the count of 1 at
        // the end would no longer belong to the toggle alone.
        auto model = makeModel();
        QVERIFY(model->isOutroEnabled("me"));
        // An unknown track counts as enabled, but toggling it must not create an entry or call the
        // player.
        QVERIFY(model->isOutroEnabled("unknown"));
        model->toggleOutro("me");
        QVERIFY(!model->isOutroEnabled("me"));
        QCOMPARE(m_player->outros.last(), (QHash<QString, bool>{{"me", false}}));
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::TimelineEdit>().last().action,
                 AnalyticsEvent::TimelineAction::outroToggle);
        model->toggleOutro("unknown");
        QCOMPARE(m_player->outros.size(), 1);
    }

    // --- effects ---

    void theEffectPanelEditsTheWholeTrack()
    {
        V3Project project = fixtures::project();
        // The effect sits on the track, not on a block. That is why the values read for block 1
        // equal those for block 3.
        project.trackData.tracks[0].effects = QList<V3TrackEffect>{V3TrackEffect::make("reverb", 0.4)};
        auto model = makeModel(project);
        model->openEffectEditor("me", 3);
        QCOMPARE(model->modalType(), ProjectEditModalType::effect("me", V3Stem::melody, 3));
        QCOMPARE(model->selectedV3BlockIndexForMenu(), std::optional<int>(3));
        const auto values = model->effectValues("me", 3, V3Stem::melody);
        // A value for every kind of effect, not just the one that is set, so the panel can draw
        // all its controls.
        QCOMPARE(values.size(), 8);
        QCOMPARE(values.value(EffectSelectionType::reverb), 0.4);
        QCOMPARE(model->effectValues("me", 1, V3Stem::melody), values); // every block of the track alike
        // A value this close to 0 removes the effect from the list instead of leaving one that
        // does nothing.
        model->updateEffect("me", 3, EffectSelectionType::reverb, 0.00005);
        QVERIFY(trackOf(*model->v3Project(), "me").effects->isEmpty());
        model->updateEffect("me", 3, EffectSelectionType::delay, 1.5);
        QCOMPARE(trackOf(*model->v3Project(), "me").effects->first().value, 1.0);
        // Reverb and delay made one call each. The count is taken before the NaN request, which
        // must change nothing.
        QCOMPARE(m_player->compositions.size(), 2);
        QCOMPARE(m_player->currentProject()->trackData.tracks.first().effects,
                 trackOf(*model->v3Project(), "me").effects);
        model->updateEffect("me", 3, EffectSelectionType::delay, std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(trackOf(*model->v3Project(), "me").effects->first().value, 1.0);
        model->endEffectEditing();
        QCOMPARE(model->modalType(), ProjectEditModalType::none());
    }

    void oneEffectEventPerBurst()
    {
        V3Project project = fixtures::project();
        project.trackData.tracks[1].effects = QList<V3TrackEffect>{V3TrackEffect::make("high_cut", 0.2)};
        auto model = makeModel(project);
        // The values arrive 100 ms apart, as from a slider being dragged. Each one restarts the
        // wait, so a single event covers them all: from 0.20, before the first, to 0.70, after the
        // last.
        for (double v : {0.3, 0.5, 0.7}) {
            model->updateEffect("bs", 0, EffectSelectionType::highCut, v);
            QTest::qWait(100);
        }
        // Another track and effect form a burst of their own. This must neither merge with the
        // bass nor cut its wait short. The effect was not set before, so its old value is 0.00.
        model->updateEffect("me", 0, EffectSelectionType::reverb, 0.2);
        QVERIFY(m_recorder.eventsOf<AnalyticsEvent::EffectChanged>().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder.eventsOf<AnalyticsEvent::EffectChanged>().size(), 2, 3000);
        const auto events = m_recorder.eventsOf<AnalyticsEvent::EffectChanged>();
        QCOMPARE(events.at(0).stem, V3Stem::bass);
        QCOMPARE(events.at(0).effectType, QStringLiteral("high_cut"));
        QCOMPARE(events.at(0).oldValue, QStringLiteral("0.20"));
        QCOMPARE(events.at(0).newValue, QStringLiteral("0.70"));
        QCOMPARE(events.at(1).oldValue, QStringLiteral("0.00"));
    }

    // --- tempo and key ---

    void tempoAndKeyReachThePlayer()
    {
        auto model = makeModel();
        load(*model);
        for (qint64 bpm : {121, 122, 123})
            model->setBPM(bpm);
        // The tempo already stands at 123, so no fourth call goes to the player.
        model->setBPM(123); // the same: nothing
        QCOMPARE(m_player->bpms, (QList<qint64>{121, 122, 123}));
        QCOMPARE(m_state->project().bpm, qint64(123));
        QCOMPARE(m_state->bpmSelectionCurrent(), qint64(123));
        model->setSemitoneOffset(3);
        const ScaleKey up = KeyStepperHelper::transpose(ScaleKey::cMajor, 3);
        QCOMPARE(m_player->keys.last(), (std::pair<ScaleKey, int>{up, 3}));
        QCOMPARE(model->v3Project()->key, up);
        QCOMPARE(m_state->keySelectionOffset(), 3);
        // key() stays on C major so that later offsets are counted from the same place. Only the
        // project's key moves.
        QCOMPARE(model->key(), ScaleKey(ScaleKey::cMajor)); // the baseline, not the transposed key
        model->setSemitoneOffset(0);
        QCOMPARE(m_player->keys.last(), (std::pair<ScaleKey, int>{ScaleKey::cMajor, 0}));
        // Three tempo changes make one event and two key changes another. The key went up and came
        // back, so its event has C on both sides and is still sent.
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder.eventsOf<AnalyticsEvent::ProjectSettingChanged>().size(), 2, 3000);
        const auto events = m_recorder.eventsOf<AnalyticsEvent::ProjectSettingChanged>();
        QCOMPARE(events.at(0).oldValue, QStringLiteral("120"));
        QCOMPARE(events.at(0).newValue, QStringLiteral("123"));
        QCOMPARE(events.at(1).oldValue, QStringLiteral("C"));
        QCOMPARE(events.at(1).newValue, QStringLiteral("C"));
        // Held to 210, and the second request is then no change at all. The player has 121, 122,
        // 123 and 210: four calls.
        model->setBPM(300);
        QCOMPARE(model->bpm(), qint64(210));
        model->setBPM(300);
        QCOMPARE(m_player->bpms.size(), 4);
    }

    // --- sample selection ---

    void aReplacedSampleWithUndoAndResume()
    {
        auto model = makeModel();
        load(*model);
        model->setPlaying(true);
        m_player->setPlayingTime(12);
        // Pauses and notes that the song was playing. It must come before the selection opens, so
        // that endSampleSelection() knows whether to go on.
        model->prepareSampleSelection();
        QVERIFY(!model->isPlaying());
        QCOMPARE(m_player->status(), AudioPlayerStatus::paused);
        QCOMPARE(model->timelineViewContext().offsetCenterX(), 108.0);
        runTask(model->openSampleSelection("me", 1));
        // The block at column 1 was asked for, but the selection names the sample it plays, index
        // 0. The column only supplies the strength, high, by which previews are then filtered.
        QCOMPARE(model->modalType(), ProjectEditModalType::sampleSelection("me", V3Stem::melody, 0));
        QCOMPARE(model->samplePreviewStrengthFilter(), std::optional<S>(S::high));
        QCOMPARE(model->searchTags(V3Stem::melody), (QStringList{"Piano", "Synth"}));
        // Names are turned into ids in the order given, and an unknown name is dropped. Melody
        // looks among the instruments, drums among the genres.
        QCOMPARE(model->tagsForStem({"Synth", "Nope", "Piano"}, V3Stem::melody), (QStringList{"synth", "piano"}));
        QCOMPARE(model->tagsForStem({"House"}, V3Stem::drums), (QStringList{"house"}));

        const V3Project before = *model->v3Project();
        V3Sample chosen = fixtures::sample("new", V3Stem::melody);
        chosen.stemName = "Lead";
        runTask(model->onSelectV3Sample("me", 0, chosen));
        QCOMPARE(m_player->loads.size(), 2);
        QCOMPARE(trackOf(*model->v3Project(), "me").samples.first(), chosen);
        // The track takes the new sample's stem name but keeps its own volume, 0.8.
        QCOMPARE(trackOf(*model->v3Project(), "me").stemName, QStringLiteral("Lead"));
        QCOMPARE(trackOf(*model->v3Project(), "me").volume, 0.8);
        QCOMPARE(m_state->project(), *model->v3Project());
        const auto action = m_recorder.eventsOf<AnalyticsEvent::SampleAction>();
        QCOMPARE(action.size(), 1);
        QCOMPARE(action.first().oldPack, std::optional<QString>("me-s0-pack"));

        model->endSampleSelection();
        QCOMPARE(model->modalType(), ProjectEditModalType::none());
        // The reload emptied the player's old position, so playing starts anew at the remembered
        // 12 s. Without a replacement the pause is simply resumed, as the next test shows.
        QCOMPARE(m_player->plays.last(), 12.0);
        QVERIFY(model->isPlaying());

        QTRY_VERIFY(model->canUndo());
        model->pausePlayback();
        model->undo();
        QVERIFY(!model->canUndo()); // gated while the step reloads
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(*model->v3Project(), before);
        // Opening, replacement and undo: a change of samples needs the project loaded anew in
        // either direction, unlike the arrangement steps, which only send a composition.
        QCOMPARE(m_player->loads.size(), 3);
        QCOMPARE(*model->timelineViewContext().v3Project(), before);
        QTRY_VERIFY(model->canRedo());
        model->redo();
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(trackOf(*model->v3Project(), "me").samples.first(), chosen);
    }

    void aSelectionWithoutReplacementResumesFromThePause()
    {
        auto model = makeModel();
        load(*model);
        model->setPlaying(true);
        model->prepareSampleSelection();
        runTask(model->openSampleSelection("me", 9)); // no such block: nothing opens
        QCOMPARE(model->modalType(), ProjectEditModalType::none());
        model->endSampleSelection();
        // The player still holds the same project at the same place, so it can go on from its
        // pause instead of starting again.
        QCOMPARE(m_player->resumes, 1);
        QVERIFY(model->isPlaying());

        model->setPlaying(false);
        QTRY_VERIFY(!model->isPlaying());
        // Prepared while the song is stopped. The earlier preparation found it playing, and that
        // answer must not be used again here.
        model->prepareSampleSelection();
        model->endSampleSelection();
        QVERIFY(!model->isPlaying()); // stopped before: stays stopped
    }

    void replacementIndexes()
    {
        auto model = makeModel();
        load(*model);
        const V3Sample chosen = fixtures::sample("new", V3Stem::bass);
        // The fixture's bass has one sample, so index 1 equals the count and adds a second. An
        // index beyond that would leave a gap and is ignored, as is a negative one.
        runTask(model->onSelectV3Sample("bs", 1, chosen)); // the count: appended
        QCOMPARE(trackOf(*model->v3Project(), "bs").samples.size(), 2);
        const V3Project now = *model->v3Project();
        runTask(model->onSelectV3Sample("bs", 5, chosen)); // beyond: nothing
        runTask(model->onSelectV3Sample("bs", -1, chosen));
        QCOMPARE(*model->v3Project(), now);
        QVERIFY(!model->isSelectingSample());
    }

    void undoingAReplacementKeepsLaterEdits()
    {
        auto model = makeModel();
        load(*model);
        const V3Sample original = trackOf(*model->v3Project(), "me").samples.first();
        const V3Sample chosen = fixtures::sample("new", V3Stem::melody);
        runTask(model->onSelectV3Sample("me", 0, chosen));
        QTRY_VERIFY(model->canUndo());
        // Edits with no step of their own, made after the replacement.
        model->setTrackVolume(0.3, "me");
        model->updateEffect("bs", 0, EffectSelectionType::distortion, 0.6);
        model->toggleOutro("dr");
        model->setBPM(100);
        // The step puts back the sample it replaced and not a copy of the whole project. Volume,
        // effect, outro and tempo were changed later, and a full copy would silently lose them.
        model->undo();
        QTRY_VERIFY(!model->isLoading());
        const V3Project undone = *model->v3Project();
        QCOMPARE(trackOf(undone, "me").samples.first(), original);
        QCOMPARE(trackOf(undone, "me").volume, 0.3);
        QCOMPARE(trackOf(undone, "bs").effects->size(), 1);
        QVERIFY(!trackOf(undone, "dr").outroEnabled);
        QCOMPARE(undone.bpm, qint64(100));
        QVERIFY(!model->isTrackMuted("me"));
        QCOMPARE(m_state->project(), undone);
        QTRY_VERIFY(model->canRedo());
        model->redo();
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(trackOf(*model->v3Project(), "me").samples.first(), chosen);
        QCOMPARE(trackOf(*model->v3Project(), "me").volume, 0.3);
        QCOMPARE(model->v3Project()->bpm, qint64(100));
    }

    void aFailedUndoReloadShowsItsToast()
    {
        auto model = makeModel();
        load(*model);
        runTask(model->onSelectV3Sample("me", 0, fixtures::sample("new", V3Stem::melody)));
        QTRY_VERIFY(model->canUndo());
        m_player->failLoads = 1;
        model->undo();
        // The undo runs on in the background, so its end is awaited before the notice is read.
        QTRY_VERIFY(!model->isUndoRedoInProgress());
        QCOMPARE(notices::all().last().text, Localization::localized("Undo failed", "元に戻す操作に失敗しました"));
        QCOMPARE(m_recorder.errors.size(), 1);
        // The step moves to the redo side even though its load failed, so the user can still go
        // the other way.
        QTRY_VERIFY(model->canRedo());
    }

    void aFailedReplacementRestoresTheProject()
    {
        auto model = makeModel();
        load(*model);
        const V3Project before = *model->v3Project();
        // Only the first load fails. The model then loads the old project again, and that one has
        // to succeed for the player to be left with it.
        m_player->failLoads = 1;
        bool threw = false;
        try {
            runTask(model->onSelectV3Sample("me", 0, fixtures::sample("new", V3Stem::melody)));
        } catch (const std::runtime_error &) {
            threw = true;
        }
        QVERIFY(threw);
        // The model, the shared state and the player are checked apart, since each holds its own
        // view of the project and any of them could keep the failed sample.
        QCOMPARE(*model->v3Project(), before);
        QCOMPARE(m_state->project(), before);
        QCOMPARE(m_player->currentProject()->trackData, before.trackData); // the player has the old one again
        QVERIFY(!model->isSelectingSample());
        QCOMPARE(m_recorder.errors.size(), 1);
    }

    void samplePagesStoreTheFirstUnfilteredFacets()
    {
        int calls = 0;
        m_api.getSamples = [&calls](V3SamplesRequest, std::optional<qint64>,
                                    std::optional<qint64>) -> QCoro::Task<V3SamplesResponse> {
            ++calls;
            V3SamplesResponse response;
            response.samples = {fixtures::sample(QString("p%1").arg(calls), V3Stem::drums, 1)};
            response.facets.genres = {"house", "zz"};
            // The first page has no genre groups and the later ones have "other". An empty list at
            // the end therefore proves that the first answer was kept.
            response.facets.genreGroups = calls == 1 ? QStringList{} : QStringList{"other"};
            co_return response;
        };
        // The scope from init() was opened before getSamples was set, so the client is given again
        // in an inner scope. It ends with this test.
        auto scope = Dependencies::override([this](Dependencies &d) { d.set<V3APIClient>(m_api); });
        auto model = makeModel();
        runTask(model->loadTagsIfNeeded());
        QVERIFY(model->usesPlaceholderTags(V3Stem::drums));
        // The first page without any genre chosen. Only such an answer describes the whole stem;
        // the later request for "house" would list just what goes with that genre.
        const auto samples = runTask(model->fetchSamples(V3Stem::drums, std::nullopt, std::nullopt, 0, 20, {}));
        QVERIFY(samples.first().paths.size() > 1); // completed from the first path
        QVERIFY(!model->usesPlaceholderTags(V3Stem::drums));
        // The facets name "house" and "zz", but the loaded tags know only the first, so the other
        // is not offered.
        QCOMPARE(model->searchTags(V3Stem::drums), QStringList{"House"});
        runTask(model->fetchSamples(V3Stem::drums, std::nullopt, std::nullopt, 1, 20, {}));
        runTask(model->fetchSamples(V3Stem::drums, QStringList{"house"}, std::nullopt, 0, 20, {}));
        QCOMPARE(model->sampleFacetsByStem().value(V3Stem::drums).genreGroups, QStringList{});
        QVERIFY(model->searchTags(V3Stem::bass).isEmpty());
    }

    // --- shared-state reloads ---

    void aFailedReloadLeavesNoStaleCopy()
    {
        auto model = makeModel();
        load(*model);
        // Sample selection changed the project while the editor was covered.
        V3Project changed = m_state->project();
        changed.trackData.tracks[1].samples = {fixtures::sample("other", V3Stem::bass)};
        changed.trackData.tracks[1].volume = 0;
        // Written straight to the state, past the model, which still holds the project it opened.
        m_state->setProject(changed);
        m_player->failLoads = 1;
        model->syncOnAppear();
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(m_recorder.errors.size(), 1);
        // The load failed but the project was taken over anyway, so model and player now differ.
        // The flag records that a reload is still owed.
        QVERIFY(model->pendingSharedStateSync());
        QCOMPARE(*model->v3Project(), changed.normalizingCompositionLengths());
        QVERIFY(model->isTrackMuted("bs"));
        // A later edit carries sample selection's change, not an old copy.
        model->setTrackMuted(true, "me");
        QCOMPARE(trackOf(m_state->project(), "bs").samples.first().id, QStringLiteral("other"));
        // The mastering preview tries the owed reload first.
        const int loads = m_player->loads.size();
        // A preview made now would use the player's outdated project. One extra load brings it up
        // to date, and the flag is cleared.
        runTask(model->openMasteringPreview());
        QCOMPARE(m_player->loads.size(), loads + 1);
        QVERIFY(!model->pendingSharedStateSync());
        QCOMPARE(model->presentationStateId(), QStringLiteral("masteringPreview"));
    }

    void appearingAgainReloadsAndEmptiesTheHistory()
    {
        auto model = makeModel();
        load(*model);
        model->deleteColumn(0);
        QTRY_VERIFY(model->canUndo());
        V3Project changed = m_state->project();
        changed.name = "From sample selection";
        m_state->setProject(changed);
        model->syncOnAppear();
        // Checked without waiting: the old steps belong to a project that has been replaced, so
        // the history must be empty before the reload has even finished.
        QVERIFY(!model->canUndo());
        QCOMPARE(m_state->activeAudioEngine(), V3ProjectState::ActiveAudioEngine::projectEdit);
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(model->projectName(), QStringLiteral("From sample selection"));
        QCOMPARE(m_player->loads.last().name, QStringLiteral("From sample selection"));
        QCOMPARE(model->timelineViewContext().v3Project()->name, QStringLiteral("From sample selection"));
    }

    // --- leaving ---

    void leavingTheEditor_data()
    {
        QTest::addColumn<bool>("stopPlayback");
        QTest::addColumn<bool>("leavingProject");
        QTest::addColumn<bool>("stops");
        // Leaving for another screen only pauses. Asking for a stop or leaving the project stops,
        // and either reason is enough.
        QTest::newRow("pause") << false << false << false;
        QTest::newRow("stop") << true << false << true;
        QTest::newRow("leave project") << false << true << true;
        QTest::newRow("both") << true << true << true;
    }
    void leavingTheEditor()
    {
        QFETCH(bool, stopPlayback);
        QFETCH(bool, leavingProject);
        QFETCH(bool, stops);
        auto model = makeModel();
        load(*model);
        model->setPlaying(true);
        // Gives the history a step, so that the check for an empty one after leaving means
        // something.
        model->deleteColumn(0);
        model->leaveEditor(stopPlayback, leavingProject);
        QVERIFY(!model->isPlaying());
        QVERIFY(!model->canUndo());
        QCOMPARE(m_player->status(), stops ? AudioPlayerStatus::stopped : AudioPlayerStatus::paused);
        QCOMPARE(m_state->activeAudioEngine(), V3ProjectState::ActiveAudioEngine::sampleSelectionSuspended);
    }

    void shuttingDownDropsPendingAnalytics()
    {
        auto model = makeModel();
        load(*model);
        // Starts the wait of a settings event, which the shutdown then has to cancel.
        model->setBPM(130);
        runTask(model->shutDownAudio());
        QCOMPARE(m_player->unloads, 1);
        QCOMPARE(m_player->stops, 0); // it was not playing
        // An event that had survived needs time to show itself. Looking at once would find nothing
        // in either case.
        QTest::qWait(1300);
        QVERIFY(m_recorder.eventsOf<AnalyticsEvent::ProjectSettingChanged>().isEmpty());
    }

    void closingPausesOrStops()
    {
        auto model = makeModel();
        load(*model);
        model->setPlaying(true);
        model->closeEditor();
        QCOMPARE(m_player->status(), AudioPlayerStatus::paused);
        QVERIFY(model->shouldDismissProjectEdit());
        // Without a shared state there is no other screen to return to with the song held, so
        // closing stops the player instead of pausing it.
        auto alone = makeModel(fixtures::project(), false);
        runTask(alone->viewDidLoad());
        // Started on the player itself, past the model. Closing has to stop what is really
        // sounding, whatever the model's own flag says.
        m_player->play(0.0);
        alone->closeEditor();
        QCOMPARE(m_player->status(), AudioPlayerStatus::stopped);
    }

    // --- preview ---

    void thePreviewLoopsAndStopsWhenTheEditorIsLeft()
    {
        V3Sample sample = fixtures::sample("pv", V3Stem::melody, 2);
        // With no strength filter the preview takes the second path, so only that one gets a file.
        // Choosing another path would end in an error instead of a preview.
        m_localFiles.insert(sample.paths.at(1), QUrl::fromLocalFile(writeTone(m_files, "tone.wav", 0.05)));
        auto model = makeModel();
        load(*model);
        model->setPlaying(true);
        model->startSamplePreview(sample);
        // True as soon as the call returns, while fetching and decoding have yet to finish.
        QVERIFY(model->isLoadingSample(sample));
        QTRY_VERIFY(model->isPreviewing(sample));
        QVERIFY(!model->isLoadingSample(sample));
        QVERIFY(!model->isPlaying()); // the song paused for it
        QVERIFY(model->shouldResumeMainPlaybackAfterPreview());
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::SamplePreviewed>().size(), 1);
        // Neither stopping nor leaving the project is asked for, yet the preview ends: it belongs
        // to the editor and not to the song.
        model->leaveEditor(false, false);
        QVERIFY(!model->isPreviewing(sample));
    }

    void aSupersededPreviewNeverPlays()
    {
        V3Sample first = fixtures::sample("one", V3Stem::melody, 1);
        V3Sample second = fixtures::sample("two", V3Stem::melody, 1);
        m_localFiles.insert(first.paths.first(), QUrl::fromLocalFile(writeTone(m_files, "one.wav", 0.05)));
        m_localFiles.insert(second.paths.first(), QUrl::fromLocalFile(writeTone(m_files, "two.wav", 0.05)));
        auto model = makeModel();
        // The first is still loading when the second starts (an answer at once and a quick
        // decode would let it play before the second is even asked for).
        m_fetchWaits = true;
        model->startSamplePreview(first);
        model->startSamplePreview(second);
        QTRY_VERIFY(model->isPreviewing(second));
        // Leaves the first sample time to arrive late. One event in the end shows that it never
        // started, not even for a moment.
        QTest::qWait(50);
        QVERIFY(!model->isPreviewing(first));
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::SamplePreviewed>().size(), 1);
    }

    void aPreviewWithoutAFileIsReported()
    {
        const V3Sample sample = fixtures::sample("missing", V3Stem::melody, 1);
        auto model = makeModel();
        // Nothing was added to the local files, so the fetch answers without this path. That must
        // end the loading state as well, or the row would go on showing it.
        model->startSamplePreview(sample);
        QTRY_COMPARE(m_recorder.errors.size(), 1);
        QVERIFY(!model->isPreviewing(sample));
        QVERIFY(!model->isLoadingSample(sample));
    }

    void previewPaths_data()
    {
        QTest::addColumn<int>("paths");
        QTest::addColumn<std::optional<S>>("filter");
        QTest::addColumn<int>("chosen");
        // Low takes the first path, mute and no filter the second, special the third, each held to
        // the last one there is: with two paths special takes index 1, with one path index 0.
        QTest::newRow("one path, special") << 1 << std::optional<S>(S::special) << 0;
        QTest::newRow("two paths, special") << 2 << std::optional<S>(S::special) << 1;
        QTest::newRow("three paths, special") << 3 << std::optional<S>(S::special) << 2;
        QTest::newRow("three paths, low") << 3 << std::optional<S>(S::low) << 0;
        QTest::newRow("three paths, mute") << 3 << std::optional<S>(S::mute) << 1;
        QTest::newRow("three paths, none") << 3 << std::optional<S>() << 1;
    }
    void previewPaths()
    {
        QFETCH(int, paths);
        QFETCH(std::optional<S>, filter);
        QFETCH(int, chosen);
        const V3Sample sample = fixtures::sample("x", V3Stem::melody, paths);
        QCOMPARE(SamplePreviewResolver::path(sample, filter), std::optional<QString>(sample.paths.at(chosen)));
    }

    // A drums audition takes the tempo version nearest the tempo the player runs at (the
    // project's held to 40...210), not the project's own.
    void drumAuditionsTakeTheVersionForThePlayersTempo_data()
    {
        QTest::addColumn<qint64>("projectBpm");
        QTest::addColumn<QString>("file");
        // 210 is 10 away from 200 and 40 from 250. Taking the project's own 250 would have picked
        // the 250 version, so the row tells the two rules apart.
        QTest::newRow("250, played at 210") << qint64(250) << "kit_200_dr_01.wav";
        // 40 is 10 away from 50 and 20 from 20, while the project's own tempo would have matched
        // 20 exactly.
        QTest::newRow("20, played at 40") << qint64(20) << "kit_50_dr_01.wav";
        QTest::newRow("205, in the range") << qint64(205) << "kit_200_dr_01.wav";
    }
    void drumAuditionsTakeTheVersionForThePlayersTempo()
    {
        QFETCH(qint64, projectBpm);
        QFETCH(QString, file);
        V3Sample sample = fixtures::sample("kit", V3Stem::drums, 1);
        // The sample names just its version at 120. The path for another tempo is made from this
        // one by exchanging the number.
        sample.paths = {QStringLiteral("kit_120_dr_01.wav")};
        sample.originalBpm = 120;
        sample.bpms = QList<qint64>{20, 50, 200, 250};
        SamplePreviewAudio audio;
        audio.device = AudioGraph::DeviceKind::Null;
        // Finds whatever is asked for and turns it into a URL, so the chosen file name can be read
        // from the result without any audio.
        audio.fetchFiles = [](QStringList paths, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            QMap<QString, QUrl> found;
            for (const QString &path : paths)
                found.insert(path, QUrl::fromLocalFile(QStringLiteral("/cache/") + path));
            co_return found;
        };
        QMap<QString, QUrl> cache;
        const SamplePreviewResolver::Resolution resolution =
            runTask(SamplePreviewResolver(audio).resolve(sample, projectBpm, cache, std::nullopt, {}));
        QCOMPARE(resolution.url.fileName(), file);
    }

    void theLoopingPlayerComesBackToItsStart()
    {
        SamplePreviewPlayer player(AudioGraph::DeviceKind::Null);
        player.ensureRunning();
        // 2205 / 44100 = 0.05 s, so three loops take about 150 ms of device time.
        AudioGraph::PCMBuffer buffer(2, 2205); // 50 ms
        buffer.setFrameLength(2205);
        player.playLooping(std::make_shared<const AudioGraph::PCMBuffer>(buffer));
        QTRY_VERIFY_WITH_TIMEOUT(player.loopsPlayed() >= 3, 3000);
        player.stop();
        const int loops = player.loopsPlayed();
        QTest::qWait(200);
        // A loop may be completing while stop() is called, so one more is allowed. At 50 ms each,
        // a player that had not stopped would add about four in this wait.
        QVERIFY(player.loopsPlayed() <= loops + 1);
        QVERIFY(!player.isPlaying());
    }

    // At rest, made and started but given nothing yet (the editor starts it while the file is
    // fetched, and a fetch can fail) or stopped after looping a tone, the preview's device does
    // not pull; the next preview wakes it.
    void anIdlePreviewLeavesItsDeviceIdle_data()
    {
        QTest::addColumn<bool>("played");
        QTest::newRow("before the first preview") << false;
        QTest::newRow("stopped") << true;
    }
    void anIdlePreviewLeavesItsDeviceIdle()
    {
        QFETCH(bool, played);
        SamplePreviewPlayer player(AudioGraph::DeviceKind::Null);
        const AudioGraph::Engine &engine = player.engine();
        const AudioGraph::PCMBufferPtr tone = AudioTest::sine(440, 0.1, 0.3f);
        // Starts the engine without giving it anything to play, which is all the first row does
        // before the checks.
        player.ensureRunning();
        if (played) {
            player.playLooping(tone);
            QTRY_VERIFY(player.loopsPlayed() >= 2);
            player.stop();
        }
        // Running and suspended hold together: the engine stays started and only its device stops
        // asking for sound. That lets the next preview begin without a new start.
        QVERIFY(engine.isRunning());
        QTRY_VERIFY(engine.isDeviceSuspended()); // at once, or once the output is quiet
        const int64_t at = engine.sampleTime();
        // Waits until another device has rendered half a second. Real time has then surely passed,
        // and the unchanged sample time means a resting engine, not a short wait.
        QVERIFY(AudioTest::referenceDeviceRendered(44100 / 2));
        QCOMPARE(engine.sampleTime(), at);
        player.playLooping(tone);
        QTRY_VERIFY(player.loopsPlayed() >= 2);
        QVERIFY(!engine.isDeviceSuspended());
        // Counted from the resting position, two whole loops of the tone must have been rendered
        // since. A loop count alone would not show that the device was pulling again.
        QVERIFY(engine.sampleTime() > at + 2 * tone->frameLength());
    }

    // --- presentation ---

    void presentationAndAlerts()
    {
        auto model = makeModel();
        model->setRenameProjectName("typed");
        model->setAlertState(ProjectEditAlertState::renameDialog);
        // Opening the dialog fills the field with the project's present name, so text typed
        // earlier is lost.
        QCOMPARE(model->renameProjectName(), QStringLiteral("Song"));
        QSignalSpy alerts(model.get(), &ProjectEditViewModel::alertStateChanged);
        model->setRenameProjectName("typed again");
        model->setAlertState(ProjectEditAlertState::renameDialog);
        // The alert is already showing, so no change is signalled, but the field is filled again
        // all the same.
        QCOMPARE(alerts.size(), 0);
        QCOMPARE(model->renameProjectName(), QStringLiteral("Song"));
        QSignalSpy presentations(model.get(), &ProjectEditViewModel::presentationStateChanged);
        model->setPresentationState(ProjectEditPresentationState::of(ProjectEditPresentationState::Kind::bpmPicker));
        model->setPresentationState(ProjectEditPresentationState::of(ProjectEditPresentationState::Kind::bpmPicker));
        // Unlike the alert, setting the same presentation twice signals twice.
        QCOMPARE(presentations.size(), 2);
        QCOMPARE(model->presentationStateId(), QStringLiteral("bpmPicker"));
        QCOMPARE(ProjectEditPresentationState::selectedStemForDetail(V3Stem::bass).id(),
                 QStringLiteral("selectedStemForDetail_bs"));
        QVERIFY(ProjectEditModalType::effect("t", V3Stem::bass, 1)
                != ProjectEditModalType::sampleSelection("t", V3Stem::bass, 1));
        QCOMPARE(alertTitle(ProjectEditAlertState::renameDialog),
                 Localization::localized("Rename Project", "プロジェクト名を変更"));
        // Switches the texts to Japanese for the next two titles. The empty resolver further down
        // takes this back before other tests compare texts.
        Localization::setResolver([] { return true; });
        QCOMPARE(alertTitle(ProjectEditAlertState::deletedOnServer), QStringLiteral("プロジェクトが存在しません"));
        QCOMPARE(alertTitle(ProjectEditAlertState::projectGoneConfirmation),
                 QStringLiteral("プロジェクトが削除されました"));
        Localization::setResolver({});
        model->openSongLengthPanel();
        QCOMPARE(model->presentationStateId(), QStringLiteral("blockStepper"));
    }

    // The presentation and the alert reach QML as enums of the same case names, through
    // the property (what QML binds) as through the getter; none is None.
    void presentationAndAlertAsQmlSeesThem()
    {
        auto model = makeModel();
        const auto name = [](QString id) {
            // An id may carry details after its case name: "selectedStemForDetail_bs" is cut at
            // the underscore and capitalised to "SelectedStemForDetail", which is the spelling of
            // the QML enum.
            id = id.section(QLatin1Char('('), 0, 0).section(QLatin1Char('_'), 0, 0);
            id[0] = id[0].toUpper();
            return id;
        };
        const QMetaEnum presentations = QMetaEnum::fromType<ProjectEditViewModel::Presentation>();
        QCOMPARE(model->property("presentation").value<ProjectEditViewModel::Presentation>(),
                 ProjectEditViewModel::Presentation::None);
        using K = ProjectEditPresentationState::Kind;
        // Goes through the kinds by number, so a kind added between the first and the last is
        // tested without a change here. One added outside them needs new bounds.
        for (int kind = int(K::subTrackMenuSheet); kind <= int(K::newStemMenu); ++kind) {
            ProjectEditPresentationState state = ProjectEditPresentationState::of(K(kind));
            // Set for all kinds alike, because some ids include the stem.
            state.stem = V3Stem::bass;
            model->setPresentationState(state);
            QCOMPARE(QString::fromLatin1(presentations.valueToKey(int(model->presentation()))),
                     name(model->presentationStateId()));
            QCOMPARE(model->property("presentation").value<ProjectEditViewModel::Presentation>(),
                     model->presentation());
        }
        model->setPresentationState(std::nullopt);
        QCOMPARE(model->presentation(), ProjectEditViewModel::Presentation::None);

        const QMetaEnum alerts = QMetaEnum::fromType<ProjectEditViewModel::Alert>();
        QCOMPARE(model->alert(), ProjectEditViewModel::Alert::None);
        // The same walk for the alerts, with the same limits: the two cases named here must stay
        // the first and the last.
        for (int alert = int(ProjectEditAlertState::renameDialog);
             alert <= int(ProjectEditAlertState::projectGoneConfirmation); ++alert) {
            model->setAlertState(ProjectEditAlertState(alert));
            QCOMPARE(QString::fromLatin1(alerts.valueToKey(int(model->alert()))), name(model->alertStateId()));
            QCOMPARE(model->property("alert").value<ProjectEditViewModel::Alert>(), model->alert());
        }
        model->setAlertState(std::nullopt);
        QCOMPARE(model->property("alert").value<ProjectEditViewModel::Alert>(), ProjectEditViewModel::Alert::None);
    }

    void renaming()
    {
        auto model = makeModel();
        model->setAlertState(ProjectEditAlertState::renameDialog);
        model->commitRename(); // the same name
        QVERIFY(m_recorder.eventsOf<AnalyticsEvent::ProjectRenamed>().isEmpty());
        model->setAlertState(ProjectEditAlertState::renameDialog);
        // The spaces at both ends are kept: the name is stored exactly as typed. Only a name equal
        // to the present one is taken as no change.
        model->setRenameProjectName(" New name ");
        model->commitRename();
        QCOMPARE(m_state->project().name, QStringLiteral(" New name "));
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::ProjectRenamed>().size(), 1);
        QVERIFY(!model->alertState());
    }

    void undoGates()
    {
        auto model = makeModel();
        QVERIFY(!model->canUndo());
        QVERIFY(!model->canRedo());
        // Calling undo with nothing to undo must not report an event either.
        model->undo();
        QVERIFY(m_recorder.eventsOf<AnalyticsEvent::UndoRedo>().isEmpty());
        model->deleteColumn(0);
        QTRY_VERIFY(model->canUndo());
        // Recording closes the gate without emptying the history. The undo in between leaves the
        // song at 3 columns, and the same step is on offer again afterwards.
        model->setIsRecording(true);
        QVERIFY(!model->canUndo());
        model->undo();
        QCOMPARE(model->compositionBlockCount(), qint64(3));
        model->setIsRecording(false);
        QVERIFY(model->canUndo());
    }
};

// Runs the private slots under a core application with an event loop and no window system, which
// the waits and coroutines need. The class has Q_OBJECT in a source file, so its generated moc
// code is included right after.
QTEST_GUILESS_MAIN(ProjectEditViewModelTest)
#include "tst_ProjectEditViewModel.moc"

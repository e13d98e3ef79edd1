// The song editor's sample picker on its own: a working copy, player loads, history
// and transport it works through (recorded), a recording player and a fake service.
#include "EditorFixtures.h"

#include "Core/API/Entity/V3TrackLookup.h"
#include "ProjectEditFeature/ProjectEditSamplePicking.h"
#include "ProjectEditFeature/TimelineViewContext.h"

#include "tests/support/RunTask.h"

#include <QSignalSpy>
#include <QTest>

using S = V3CompositionEntry::Strength;

// Drives ProjectEditSamplePicking through a set of callbacks that stand in for the editor and
// write down what they are asked. The callbacks work on m_project, the working copy the part reads
// and writes, and append to m_calls, so a test can compare whole sequences as well as results. A
// normal run is prepare, which pauses the song and notes its position, then open, select and end,
// which brings playback back. Failures are injected with m_failLoads and m_tagsFail, and init
// rebuilds all of this state before each test and data row.
class ProjectEditSamplePickingTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingPlayer> m_player;
    // The part gets a reference to this context, so the context has to outlive it.
    std::unique_ptr<TimelineViewContext> m_timeline;
    std::optional<V3Project> m_project;
    QStringList m_calls; // what the part asked of the editor, in order
    // Filled before a load can throw, so refused loads are in here as well.
    QList<V3Project> m_loads;
    QList<std::pair<V3Project, V3Project>> m_undos;
    QList<AnalyticsEvent::SampleAction> m_actions;
    QStringList m_reports;
    // Kept out of m_calls, so the expected sequences say nothing about modals. Unset means no
    // modal was requested, which differs from a request for none.
    std::optional<ProjectEditModalType> m_modal;
    int m_failLoads = 0; // the next so many loads throw
    int m_tagRequests = 0;
    bool m_tagsFail = false;
    double m_playhead = 0;
    CancellationSource m_alive;
    std::unique_ptr<ProjectEditSamplePicking> m_part;

    // The callbacks capture this and read the members when called, so a test may change m_playhead
    // or m_failLoads after the part was built.
    ProjectEditSamplePicking::Editor editor()
    {
        ProjectEditSamplePicking::Editor e;
        // The return type is spelled out because a plain lambda would return a copy instead of the
        // working project itself.
        e.project = [this]() -> const std::optional<V3Project> & { return m_project; };
        e.setProject = [this](const V3Project &project) {
            m_project = project;
            m_calls << "write";
        };
        // A coroutine, so the project is taken by value and stays alive across the await. The call
        // and the project are noted first, then an injected failure throws before the player sees
        // anything.
        e.loadIntoPlayer = [this](V3Project project) -> QCoro::Task<> {
            m_calls << "load";
            m_loads << project;
            if (m_failLoads > 0) {
                --m_failLoads;
                throw std::runtime_error("load failed");
            }
            co_await m_player->load(std::move(project), false);
        };
        e.applyOutroStates = [this] { m_calls << "outros"; };
        e.syncMuteState = [this](const V3Project &project) {
            // Compares with the working copy at the time of the call: syncing mutes from a project
            // other than the one last written shows up as a different entry and breaks the
            // expected list.
            m_calls << (project == *m_project ? "mutes" : "mutes of another");
        };
        e.registerUndo = [this](const V3Project &before, const V3Project &after) {
            m_calls << "undo step";
            m_undos << std::pair{before, after};
        };
        e.playheadSeconds = [this] { return m_playhead; };
        e.setIsPlaying = [this](bool playing) { m_calls << (playing ? "playing" : "not playing"); };
        e.watchPlayback = [this] { m_calls << "watch"; };
        e.selectBlock = [this](int block) { m_calls << QStringLiteral("block %1").arg(block); };
        e.setModal = [this](const ProjectEditModalType &modal) { m_modal = modal; };
        e.chordsChanged = [this] { m_calls << "chords"; };
        e.report = [this](std::exception_ptr error, const char *) { m_reports << ErrorHandler::describe(error); };
        e.track = [this](const AnalyticsEvent &event) {
            if (const auto *action = std::get_if<AnalyticsEvent::SampleAction>(&event.value))
                m_actions << *action;
        };
        return e;
    }

    // Starts from the unimplemented client and fills in the two requests the picker needs here.
    V3APIClient api()
    {
        V3APIClient client = V3APIClient::unimplemented();
        client.getTags = [this]() -> QCoro::Task<V3TagsResponse> {
            // Counted before the failure, so a refused request counts too.
            ++m_tagRequests;
            if (m_tagsFail)
                throw std::runtime_error("no tags");
            V3TagsResponse tags;
            tags.genres = {{"hiphop", "Hip Hop"}, {"house", "House"}};
            tags.instruments.me = {{"piano", "Piano"}, {"synth", "Synth"}};
            co_return tags;
        };
        client.getSamples = [](V3SamplesRequest, std::optional<qint64>,
                               std::optional<qint64>) -> QCoro::Task<V3SamplesResponse> {
            V3SamplesResponse response;
            response.samples = {fixtures::sample("p", V3Stem::melody, 1)};
            // One code has a label in the tag dictionary and one has none, which shows that the
            // search leaves out what it cannot name.
            response.facets.instruments = {"synth", "unknown"};
            co_return response;
        };
        return client;
    }

    // Dereferences the lookup, so the id must exist; the tests with an unknown track return before
    // they get here.
    const V3Track &track(const QString &id) const { return *trackWithId(m_project->trackData, id); }
    // Leaves the player playing at 12 s. Its play from 0 is recorded too and is the first entry in
    // the expected plays.
    void playSong()
    {
        runTask(m_player->load(*m_project, false));
        m_player->play(0, false);
        m_player->setPlayingTime(12);
    }

private slots:
    void init()
    {
        m_player = std::make_shared<RecordingPlayer>();
        m_project = fixtures::project();
        m_timeline = std::make_unique<TimelineViewContext>(m_project);
        m_calls.clear();
        m_loads.clear();
        m_undos.clear();
        m_actions.clear();
        m_reports.clear();
        m_modal.reset();
        m_failLoads = 0;
        m_tagRequests = 0;
        m_tagsFail = false;
        m_playhead = 0;
        // Renewed before the part is built below, because the part keeps a token from this source.
        m_alive = CancellationSource();
        SamplePreviewAudio audio;
        audio.device = AudioGraph::DeviceKind::Null;
        // No files come back and the device is null, so previews neither download nor sound.
        audio.fetchFiles = [](QStringList, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> { co_return {}; };
        m_part =
            std::make_unique<ProjectEditSamplePicking>(m_player, *m_timeline, api(), audio, m_alive.token(), editor());
    }
    // The part goes first, before the next init replaces the timeline it refers to.
    void cleanup() { m_part.reset(); }

    // Valid indexes run from 0 up to and including the sample count. "me" has two samples, so 0
    // and 1 replace; "bs" has one, so 1 appends and 2 is refused.
    void selections_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("samples"); // after; -1: refused
        QTest::newRow("replace the first") << "me" << 0 << 2;
        QTest::newRow("replace the last") << "me" << 1 << 2;
        QTest::newRow("append at the count") << "bs" << 1 << 2;
        QTest::newRow("past the count") << "bs" << 2 << -1;
        QTest::newRow("below zero") << "bs" << -1 << -1;
        QTest::newRow("no such track") << "xx" << 0 << -1;
    }
    // A selection is written, loaded, then its mutes and outros follow and it is one
    // step from the project before; a refused one touches nothing. Either way the
    // selecting flag is back down at the end.
    void selections()
    {
        QFETCH(QString, trackId);
        QFETCH(int, index);
        QFETCH(int, samples);
        QSignalSpy selecting(m_part.get(), &ProjectEditSamplePicking::isSelectingSampleChanged);
        const V3Project before = *m_project;
        // Stem and name are set on the sample to show that the track takes both over from what was
        // picked.
        V3Sample chosen = fixtures::sample("new", V3Stem::chords);
        chosen.stemName = "Lead";
        runTask(m_part->select(trackId, index, chosen));
        // Two changes, up and down, even when the selection is refused.
        QCOMPARE(selecting.size(), 2);
        QVERIFY(!m_part->isSelectingSample());
        if (samples < 0) {
            QCOMPARE(*m_project, before);
            QVERIFY(m_calls.isEmpty());
            QVERIFY(!m_part->didReplaceSample());
            return;
        }
        // The order matters: the project is written before the player loads it, and the undo step
        // comes last, once the load has succeeded.
        QCOMPARE(m_calls, (QStringList{"write", "load", "outros", "mutes", "undo step"}));
        QCOMPARE(track(trackId).samples.size(), samples);
        QCOMPARE(track(trackId).samples.at(index), chosen);
        QCOMPARE(track(trackId).stem, V3Stem::chords);
        QCOMPARE(track(trackId).stemName, QStringLiteral("Lead"));
        QVERIFY(track(trackId).outroEnabled);
        // The player got exactly the project that is now the working copy, so nothing was altered
        // after the load.
        QCOMPARE(m_loads, QList<V3Project>{*m_project});
        QCOMPARE(m_undos.size(), 1);
        QCOMPARE(m_undos.first().first, before);
        QCOMPARE(m_undos.first().second, *m_project);
        QVERIFY(m_part->didReplaceSample());
        QCOMPARE(m_actions.size(), 1);
        // Judged by the project before the selection. For "bs" at 1 that is 1 < 1, an append, so
        // the event has no old pack.
        const bool replaced = index < trackWithId(before.trackData, trackId)->samples.size();
        QCOMPARE(m_actions.first().oldPack.has_value(), replaced);
    }

    // A new chord progression makes the prompt suggestions stale; the same one does not.
    void chordProgressions()
    {
        V3Sample chosen = fixtures::sample("new", V3Stem::melody);
        runTask(m_part->select("me", 0, chosen));
        QVERIFY(!m_calls.contains("chords"));
        // A default-built progression is enough to count as a change from having none.
        chosen.chordProgression = V3ChordProgression{};
        runTask(m_part->select("me", 1, chosen));
        QVERIFY(m_calls.contains("chords"));
    }

    // With one failure the second load, of the old project, succeeds and the outros follow. With
    // two it throws as well, and the sequence stops at that load.
    void aRefusedLoadPutsTheProjectBack_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("the old project loads") << 1 << QStringList{"write", "load", "write", "mutes", "load", "outros"};
        QTest::newRow("the old project fails too") << 2 << QStringList{"write", "load", "write", "mutes", "load"};
    }
    // Nothing may keep a sample the player never took: the project before is written
    // and loaded again, no step is left, the failure is reported and rethrown.
    void aRefusedLoadPutsTheProjectBack()
    {
        QFETCH(int, failures);
        QFETCH(QStringList, calls);
        const V3Project before = *m_project;
        m_failLoads = failures;
        bool threw = false;
        try {
            runTask(m_part->select("me", 0, fixtures::sample("new", V3Stem::melody)));
        } catch (const std::runtime_error &) {
            // Catching just this type also checks that the original exception comes through and
            // not some wrapper.
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(m_calls, calls);
        QCOMPARE(*m_project, before);
        // The last project offered to the player is the old one, even in the row where that load
        // fails.
        QCOMPARE(m_loads.last(), before);
        QVERIFY(m_undos.isEmpty());
        QVERIFY(m_actions.isEmpty());
        // One report for each load that failed, so the second failure does not hide the first.
        QCOMPARE(m_reports.size(), failures);
        QVERIFY(!m_part->isSelectingSample());
    }

    // The 0 in plays comes from playSong. After a replacement the player holds a newly loaded
    // song, so it is played from 12; without one the paused song is resumed and no play is added.
    void resuming_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QStringList>("calls"); // after the picker closed
        QTest::addColumn<QList<double>>("plays");
        QTest::addColumn<int>("resumes");
        QTest::newRow("playing, replaced: from where it was")
            << true << true << QStringList{"playing", "watch"} << QList<double>{0, 12} << 0;
        QTest::newRow("playing, kept: resumed")
            << true << false << QStringList{"playing", "watch"} << QList<double>{0} << 1;
        QTest::newRow("stopped, replaced: stays stopped") << false << true << QStringList{} << QList<double>{} << 0;
    }
    // The song pauses when the picker opens and comes back when it closes: the
    // player resumes, or after a replacement plays the new song from the same place.
    void resuming()
    {
        QFETCH(bool, playing);
        QFETCH(bool, replace);
        QFETCH(QStringList, calls);
        QFETCH(QList<double>, plays);
        QFETCH(int, resumes);
        if (playing)
            playSong();
        // Differs from the player's 12 so that the source shows: a playing song gives its own
        // time, a stopped one the editor's playhead.
        m_playhead = 3;
        m_part->prepare();
        QCOMPARE(m_part->resumePosition(), std::optional(playing ? 12.0 : 3.0));
        // The timeline is centred on the same moment that playback will return to.
        QCOMPARE(m_timeline->offsetCenterX(), m_timeline->xOffset(playing ? 12.0 : 3.0));
        QCOMPARE(m_part->shouldResumePlayback(), playing);
        if (playing) {
            QCOMPARE(m_player->status(), AudioPlayerStatus::paused);
            QCOMPARE(m_calls, QStringList{"not playing"});
        }
        runTask(m_part->open("me", 1));
        // The block asked for is 1 but the modal carries 0, so its index is not the block number.
        // The strength filter is set on opening as well.
        QCOMPARE(m_modal, std::optional(ProjectEditModalType::sampleSelection("me", V3Stem::melody, 0)));
        QCOMPARE(m_part->strengthFilter(), std::optional(S::high));
        if (replace) {
            runTask(m_part->select("me", 0, fixtures::sample("new", V3Stem::melody)));
        }
        // Pausing, opening and selecting have left entries of their own; what is compared below
        // comes from end alone.
        m_calls.clear();
        m_part->end();
        QCOMPARE(m_modal, std::optional(ProjectEditModalType::none()));
        QCOMPARE(m_calls, calls);
        QCOMPARE(m_player->plays, plays);
        QCOMPARE(m_player->resumes, resumes);
        // Everything remembered for this visit is cleared, so the next opening cannot resume from
        // an old position.
        QVERIFY(!m_part->strengthFilter());
        QVERIFY(!m_part->resumePosition());
        QVERIFY(!m_part->didReplaceSample());
    }

    // Tags load once; the search offers the stem's facets once the first unfiltered
    // page brought them, the whole dictionary before; labels map back to codes.
    void tagsAndFacets()
    {
        runTask(m_part->open("me", 0));
        runTask(m_part->open("bs", 0));
        QCOMPARE(m_tagRequests, 1);
        // Without prepare there is no pause entry, just the block selected by each open.
        QCOMPARE(m_calls, (QStringList{"block 0", "block 0"}));
        QVERIFY(m_part->usesPlaceholderTags(V3Stem::melody));
        QCOMPARE(m_part->searchTags(V3Stem::melody), (QStringList{"Piano", "Synth"}));
        runTask(m_part->fetchSamples(V3Stem::melody, QStringList{"x"}, std::nullopt, 0, 20, {}));
        QVERIFY(m_part->usesPlaceholderTags(V3Stem::melody)); // a filtered page brings no facets
        runTask(m_part->fetchSamples(V3Stem::melody, std::nullopt, std::nullopt, 0, 20, {}));
        QVERIFY(!m_part->usesPlaceholderTags(V3Stem::melody));
        // The facets are "synth" and "unknown": the first becomes its label, the second has none
        // and is dropped, and Piano goes because the facets lack it.
        QCOMPARE(m_part->searchTags(V3Stem::melody), QStringList{"Synth"});
        // Labels are looked up in the whole dictionary, so Piano still maps although the facets no
        // longer offer it. Unknown labels are skipped and the order is kept.
        QCOMPARE(m_part->tagsForStem({"Synth", "Nope", "Piano"}, V3Stem::melody), (QStringList{"synth", "piano"}));
        // For a fill the labels are looked up among the genres instead of the instruments.
        QCOMPARE(m_part->tagsForStem({"House"}, V3Stem::fillEnd), QStringList{"house"});
        runTask(m_part->open("me", 7)); // no such block: nothing opens
        QCOMPARE(m_calls.size(), 2);
    }

    // Tags the service refuses are reported, and the picker still opens.
    void tagsThatFail()
    {
        m_tagsFail = true;
        runTask(m_part->open("me", 0));
        QCOMPARE(m_reports.size(), 1);
        QVERIFY(m_modal);
        // With no dictionary loaded a label has no code, so the result is empty instead of the raw
        // label.
        QVERIFY(m_part->tagsForStem({"Piano"}, V3Stem::melody).isEmpty());
        // A failure is not remembered as loaded. This second request fails too, yet nothing is
        // thrown out of the call.
        runTask(m_part->loadTagsIfNeeded()); // asked again next time
        QCOMPARE(m_tagRequests, 2);
    }
};

// Runs on a core application without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(ProjectEditSamplePickingTest)
#include "tst_ProjectEditSamplePicking.moc"

// The shell's hold on a project open on the sample selection screen, saving against
// the real development service: the service stores the project as the screen edited
// it, and a refused save is shown by the model and answered false to the shell.
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Environment/Localized.h"
#include "tests/support/Notices.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "app/Shell/ProjectEditorSession.h"
#include "app/Shell/SampleSelectionSession.h"
#include "tests/SampleSelectionFeature/SilentAudio.h"
#include "tests/support/RunTask.h"
#include "tests/V3APIClientLive/DevServiceSession.h"

#include <QTest>

// Runs SampleSelectionSession, and the ProjectEditorSession that follows it, over a real client
// signed in to a service started once for the whole class. A test first resets the service and the
// recorded notices, creates a project through m_client and wraps it in a shared V3ProjectState. It
// then waits for the screen's model to load before acting, as the loading is asynchronous. Results
// are checked on the session or the editor and again by fetching the project from the service.
// initTestCase must succeed first, because the tests use the client and the dependency overrides
// it prepares.
class tst_SampleSelectionSession : public QObject {
    Q_OBJECT

    DevServiceSession m_service;
    // Empty until the service has started. The tests dereference it unchecked, which holds because
    // QtTest skips them when initTestCase fails.
    std::optional<V3APIClient> m_client;
    std::optional<Dependencies::Scope> m_scope;

private slots:
    void initTestCase()
    {
        notices::record();
        const std::optional<QString> failure = m_service.start();
        // start() answers a reason on failure and nothing on success; value_or keeps the message
        // expression valid in both cases.
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        m_client = m_service.liveClient();
        QVERIFY(m_service.signIn(*m_client));
        Localization::setResolver([] { return false; });
        UserDefaultsClient defaults = visitedSelectionDefaults();
        // Every save counts as a later one, and the setter drops its value, so one row cannot
        // change the path of the next.
        defaults.hasCompletedFirstSave = [] { return true; };
        defaults.setHasCompletedFirstSave = [](bool) {};
        const AnalyticsClient analytics = ignoredAnalytics();
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(*m_client);
            d.set<LocalStore>(LocalStore::inMemory());
            d.set<UserDefaultsClient>(defaults);
            d.set<AnalyticsClient>(analytics);
        }));
    }
    void cleanupTestCase()
    {
        // The overrides hand out a client of the running service, so they end before it stops.
        m_scope.reset();
        m_service.stop();
    }

    void saveStoresTheScreensProject_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("saved") << false;
        QTest::newRow("refused by the service") << true;
    }
    void saveStoresTheScreensProject()
    {
        QFETCH(bool, refused);
        // The notice counts below are exact, so each row starts with a reset service and an empty
        // list.
        QCOMPARE(m_service.control("POST", "reset"), 200);
        notices::clear();
        std::optional<V3ProjectResponse> created;
        // outcomeOf fills created through the pointer; it may be dereferenced only once this check
        // has passed.
        QVERIFY(outcomeOf(m_client->createProject({std::nullopt, std::nullopt, std::nullopt}), &created).succeeded);
        auto state = std::make_shared<V3ProjectState>(created->project, true);
        SampleSelectionSession session(state, {}, {}, std::nullopt);
        // The macro keeps the event loop turning while the screen loads, for at most a minute.
        QTRY_VERIFY_WITH_TIMEOUT(!session.viewModel()->isLoading(), 60000);
        // An edit made on the screen, which the shared state has not seen yet.
        const QString name = QStringLiteral("Named on the screen");
        QVERIFY(session.viewModel()->renameProject(name));
        QVERIFY(session.hasUnsavedChanges());
        // Asks for 20 refusals rather than one, so that a repeated attempt at the same save would
        // be refused as well.
        if (refused)
            QCOMPARE(m_service.control("POST", "faults",
                                       {{"method", "POST"},
                                        {"path", "/api/internal/v3/mobile/projects/save"},
                                        {"status", 500},
                                        {"count", 20}}),
                     200);

        QCOMPARE(runTask(session.saveProject()), !refused);
        if (refused) {
            // Exactly one notice: the failure is neither silent nor announced by both the model
            // and the shell.
            QCOMPARE(notices::count(), 1);
            QCOMPARE(notices::all().first().text, SampleSelectionViewModel::saveFailedText());
            // A refused save keeps the edit pending and the project unpersisted, so the user can
            // save again.
            QVERIFY(session.hasUnsavedChanges());
            QVERIFY(!session.isPersistedProject());
            return;
        }
        QCOMPARE(notices::count(), 0);
        QVERIFY(!session.hasUnsavedChanges());
        QVERIFY(session.isPersistedProject());
        std::optional<V3PersistedProjectResponse> stored;
        // state was built without a remote id, so the id read here shows that the save also
        // updated the shared state.
        QVERIFY(outcomeOf(m_client->getProject(*state->remoteId()), &stored).succeeded);
        QCOMPARE(stored->project.name, name);
    }

    // A saved project whose arrangement was edited and whose bass track holds
    // one sample, opened again and taken to the song editor: the song
    // generation adds candidates to the bass, and the arrangement stays the saved one.
    void theTripToTheEditorKeepsTheSavedArrangement()
    {
        using Strength = V3CompositionEntry::Strength;
        QCOMPARE(m_service.control("POST", "reset"), 200);
        notices::clear();
        std::optional<V3ProjectResponse> created;
        QVERIFY(outcomeOf(m_client->createProject({std::nullopt, std::nullopt, std::nullopt}), &created).succeeded);
        V3Project project = created->project;
        QString bassId;
        for (V3Track &track : project.trackData.tracks)
            if (track.stem == V3Stem::bass) {
                // Cut to one sample so that candidates added by the song generation show up as a
                // count of two or more.
                track.samples = {track.samples.first()};
                bassId = track.id;
            }
        // Guards the dereferences of composition below and the later lookups by bassId.
        QVERIFY(!bassId.isEmpty() && project.composition);
        // One block more on every track, the first one loud, the third muted.
        for (auto it = project.composition->begin(); it != project.composition->end(); ++it) {
            QList<V3CompositionEntry> &blocks = it.value();
            // More than three blocks keep the edited ones apart from the appended one: with four,
            // indexes 0 and 2 change, 1 and 3 stay, and the new block gets index 4.
            QVERIFY(blocks.size() > 3);
            blocks.first().strength = Strength::special;
            blocks[2].strength = Strength::mute;
            V3CompositionEntry more;
            more.strength = Strength::high;
            blocks.append(more);
        }
        std::optional<V3PersistedProjectResponse> saved;
        // Saved by the client before a session exists, so the project opens below as one already
        // stored, with its remote id and etag.
        QVERIFY(outcomeOf(m_client->saveProject(project), &saved).succeeded);
        // Reduces a track's blocks to strength and sample index, in order. A track without blocks
        // gives an empty list.
        const auto arrangement = [](const V3Project &p, const QString &trackId) {
            QList<QPair<Strength, qint64>> blocks;
            for (const V3CompositionEntry &block : p.composition.value_or(V3Composition{}).value(trackId))
                blocks.append({block.strength, block.sampleIndex});
            return blocks;
        };

        auto state = std::make_shared<V3ProjectState>(saved->project, false, saved->remoteId, saved->etag);
        SampleSelectionSession session(state, {}, {}, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!session.viewModel()->isLoading(), 60000);
        session.viewModel()->createSong();
        QTRY_VERIFY_WITH_TIMEOUT(session.viewModel()->shouldNavigateToProjectEdit(), 20000);
        QCOMPARE(notices::count(), 0);
        // The editor gets the same shared state as the selection screen, which is how the
        // generated candidates reach it.
        ProjectEditorSession editor(state);
        const V3Project &edited = *editor.viewModel()->v3Project();
        QVERIFY(trackWithId(edited, bassId).samples.size() >= 2);
        // The expected size includes the appended block, so falling back to the created
        // arrangement would be one short.
        QCOMPARE(editor.viewModel()->compositionBlockCount(), arrangement(project, bassId).size());
        for (const V3Track &track : project.trackData.tracks)
            QCOMPARE(arrangement(edited, track.id), arrangement(project, track.id));

        std::optional<V3PersistedProjectResponse> stored;
        QVERIFY(outcomeOf(m_client->getProject(saved->remoteId), &stored).succeeded);
        // An unchanged etag shows that the trip itself stored nothing on the service.
        QCOMPARE(stored->etag, saved->etag);
        for (const V3Track &track : project.trackData.tracks)
            QCOMPARE(arrangement(stored->project, track.id), arrangement(project, track.id));
    }

private:
    // The reference points into project, so the caller must keep that object alive. An unknown id
    // throws, as there is no track to refer to.
    static const V3Track &trackWithId(const V3Project &project, const QString &id)
    {
        for (const V3Track &track : project.trackData.tracks)
            if (track.id == id)
                return track;
        throw std::logic_error("no such track");
    }
};

QTEST_MAIN(tst_SampleSelectionSession)
#include "tst_SampleSelectionSession.moc"

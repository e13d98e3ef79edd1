// Saving from the sample selection screen against the real development
// service: every outcome on the shell's route and on the alerts' route, a new
// copy, a project deleted on the service and saved again, the project limit.

#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Environment/Localized.h"
#include "tests/support/Notices.h"
#include "ProjectService/ProjectSaveHelper.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"
#include "tests/SampleSelectionFeature/SilentAudio.h"
#include "tests/V3APIClientLive/DevServiceSession.h"

#include <QTest>

namespace {

// Named in the fault of the failed case, so that the fault is aimed at saves and not at the other
// calls.
const QString savePath = QStringLiteral("/api/internal/v3/mobile/projects/save");

// Goes through the data table as an int and is cast back in outcomes(), so the type needs no
// metatype declaration.
enum class SaveCase { saved, conflict, limit, failed, deletedOnServer };

} // namespace

// One service is started for the whole run, and init() resets it before each test, so that project
// counts start from nothing. A test then opens a model on a new project, saves it by one of two
// routes through save(), and checks the model, the notices and the service's own list.
class SampleSelectionSaveLiveTest : public QObject {
    Q_OBJECT

    DevServiceSession m_service;
    // Empty until initTestCase() has started the service, since the client can be made only then.
    std::optional<V3APIClient> m_client;
    // Made once: init() resets the service but hands this same store to every test, so what
    // earlier tests put there is still in it.
    std::shared_ptr<LocalStore> m_store = LocalStore::inMemory();
    // The client overrides last as long as this scope: init() fills it and cleanup() empties it,
    // so no test sees another's clients.
    std::optional<Dependencies::Scope> m_scope;
    QList<AnalyticsEvent> m_events;
    int m_saved = 0; // callbacks of a successful save

    // Needs m_client to be set, so it must not be called before initTestCase() has filled it.
    V3APIClient client() const { return *m_client; }

    // Throws where a test would use QVERIFY, because that macro leaves with a bare return, which a
    // function with a result cannot do.
    V3Project freshProject()
    {
        std::optional<V3ProjectResponse> created;
        if (!outcomeOf(client().createProject({std::nullopt, std::nullopt, std::nullopt}), &created).succeeded)
            throw std::runtime_error("the service made no project");
        return created->project;
    }

    // Counts what one answer to the list call holds and asks for no further page, which is enough
    // for the one or two projects a test makes here.
    qsizetype projectsOnService()
    {
        std::optional<V3ProjectListResponse> list;
        if (!outcomeOf(client().listProjects(1, 50, std::nullopt, std::nullopt, std::nullopt), &list).succeeded)
            throw std::runtime_error("no project list");
        return list->projects.size();
    }

    // Gives back a model whose first load has ended, so that a save does not compete with it. A
    // load of more than five seconds ends the whole run. The callback holds this object and counts
    // successful saves in m_saved.
    std::unique_ptr<SampleSelectionViewModel> open(std::shared_ptr<V3ProjectState> state)
    {
        auto model = std::make_unique<SampleSelectionViewModel>(
            std::move(state), QMap<QString, QString>{}, V3InstrumentTags{}, std::nullopt,
            [this](const V3PersistedProjectResponse &) { ++m_saved; }, silentAudio());
        if (!QTest::qWaitFor([&] { return !model->isLoading(); }, 5000))
            qFatal("the model did not load");
        return model;
    }

    // Saves through the route; true when it saved.
    bool save(SampleSelectionViewModel &model, bool shellRoute)
    {
        // On this route the task itself returns whether the project was saved.
        if (shellRoute)
            return runTask(model.saveProject());
        // Nothing is returned here, so the end of the save is awaited through isSaving(), which is
        // already true when confirmSave() returns.
        model.confirmSave();
        if (!QTest::qWaitFor([&] { return !model.isSaving(); }, 20000))
            qFatal("the save did not end");
        // Success is read from what the save leaves behind: no unsaved edits, a persisted project
        // and no alert. A conflict fails this by its alert, a refused save by its unsaved edits.
        return !model.hasUnsavedChanges() && model.isPersistedProject() && !model.alertState();
    }

    // A failing QVERIFY leaves just this helper: the test is marked as failed but goes on in the
    // caller.
    void rename(SampleSelectionViewModel &model, const QString &name) { QVERIFY(model.renameProject(name)); }

private slots:
    void initTestCase()
    {
        notices::record();
        const std::optional<QString> failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        m_client = m_service.liveClient();
        QVERIFY(m_service.signIn(client()));
        // Fixes the language, so that the texts compared later do not depend on the machine's
        // settings.
        Localization::setResolver([] { return false; });
        QLoggingCategory::setFilterRules(QStringLiteral("com.melvaron.sampleselection.viewmodel.debug=false"));
    }

    void init()
    {
        // Drops the projects, limits and faults of the test before; the counts of 1 and 2 expected
        // below rest on this.
        QCOMPARE(m_service.control("POST", "reset"), 200);
        notices::clear();
        m_events.clear();
        m_saved = 0;
        UserDefaultsClient defaults = UserDefaultsClient::unimplemented();
        // The screen counts as opened before, which keeps the first-open tutorial prompt out of
        // these tests.
        defaults.hasOpenedSampleSelection = [] { return true; };
        defaults.hasCompletedFirstSave = [] { return true; };
        defaults.setHasCompletedFirstSave = [](bool) {};
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [this](const AnalyticsEvent &event) { m_events << event; };
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(client());
            d.set<LocalStore>(m_store);
            d.set<UserDefaultsClient>(defaults);
            d.set<AnalyticsClient>(analytics);
        }));
    }

    void cleanup() { m_scope.reset(); }
    void cleanupTestCase() { m_service.stop(); }

    void outcomes_data()
    {
        QTest::addColumn<bool>("shellRoute");
        QTest::addColumn<int>("outcome");
        // Two routes with five outcomes each give ten rows.
        for (bool shell : {true, false}) {
            const char *route = shell ? "shell" : "alert";
            QTest::addRow("%s: saved", route) << shell << int(SaveCase::saved);
            QTest::addRow("%s: conflict", route) << shell << int(SaveCase::conflict);
            QTest::addRow("%s: project limit", route) << shell << int(SaveCase::limit);
            QTest::addRow("%s: failed", route) << shell << int(SaveCase::failed);
            QTest::addRow("%s: deleted on the service, then saved again", route)
                << shell << int(SaveCase::deletedOnServer);
        }
    }

    void outcomes()
    {
        QFETCH(bool, shellRoute);
        QFETCH(int, outcome);
        const SaveCase expected = SaveCase(outcome);
        // The flag marks the project as newly created, so the model has unsaved changes from the
        // start and can be saved without an edit.
        auto state = std::make_shared<V3ProjectState>(freshProject(), true);
        // With a limit of 1, another project is saved first and takes the only place. The project
        // under test would be the second, so its save is refused.
        if (expected == SaveCase::limit) {
            QCOMPARE(m_service.control("POST", "limits", {{"projects", 1}}), 200);
            V3ProjectState other(freshProject(), true);
            QVERIFY(std::holds_alternative<SaveOutcomes::SavedToServer>(
                runTask(ProjectSaveHelper::save(other.project(), other, client(), *m_store))));
        }
        // No earlier save is made for this case, so the first request the fault can meet is the
        // save being tested.
        if (expected == SaveCase::failed) {
            QJsonObject fault{{"method", "POST"}, {"path", savePath}, {"status", 500}, {"count", 20}};
            QCOMPARE(m_service.control("POST", "faults", fault), 200);
        }
        auto model = open(state);
        // Both cases need a project the service already knows, so a first save gives the state its
        // remote id and etag.
        if (expected == SaveCase::conflict || expected == SaveCase::deletedOnServer) {
            QVERIFY(save(*model, shellRoute));
            const QString remoteId = *state->remoteId();
            if (expected == SaveCase::conflict) {
                // Plays a second device: another state with the same remote id and etag saves
                // first, so the etag held by the model's state is out of date when its own save
                // comes.
                V3ProjectState elsewhere(state->project(), false, remoteId, state->etag());
                V3Project theirs = elsewhere.project();
                theirs.name = QStringLiteral("Theirs");
                elsewhere.setProject(theirs);
                QVERIFY(std::holds_alternative<SaveOutcomes::SavedToServer>(
                    runTask(ProjectSaveHelper::save(theirs, elsewhere, client(), *m_store))));
            } else {
                // Deleted behind the model's back: its state still holds the remote id of a
                // project that is gone.
                QVERIFY(outcomeOf(client().deleteProject(remoteId, *state->etag())).succeeded);
            }
            // Gives the second save something to store. The notices and the callback count of the
            // first save are then cleared, so that the checks below see the second one alone.
            rename(*model, QStringLiteral("Mine"));
            notices::clear();
            m_saved = 0;
        }
        const bool saved = save(*model, shellRoute);
        QCOMPARE(saved, expected == SaveCase::saved);
        QVERIFY(!model->isSaving());
        switch (expected) {
        case SaveCase::saved:
            QVERIFY(state->remoteId());
            QVERIFY(!model->hasUnsavedChanges());
            // The shell's route is quiet on success; the alert's route says so.
            QCOMPARE(notices::count(), shellRoute ? 0 : 1);
            QCOMPARE(m_saved, shellRoute ? 0 : 1);
            QCOMPARE(projectsOnService(), 1);
            break;
        case SaveCase::conflict:
            QCOMPARE(model->alertState()->kind, SampleSelectionAlertState::Kind::conflictResolution);
            // The service's version is kept with the alert, so that the user's answer can load it
            // or override it.
            QCOMPARE(model->pendingConflictResponse()->project.name, QStringLiteral("Theirs"));
            QVERIFY(model->hasUnsavedChanges());
            break;
        case SaveCase::limit:
            QCOMPARE(notices::all().first().text, SampleSelectionViewModel::projectLimitText());
            QVERIFY(model->hasUnsavedChanges());
            // The one project is the other one, which took the place; the refused save left
            // nothing behind.
            QCOMPARE(projectsOnService(), 1);
            break;
        case SaveCase::failed:
            // Never silent, whichever route.
            QCOMPARE(notices::all().first().text, SampleSelectionViewModel::saveFailedText());
            QVERIFY(model->hasUnsavedChanges());
            break;
        case SaveCase::deletedOnServer: {
            QCOMPARE(model->alertState()->kind, SampleSelectionAlertState::Kind::deletedOnServer);
            QVERIFY(model->hasUnsavedChanges());
            // The edits are not lost: the next save stores them as a new project.
            model->setAlertState(std::nullopt);
            // The alert had to be cleared first, because on the alerts' route save() counts a set
            // alert as not saved.
            QVERIFY(save(*model, shellRoute));
            // The deleted project is not in the list any more, so the one found is the new one.
            QCOMPARE(projectsOnService(), 1);
            QCOMPARE(model->selectedProject().name, QStringLiteral("Mine"));
            break;
        }
        }
    }

    void saveNewCopyMakesASecondProject()
    {
        auto state = std::make_shared<V3ProjectState>(freshProject(), true);
        auto model = open(state);
        QVERIFY(save(*model, false));
        // Both ids are kept before the copy is made: the same state object then stands for the
        // copy, and the first project's ids could not be read from it.
        const QString firstRemote = *state->remoteId();
        const QUuid firstId = model->selectedProject().id;
        model->saveNewCopy();
        QVERIFY(QTest::qWaitFor([&] { return !model->isSaving(); }, 20000));
        QVERIFY(state->remoteId() && *state->remoteId() != firstRemote);
        QVERIFY(model->selectedProject().id != firstId);
        QVERIFY(!model->hasUnsavedChanges());
        // The first project stays on the service beside its copy.
        QCOMPARE(projectsOnService(), 2);
    }

    void conflictAnswers_data()
    {
        QTest::addColumn<bool>("keepMine");
        QTest::newRow("keep my version") << true;
        QTest::newRow("load the server's version") << false;
    }

    // Builds the same conflict for both answers and then checks that the model and the service end
    // with the same name, "Mine" or "Theirs".
    void conflictAnswers()
    {
        QFETCH(bool, keepMine);
        auto state = std::make_shared<V3ProjectState>(freshProject(), true);
        auto model = open(state);
        QVERIFY(save(*model, false));
        V3ProjectState elsewhere(state->project(), false, state->remoteId(), state->etag());
        V3Project theirs = elsewhere.project();
        theirs.name = QStringLiteral("Theirs");
        elsewhere.setProject(theirs);
        QVERIFY(std::holds_alternative<SaveOutcomes::SavedToServer>(
            runTask(ProjectSaveHelper::save(theirs, elsewhere, client(), *m_store))));
        rename(*model, QStringLiteral("Mine"));
        QVERIFY(!save(*model, false));
        QVERIFY(model->pendingConflictResponse());
        if (keepMine) {
            // Keeping the local version means another save, so its end is awaited. Loading the
            // server's version works from the response already held and is checked at once.
            model->keepMyVersion();
            QVERIFY(QTest::qWaitFor([&] { return !model->isSaving(); }, 20000));
        } else {
            model->loadServerVersion();
        }
        QVERIFY(!model->pendingConflictResponse());
        QVERIFY(!model->hasUnsavedChanges());
        const QString expected = keepMine ? QStringLiteral("Mine") : QStringLiteral("Theirs");
        QCOMPARE(model->selectedProject().name, expected);
        // Read back from the service, since the model alone could show the right name without its
        // having been stored.
        std::optional<V3PersistedProjectResponse> onService;
        QVERIFY(outcomeOf(client().getProject(*state->remoteId()), &onService).succeeded);
        QCOMPARE(onService->project.name, expected);
    }
};

QTEST_GUILESS_MAIN(SampleSelectionSaveLiveTest)
#include "tst_SampleSelectionSaveLive.moc"

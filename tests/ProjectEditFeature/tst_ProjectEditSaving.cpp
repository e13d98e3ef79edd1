// Saving, conflicts and renaming of the song editor against the real development service.
#include "EditorFixtures.h"

#include "SignedInService.h"

#include "Core/CoreData/LocalStore.h"
#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/Task/CancellationScope.h"
#include "tests/support/Notices.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "tests/HeldSaveCases.h"

#include <QJsonObject>
#include <QTest>
#include <QTimer>

// Drives a ProjectEditViewModel over a shared V3ProjectState against a signed-in service session
// that lasts for the whole class, and compares three things after a save: the local state, what
// the user is told, and what the service has stored. Before each test init installs a fresh
// player, recorder and dependency scope and removes leftover faults; cleanup drops them and resets
// the service. A typical test creates a project through the client, opens an editor on it, then
// goes through requestSave, confirmSave and a wait for isSaving to drop. Failures, delays and
// refusals are arranged on the service before the save that is meant to meet them.
class ProjectEditSavingTest : public QObject {
    Q_OBJECT

    SignedInService m_signedIn;
    // Both references point into m_signedIn, which must stay declared before them so that it
    // exists when they are bound.
    DevServiceSession &m_service = m_signedIn.service;
    V3APIClient &m_client = m_signedIn.client;
    std::shared_ptr<RecordingPlayer> m_player;
    EditorRecorder m_recorder;
    std::optional<Dependencies::Scope> m_scope;
    // The state behind the editor opened last by editorOn. It stays null in a test that builds its
    // view model without one.
    std::shared_ptr<V3ProjectState> m_state;
    // Taken from the service's own tag list, since createProject needs a genre to ask for.
    QString m_genre;
    // Counts projectSavedExternally notifications. The observer is registered once for the class,
    // so init sets the count back to 0 for each test.
    int m_savedNotices = 0;

    // Ends the run with qFatal because the QVERIFY macros return without a value and cannot stand
    // in a function that returns one. The optional is read only after the outcome has succeeded.
    V3Project createdProject()
    {
        std::optional<V3ProjectResponse> created;
        const Outcome outcome =
            outcomeOf(m_client.createProject({QStringList{m_genre}, std::nullopt, std::nullopt}), &created);
        if (!outcome.succeeded)
            qFatal("the service created no project");
        return created->project;
    }

    // Keeps the state in m_state so that the test looks at the same object the editor writes to.
    // viewDidLoad has finished when this returns. A second call in one test replaces m_state, so
    // anything needed from the old state must be copied out before.
    std::unique_ptr<ProjectEditViewModel> editorOn(std::shared_ptr<V3ProjectState> state)
    {
        m_state = std::move(state);
        auto model = std::make_unique<ProjectEditViewModel>(m_state->project(), true, m_state);
        runTask(model->viewDidLoad());
        return model;
    }

    // The project has been created by the service but has no remote id in the state yet, so its
    // first save goes out as a POST to the save path, and later ones as a PUT to the project's own
    // path.
    std::unique_ptr<ProjectEditViewModel> editorOnNewProject()
    {
        return editorOn(std::make_shared<V3ProjectState>(createdProject(), true));
    }

    // Returns when the save has ended, whether it succeeded or not, so each caller checks the
    // outcome itself. It accepts only the plain save question; a state that leads to another
    // question has to be driven by hand. A check that fails in here leaves just this helper, and
    // the test goes on.
    static void save(ProjectEditViewModel &model)
    {
        model.requestSave();
        QCOMPARE(model.alertState(), std::optional(ProjectEditAlertState::saveConfirmation));
        model.confirmSave();
        // Saving has to be under way as soon as confirmSave returns. Otherwise the wait below
        // could pass before the save had begun.
        QVERIFY(model.isSaving());
        QTRY_VERIFY_WITH_TIMEOUT(!model.isSaving(), 10000);
    }

    // Reads the project back from the service, so a check on the result does not depend on what
    // the editor believes it has sent.
    V3PersistedProjectResponse onService(const QString &remoteId)
    {
        std::optional<V3PersistedProjectResponse> stored;
        if (!outcomeOf(m_client.getProject(remoteId), &stored).succeeded)
            qFatal("the project is not on the service");
        return *stored;
    }

    // What another client does: renames the project on the service, giving its new entity tag.
    V3PersistedProjectResponse renameElsewhere(const QString &remoteId, const QString &name)
    {
        // Reads the current entity tag first, so this replace is accepted. The tag the editor
        // holds is then out of date, and its next save meets a conflict.
        V3PersistedProjectResponse stored = onService(remoteId);
        stored.project.name = name;
        stored.project.trackData.tracks.first().volume = 0; // and mutes a track
        std::optional<V3PersistedProjectResponse> replaced;
        if (!outcomeOf(m_client.replaceProject(remoteId, stored.project, stored.etag.value_or(QString())), &replaced)
                 .succeeded)
            qFatal("the other client could not replace the project");
        return *replaced;
    }

    // Gives an empty string when nothing has been shown, so a comparison with an expected text
    // fails instead of reading past an empty list.
    QString lastToast() const
    {
        const auto &toasts = notices::all();
        return toasts.isEmpty() ? QString() : toasts.last().text;
    }

private slots:
    void initTestCase()
    {
        notices::record();
        const std::optional<QString> failure = m_signedIn.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        std::optional<V3TagsResponse> tags;
        QVERIFY(outcomeOf(m_client.getTags(), &tags).succeeded);
        // Needs the service to list at least one genre, as firstKey has nothing to give for an
        // empty map.
        m_genre = tags->genres.firstKey();
        NotificationCenter::defaultCenter().observe(Notifications::projectSavedExternally, this,
                                                    [this](const Notification &) { ++m_savedNotices; });
    }
    void cleanupTestCase() { m_service.stop(); }

    void init()
    {
        m_player = std::make_shared<RecordingPlayer>();
        // Emptied before the scope installs it below, so events and errors counted by a test are
        // its own.
        m_recorder = {};
        m_savedNotices = 0;
        // In place before the test body runs, so that the editor built there finds the recording
        // player, the signed-in client and the recorder.
        m_scope.emplace(Dependencies::override([this](Dependencies &d) {
            d.set<AudioPlayerService>(m_player);
            d.set<V3APIClient>(m_client);
            m_recorder.install(d);
        }));
        notices::clear();
        // A test that stops at a failed check never reaches its own removal of faults. Without
        // this, what was left of a fault with a count of 10 would hit the next test's saves.
        QCOMPARE(m_service.control("DELETE", "faults"), 200);
    }
    // Runs after a failed test too. theProjectLimit sets a limit of 0 and does not lift it, so the
    // tests that follow depend on the reset posted here.
    void cleanup()
    {
        m_scope.reset();
        m_state.reset();
        m_service.control("POST", "reset");
    }

    // The first save must leave a remote id and an entity tag in the state, because the second one
    // needs both to replace the same project.
    void aFirstSaveCreatesThenTheNextReplaces()
    {
        auto model = editorOnNewProject();
        save(*model);
        QVERIFY(m_state->remoteId());
        QVERIFY(m_state->etag());
        QVERIFY(!m_state->hasUnsavedChanges());
        QCOMPARE(lastToast(), ProjectEditViewModel::changesSavedText());
        QCOMPARE(m_savedNotices, 1);
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::FirstProjectSaved>().size(), 1);
        QVERIFY(m_recorder.firstSaveDone);
        const QString remoteId = *m_state->remoteId();
        const QString firstTag = *m_state->etag();

        // Two kinds of edit, tempo and name, travel in one save. The new name is set first and
        // then committed, and both values are read back from the service below.
        model->setBPM(97);
        model->setRenameProjectName("Second save");
        model->commitRename();
        save(*model);
        QCOMPARE(*m_state->remoteId(), remoteId); // replaced, not created again
        // The state must take over the tag that came back with the replace; with the old one, a
        // third save would be refused as a conflict with the editor's own work.
        QVERIFY(*m_state->etag() != firstTag);
        const V3PersistedProjectResponse stored = onService(remoteId);
        QCOMPARE(stored.project.bpm, qint64(97));
        QCOMPARE(stored.project.name, QStringLiteral("Second save"));
        // Each save counts as ProjectSaved, giving 2, while FirstProjectSaved stays at 1.
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::ProjectSaved>().size(), 2);
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::FirstProjectSaved>().size(), 1);
    }

    void editsMadeDuringASaveStayUnsaved()
    {
        auto model = editorOnNewProject();
        // The service answers slowly, so the user edits while the save is on its way.
        QCOMPARE(m_service.control(
                     "POST", "faults",
                     {{"method", "POST"}, {"path", "/api/internal/v3/mobile/projects/save"}, {"delay_ms", 400}}),
                 200);
        // Confirms directly instead of calling save, which would wait for the end. The edit below
        // has to fall within the 400 ms for which the service holds the request.
        model->confirmSave();
        const QString trackId = model->v3Project()->trackData.tracks.first().id;
        model->setTrackMuted(true, trackId);
        const V3Project edited = *model->v3Project();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving(), 10000);
        QVERIFY(m_state->remoteId());
        QCOMPARE(m_state->project(), edited); // the shared state keeps the edit
        QCOMPARE(*model->v3Project(), edited);
        QVERIFY(m_state->hasUnsavedChanges()); // and counts it as unsaved
        // The synced copy must be the project as it was sent, with the track still audible, not as
        // it stands when the answer arrives. If the muted version were recorded as synced, the
        // state would show nothing unsaved and the mute would never reach the service.
        QVERIFY(m_state->lastSyncedProject().trackData.tracks.first().volume > 0);
        QVERIFY(onService(*m_state->remoteId()).project.trackData.tracks.first().volume > 0);
        save(*model);
        QVERIFY(!m_state->hasUnsavedChanges());
        // Muting is stored as a volume of 0, and this second save is the one that carries it.
        QCOMPARE(onService(*m_state->remoteId()).project.trackData.tracks.first().volume, 0.0);
    }

    // One editor goes through three answers to a conflict: cancel, load the server's version, and
    // keep the local one. The steps build on each other, so the name loaded in the second is the
    // local name in the third.
    void aConflictIsResolvedEitherWay()
    {
        auto model = editorOnNewProject();
        save(*model);
        const QString remoteId = *m_state->remoteId();
        renameElsewhere(remoteId, "From elsewhere");

        model->setBPM(131);
        save(*model);
        QCOMPARE(model->alertState(), std::optional(ProjectEditAlertState::conflictResolution));
        QCOMPARE(model->pendingConflictResponse()->project.name, QStringLiteral("From elsewhere"));
        // Cancelling drops the server's response but keeps the local tempo of 131. The editor's
        // tag is still the old one, so the save that follows runs into the same conflict again.
        model->cancelConflict();
        QVERIFY(!model->pendingConflictResponse());
        QCOMPARE(model->v3Project()->bpm, qint64(131));

        // Load the server's version: player, mutes and history follow it.
        save(*model);
        QCOMPARE(model->alertState(), std::optional(ProjectEditAlertState::conflictResolution));
        // Puts something into the undo history. Without it, the later check that undo is
        // unavailable would hold even if loading the server's version left the history alone.
        model->deleteColumn(0);
        QTRY_VERIFY(model->canUndo());
        // Counted right before the load, so the comparison below shows that the player was given
        // the server's project exactly once.
        const int loads = m_player->loads.size();
        runTask(model->loadServerVersion());
        QCOMPARE(model->projectName(), QStringLiteral("From elsewhere"));
        QCOMPARE(m_state->project(), *model->v3Project());
        QVERIFY(!m_state->hasUnsavedChanges());
        QCOMPARE(m_player->loads.size(), loads + 1);
        QCOMPARE(m_player->loads.last().name, QStringLiteral("From elsewhere"));
        // The mute comes from the server's data: renameElsewhere set the first track's volume to
        // 0.
        QVERIFY(model->isTrackMuted(model->v3Project()->trackData.tracks.first().id));
        QVERIFY(!model->canUndo());
        QCOMPARE(lastToast(), Localization::localized("Loaded server version", "サーバーのバージョンを読み込みました"));
        QVERIFY(!model->alertState());

        // Keep mine: the service gets the local version past its entity tag.
        renameElsewhere(remoteId, "Elsewhere again");
        model->setBPM(88);
        save(*model);
        QCOMPARE(model->alertState(), std::optional(ProjectEditAlertState::conflictResolution));
        model->resolveConflictKeepMine();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving(), 10000);
        QVERIFY(!model->pendingConflictResponse());
        QCOMPARE(onService(remoteId).project.bpm, qint64(88));
        // Keeping the local version replaces the whole project rather than merging fields. The
        // editor's name is still "From elsewhere" from the version it loaded, so that overwrites
        // "Elsewhere again" along with the tempo becoming 88.
        QCOMPARE(onService(remoteId).project.name, QStringLiteral("From elsewhere"));
        QCOMPARE(lastToast(), ProjectEditViewModel::changesSavedText());
    }

    // Here the editor holds a remote id, so its save is a replace of something that no longer
    // exists. That gives a different alert from a first save refused as gone, which the next test
    // covers.
    void aProjectDeletedOnTheService()
    {
        auto model = editorOnNewProject();
        save(*model);
        QVERIFY(outcomeOf(m_client.deleteProject(*m_state->remoteId(), *m_state->etag())).succeeded);
        model->setBPM(101);
        save(*model);
        QCOMPARE(model->alertState(), std::optional(ProjectEditAlertState::deletedOnServer));
        QVERIFY(m_state->hasUnsavedChanges());
    }

    void aGoneProjectIsSavedAsANewCopy()
    {
        auto model = editorOnNewProject();
        // Kept for comparison, because the new copy must be saved under another project id than
        // the one the service refused.
        const QUuid firstId = model->v3Project()->id;
        // The service answers the first save: the project saved under this key was deleted.
        QCOMPARE(m_service.refuseNextSaveAsGone(), 200);
        save(*model);
        QCOMPARE(model->alertState(), std::optional(ProjectEditAlertState::projectGoneConfirmation));
        QVERIFY(!m_state->remoteId());
        // Dismisses the question by hand, so the check for no alert after the save speaks of
        // saveNewCopy alone.
        model->setAlertState(std::nullopt);
        model->saveNewCopy();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving(), 10000);
        QVERIFY(!model->alertState());
        QVERIFY(m_state->remoteId());
        QVERIFY(m_state->etag());
        QVERIFY(model->v3Project()->id != firstId); // a project of its own, not the gone one again
        QCOMPARE(m_state->project(), *model->v3Project());
        QVERIFY(!m_state->hasUnsavedChanges());
        QCOMPARE(onService(*m_state->remoteId()).project.name, model->projectName());
        QCOMPARE(lastToast(), ProjectEditViewModel::changesSavedText());
    }

    // Calls saveNewCopy while the state still holds the id and tag of the deleted project. If they
    // were used, the save would be a replace and end in deletedOnServer; no alert and a different
    // remote id show that a new project was created.
    void saveNewCopyDropsTheOldServiceIdentity()
    {
        auto model = editorOnNewProject();
        save(*model);
        const QString oldRemote = *m_state->remoteId();
        QVERIFY(outcomeOf(m_client.deleteProject(oldRemote, *m_state->etag())).succeeded);
        model->saveNewCopy();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving(), 10000);
        QVERIFY(!model->alertState()); // created anew: no replace of the deleted one
        QVERIFY(*m_state->remoteId() != oldRemote);
    }

    // "Save New Copy" whose own save fails: the failure is said (not a success, nor a
    // question about moving a local project to the service), the work stays unsaved, and
    // the next Save asks the plain question and creates the copy.
    void aFailedNewCopySaysSoAndStaysUnsaved_data()
    {
        QTest::addColumn<bool>("deleted"); // deleted on the service, or gone (410) on the first save
        QTest::addColumn<bool>("dropped"); // the connection dropped, or the service refused
        QTest::newRow("deleted, refused") << true << false;
        QTest::newRow("deleted, dropped") << true << true;
        QTest::newRow("gone, refused") << false << false;
    }
    void aFailedNewCopySaysSoAndStaysUnsaved()
    {
        QFETCH(bool, deleted);
        QFETCH(bool, dropped);
        // Opened from the service's list, as Projects opens it.
        auto model = editorOnNewProject();
        save(*model);
        const QString remoteId = *m_state->remoteId();
        model = editorOn(
            std::make_shared<V3ProjectState>(onService(remoteId).project, false, remoteId, onService(remoteId).etag));
        // This flag matters at the end of the test. A persisted project without a remote id is
        // otherwise asked about moving to the service, as in aLocallyKeptProjectMovesToTheService,
        // and the copy must not be.
        QVERIFY(m_state->isPersistedProject());
        const QString savePath = QStringLiteral("/api/internal/v3/mobile/projects/save");
        if (deleted) {
            QVERIFY(outcomeOf(m_client.deleteProject(remoteId, *m_state->etag())).succeeded);
            model->setBPM(101);
            save(*model);
            QCOMPARE(model->alertState(), std::optional(ProjectEditAlertState::deletedOnServer));
        } else {
            // Gone: the service refuses the key the project was kept under.
            m_state->setRemoteId(std::nullopt);
            m_state->setEtag(std::nullopt);
            QCOMPARE(m_service.refuseNextSaveAsGone(), 200);
            model->setBPM(101);
            // Driven by hand because the state is now persisted without a remote id, where
            // requestSave can ask the migration question, and the save helper accepts only the
            // plain one.
            model->requestSave();
            model->confirmSave();
            QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving(), 10000);
            QCOMPARE(model->alertState(), std::optional(ProjectEditAlertState::projectGoneConfirmation));
        }
        // The count of 10 keeps the fault in force if the request is sent more than once, so the
        // save cannot succeed on a second attempt. It is removed after the wait so that the final
        // save gets through.
        QJsonObject fault{{"method", "POST"}, {"path", savePath}, {"count", 10}};
        if (dropped)
            fault.insert("drop", true);
        else
            fault.insert("status", 500);
        QCOMPARE(m_service.control("POST", "faults", fault), 200);
        // Earlier saves in this test have left notices of their own. Clearing them makes the count
        // and the error style below belong to the failed copy.
        notices::clear();
        model->setAlertState(std::nullopt);
        model->saveNewCopy();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving(), 30000);
        QCOMPARE(m_service.control("DELETE", "faults"), 200);

        QVERIFY(!model->alertState());
        QVERIFY(notices::count() > 0);
        QCOMPARE(notices::all().last().style, Notice::Style::error);
        QVERIFY(lastToast() != ProjectEditViewModel::changesSavedText());
        QVERIFY(m_state->hasUnsavedChanges());
        // The old identity is gone even though the copy failed, so the next save creates a project
        // instead of replacing the deleted one.
        QVERIFY(!m_state->remoteId());
        model->requestSave();
        QCOMPARE(model->alertState(), std::optional(ProjectEditAlertState::saveConfirmation));
        model->confirmSave();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving(), 10000);
        QVERIFY(m_state->remoteId());
        QVERIFY(*m_state->remoteId() != remoteId);
        QVERIFY(!m_state->hasUnsavedChanges());
        // The tempo of 101 was set before the first failure, and has to survive both that and the
        // failed copy.
        QCOMPARE(onService(*m_state->remoteId()).project.bpm, qint64(101));
        QCOMPARE(lastToast(), ProjectEditViewModel::changesSavedText());
    }

    void theProjectLimit()
    {
        auto model = editorOnNewProject();
        // Set after the project has been created and opened, so the limit is met by the save and
        // not by the setup.
        QCOMPARE(m_service.control("POST", "limits", {{"projects", 0}}), 200);
        save(*model);
        QVERIFY(!m_state->remoteId());
        QVERIFY(m_state->hasUnsavedChanges());
        QCOMPARE(notices::all().last().style, Notice::Style::warning);
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::LimitReached>().size(), 1);
        // Saving on the way out meets the same limit: it answers false and records a second
        // LimitReached event, making 2.
        QVERIFY(!savedBeforeLeaving(*model));
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::LimitReached>().size(), 2);
    }

    void aLocallyKeptProjectMovesToTheService()
    {
        auto state = std::make_shared<V3ProjectState>(createdProject(), false);
        // Persisted but without a remote id is the combination that makes requestSave ask about
        // migration instead of the plain question.
        state->setIsPersistedProject(true);
        auto model = editorOn(state);
        model->requestSave();
        QCOMPARE(model->alertState(), std::optional(ProjectEditAlertState::lazyMigrationConfirmation));
        model->confirmSave();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving(), 10000);
        QVERIFY(m_state->remoteId());
        // Called for its check alone, since it ends the run if the project cannot be fetched.
        onService(*m_state->remoteId());
    }

    void savingBeforeLeaving()
    {
        auto model = editorOnNewProject();
        QVERIFY(savedBeforeLeaving(*model));
        QVERIFY(m_state->remoteId());
        QVERIFY(notices::all().isEmpty()); // nothing shown
        QCOMPARE(m_savedNotices, 0);

        // A failure is reported, not swallowed.
        model->setBPM(140);
        // The save above gave the project a remote id, so the next one is a PUT to that id and the
        // fault has to name that path.
        QCOMPARE(m_service.control("POST", "faults",
                                   {{"method", "PUT"},
                                    {"path", "/api/internal/v3/mobile/projects/" + *m_state->remoteId()},
                                    {"status", 500},
                                    {"count", 10}}),
                 200);
        QVERIFY(!savedBeforeLeaving(*model));
        QCOMPARE(m_recorder.errors.size(), 1);
        QCOMPARE(lastToast(), ProjectSaveHelper::saveFailedText());
        QCOMPARE(m_service.control("DELETE", "faults"), 200);

        // Called off while the service holds it (the shell went, or started another):
        // logged, not said to the user as a failure.
        notices::clear();
        // The tempo change is still unsaved after the failure, so there is something to send. The
        // 2000 ms delay leaves the request waiting when the timer cancels it after 300 ms.
        QCOMPARE(m_service.control("POST", "faults",
                                   {{"method", "PUT"},
                                    {"path", "/api/internal/v3/mobile/projects/" + *m_state->remoteId()},
                                    {"delay_ms", 2000}}),
                 200);
        CancellationSource cancel;
        QTimer::singleShot(300, [&] { cancel.cancel(); });
        // The token reaches the save through withCancellation, as saveBeforeLeaving takes no
        // argument for it. The call must still come to an end and answer false.
        QVERIFY(!runTask(withCancellation(cancel.token(), [&] { return model->saveBeforeLeaving(); })));
        // One error from the refused save and one from the cancelled one; only the first was shown
        // to the user.
        QCOMPARE(m_recorder.errors.size(), 2);
        QVERIFY(notices::all().isEmpty());
        QCOMPARE(m_service.control("DELETE", "faults"), 200);

        // A conflict returns false and opens nothing.
        renameElsewhere(*m_state->remoteId(), "Elsewhere");
        // An ordinary Save would open the conflict question here. On the way out nobody is left to
        // answer it, so false is the whole result.
        QVERIFY(!savedBeforeLeaving(*model));
        QVERIFY(!model->alertState());
    }

    // A Save asked for while one is on its way opens no question that would do
    // nothing: it is refused with a notice, and the first save ends as it would.
    void aSecondSaveWhileSavingIsRefusedVisibly()
    {
        auto model = editorOnNewProject();
        notices::clear();
        QCOMPARE(m_service.control("POST", "faults", heldsave::fault(800, false)), 200);
        model->requestSave();
        model->confirmSave();
        QVERIFY(model->isSaving());
        model->requestSave();
        // Neither the first save's question nor a new one is open, so there is nothing to confirm
        // a second time.
        QCOMPARE(model->alertState(), std::nullopt);
        QVERIFY(!notices::all().isEmpty());
        QCOMPARE(notices::all().last().text, ProjectSaveHelper::saveInProgressText());
        QCOMPARE(notices::all().last().style, Notice::Style::warning);
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving(), 10000);
        QVERIFY(m_state->remoteId());
        QVERIFY(!m_state->hasUnsavedChanges());
    }

    // A save the service refuses is reported and said to the user, never only
    // logged: the spinner stopping alone reads as done. Refused as unauthorised,
    // it says the sign-in expired; the edit stays, unsaved.
    void aRefusedSaveSaysSo_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("told");
        // Both rows fail the same request and differ in status alone: 500 gives the general
        // failure text, 401 the one about the expired session.
        QTest::newRow("server error") << 500 << ProjectSaveHelper::saveFailedText();
        QTest::newRow("unauthorised") << 401 << ProjectSaveHelper::sessionExpiredText();
    }
    void aRefusedSaveSaysSo()
    {
        QFETCH(int, status);
        QFETCH(QString, told);
        auto model = editorOnNewProject();
        // Must succeed, so that the save under test is a PUT to a known id and meets the fault
        // below.
        save(*model);
        QVERIFY(m_state->remoteId());
        model->setBPM(133);
        // Removes the success notice of the first save, so that the single notice expected later
        // is the failure's.
        notices::clear();
        QCOMPARE(m_service.control("POST", "faults",
                                   {{"method", "PUT"},
                                    {"path", "/api/internal/v3/mobile/projects/" + *m_state->remoteId()},
                                    {"status", status},
                                    {"count", 10}}),
                 200);
        save(*model);
        QCOMPARE(m_recorder.errors.size(), 1);
        QCOMPARE(notices::all().size(), 1);
        QCOMPARE(notices::all().last().style, Notice::Style::error);
        QCOMPARE(lastToast(), told);
        QCOMPARE(m_savedNotices, 1); // the first save only
        QVERIFY(m_state->hasUnsavedChanges());
        QCOMPARE(m_state->project().bpm, 133);
    }

    // With no shared state there is nothing to send: the save is over when confirmSave returns,
    // yet it still shows the success text and records ProjectSaved. The save helper cannot be
    // used, as it expects isSaving to be true at that point.
    void aSaveWithoutSharedStateIsLocal()
    {
        auto model = std::make_unique<ProjectEditViewModel>(fixtures::project(), false, nullptr);
        model->requestSave();
        model->confirmSave();
        QVERIFY(!model->isSaving());
        QCOMPARE(lastToast(), ProjectEditViewModel::changesSavedText());
        QVERIFY(!model->alertState());
        QCOMPARE(m_recorder.eventsOf<AnalyticsEvent::ProjectSaved>().size(), 1);
    }

private:
    // Waits for the answer: true once the project is saved, false when the save is refused,
    // cancelled, over the limit or in conflict.
    static bool savedBeforeLeaving(ProjectEditViewModel &model) { return runTask(model.saveBeforeLeaving()); }
};

QTEST_GUILESS_MAIN(ProjectEditSavingTest)
#include "tst_ProjectEditSaving.moc"

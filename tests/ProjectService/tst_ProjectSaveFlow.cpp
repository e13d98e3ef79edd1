// The save flow both editors use, against the real development service: what
// each way a save ends comes to on each route, the conflict's three answers, a
// save held on the service while the user edits or leaves, and a save whose
// editor goes while it runs.

#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Environment/Localized.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/Task/CancellationScope.h"
#include "ProjectService/ProjectSaveFlow.h"
#include "tests/HeldSaveCases.h"
#include "tests/V3APIClientLive/DevServiceSession.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using Question = ProjectSaveFlow::Question;
using Route = ProjectSaveFlow::Route;
using Style = Notice::Style;

namespace {

// The request that the failed ending has the service answer with an error.
const QString savePath = QStringLiteral("/api/internal/v3/mobile/projects/save");

// A named function, as the flow's editor takes its address and calls it when the text is needed.
QString savedText()
{
    return QStringLiteral("Saved");
}

// An editor as the flow sees it: its copy of the project, written into the
// shared state on every edit, and what the flow asked and reported; what the
// user was told, from the notification client while it lives.
struct RecordingEditor {
    // Shared with the flow, which writes the outcome of a save into it.
    std::shared_ptr<V3ProjectState> state;
    // The editor's own copy. It is apart from the state, so a test can see whether the flow handed
    // a new version back through synced or adoptNewCopy.
    V3Project project;
    QList<Question> questions;
    QList<Notice> notices;
    QList<Route> reports;
    int synced = 0;
    int announced = 0;

    // The last member, so it is set up after the lists and ends before them: the client it
    // installs writes into notices.
    Dependencies::Scope notificationScope;

    // The project is read from the member state, since the parameter s has already been moved from
    // by then.
    explicit RecordingEditor(std::shared_ptr<V3ProjectState> s)
        : state(std::move(s))
        , project(state->project())
        , notificationScope(Dependencies::override([this](Dependencies &d) {
            d.set<NotificationClient>(NotificationClient{[this](const Notice &notice) { notices << notice; }});
        }))
    {
    }

    // Edits as a real editor does: the copy first, then the shared state, which thereby has
    // unsaved changes.
    void rename(const QString &name)
    {
        project.name = name;
        state->setProject(project);
    }

    // The hooks capture this editor's address. The editor must therefore stay where it is and
    // outlive the flow, which is why the tests declare it before the flow.
    ProjectSaveFlow::Editor hooks(bool leavingAsks, bool outlivesEditor)
    {
        ProjectSaveFlow::Editor editor;
        editor.analyticsEditor = AnalyticsEvent::Editor::loop;
        editor.limitScreen = AnalyticsScreen::songEditor;
        editor.savedText = &savedText;
        editor.leavingAsks = leavingAsks;
        editor.outlivesEditor = outlivesEditor;
        // Read when the flow asks, so an edit made after a save began is seen by the next one.
        editor.projectToSave = [this] { return project; };
        editor.hasUnsavedChanges = [this] { return state->hasUnsavedChanges(); };
        editor.ask = [this](Question question) { questions << question; };
        // Takes over the copy that replaces a deleted project, including its new id, before it is
        // saved.
        editor.adoptNewCopy = [this](const V3Project &copy) { project = copy; };
        // After a successful save the editor takes what the state now holds; the count shows that
        // this happened once.
        editor.synced = [this] {
            ++synced;
            project = state->project();
        };
        // Keeps the route alone, which tells whether the user's save or leaving the editor was
        // reported.
        editor.report = [this](const std::exception_ptr &, Route route) { reports << route; };
        editor.onProjectSaved = [this](const V3PersistedProjectResponse &) { ++announced; };
        return editor;
    }

    QStringList told() const
    {
        QStringList texts;
        for (const Notice &notice : notices)
            texts << notice.text;
        return texts;
    }
};

// The outcomes the service is prepared for. newCopy begins like deletedOnServer but saves by way
// of startNewCopy().
enum class Ending { saved, conflict, limit, failed, deletedOnServer, gone, newCopy };
// The user's own save, and leaving with the flow set either to settle a conflict quietly or to ask
// about it.
enum class Way { save, leavingQuietly, leavingAsking };

} // namespace

class ProjectSaveFlowTest : public QObject {
    Q_OBJECT

    DevServiceSession m_service;
    // Empty until the service runs, because the live client is made from the started session.
    std::optional<V3APIClient> m_client;
    std::shared_ptr<LocalStore> m_store = LocalStore::inMemory();
    std::optional<Dependencies::Scope> m_scope;
    QList<AnalyticsEvent> m_events;
    // Stands in for the stored user default, so the first-save event can be followed from one save
    // to the next.
    bool m_firstSaveDone = false;

    V3APIClient client() const { return *m_client; }

    // Has the service create a project without storing it there. The new state counts as unsaved,
    // so a test can save it without an edit first.
    std::shared_ptr<V3ProjectState> freshState()
    {
        std::optional<V3ProjectResponse> created;
        // A failed set-up ends the whole run through qFatal, as a QVERIFY in this function could
        // not return a state.
        if (!outcomeOf(client().createProject({std::nullopt, std::nullopt, std::nullopt}), &created).succeeded)
            qFatal("the service made no project");
        return std::make_shared<V3ProjectState>(created->project, true);
    }

    // The state saved once, outside the flow.
    void storeOnce(V3ProjectState &state)
    {
        // Accepts nothing but a save that reached the service. Afterwards the state has the remote
        // id and entity tag that the conflict and deletion cases need.
        if (!std::holds_alternative<SaveOutcomes::SavedToServer>(
                runTask(ProjectSaveHelper::save(state.project(), state, client(), *m_store))))
            qFatal("the first save failed");
    }

    // What another client does: renames the stored project, past the state's entity tag.
    void renameElsewhere(const V3ProjectState &state, const QString &name)
    {
        // A second state with the same remote id and tag. Its save is accepted and moves the
        // service's tag on, so the first state is left with an outdated one and its next save
        // conflicts.
        V3ProjectState elsewhere(state.project(), false, state.remoteId(), state.etag());
        V3Project theirs = elsewhere.project();
        theirs.name = name;
        elsewhere.setProject(theirs);
        storeOnce(elsewhere);
    }

    // Reads the project back from the service; empty when it cannot be fetched.
    std::optional<V3PersistedProjectResponse> onService(const QString &remoteId)
    {
        std::optional<V3PersistedProjectResponse> stored;
        outcomeOf(client().getProject(remoteId), &stored);
        return stored;
    }

    // Counts the first page of up to 50 projects, ample for tests that store one or two after a
    // reset.
    qsizetype projectsOnService()
    {
        std::optional<V3ProjectListResponse> list;
        if (!outcomeOf(client().listProjects(1, 50, std::nullopt, std::nullopt, std::nullopt), &list).succeeded)
            qFatal("no project list");
        return list->projects.size();
    }

    // Counts the recorded events whose variant holds the given type.
    template <typename Event> qsizetype eventsOf() const
    {
        return std::count_if(m_events.cbegin(), m_events.cend(),
                             [](const AnalyticsEvent &event) { return std::holds_alternative<Event>(event.value); });
    }

    // Runs the event loop, in which the save makes its progress, for up to 20 seconds. A timeout
    // is recorded as a failure but returns from this helper alone, and the test goes on.
    static void waitForTheSave(const ProjectSaveFlow &flow)
    {
        QVERIFY(QTest::qWaitFor([&] { return !flow.isSaving(); }, 20000));
    }

private slots:
    void initTestCase()
    {
        const std::optional<QString> failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        m_client = m_service.liveClient();
        QVERIFY(m_service.signIn(client()));
        // Fixes the language to English, so the expected texts do not depend on the machine.
        Localization::setResolver([] { return false; });
    }

    void init()
    {
        // Clears what the last test left on the service, such as limits, faults and projects; the
        // project counts below rely on it.
        QCOMPARE(m_service.control("POST", "reset"), 200);
        m_events.clear();
        m_firstSaveDone = false;
        // Starts from unimplemented clients and fills in just the calls the flow is expected to
        // make.
        UserDefaultsClient defaults = UserDefaultsClient::unimplemented();
        defaults.hasCompletedFirstSave = [this] { return m_firstSaveDone; };
        defaults.setHasCompletedFirstSave = [this](bool done) { m_firstSaveDone = done; };
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [this](const AnalyticsEvent &event) { m_events << event; };
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<UserDefaultsClient>(defaults);
            d.set<AnalyticsClient>(analytics);
        }));
    }

    void cleanup() { m_scope.reset(); }
    void cleanupTestCase() { m_service.stop(); }

    // Crosses three ways of saving with six endings, 18 rows, and adds one for the new copy. The
    // enums travel as int and are cast back in endings().
    void endings_data()
    {
        QTest::addColumn<int>("way");
        QTest::addColumn<int>("ending");
        QTest::addColumn<int>("question"); // -1: none
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<bool>("failureShown");
        const QString limit = ProjectSaveHelper::projectLimitText();
        const QString failed = ProjectSaveHelper::saveFailedText();
        const int none = -1;
        const int conflict = int(Question::conflict), deleted = int(Question::deletedOnServer),
                  gone = int(Question::projectGone);
        for (Way way : {Way::save, Way::leavingQuietly, Way::leavingAsking}) {
            const char *name = way == Way::save             ? "save"
                               : way == Way::leavingQuietly ? "leaving quietly"
                                                            : "leaving, asking";
            const bool leaving = way != Way::save;
            // Only a conflict depends on this. Saving, or leaving with asking on, puts the
            // question; leaving quietly puts none, says nothing and reports that no failure was
            // shown.
            const bool asks = way != Way::leavingQuietly;
            // Leaving is quiet when stored; the user's save says so.
            QTest::addRow("%s: saved", name) << int(way) << int(Ending::saved) << none
                                             << (leaving ? QStringList{} : QStringList{savedText()}) << false;
            // The question itself counts as showing the failure, so failureShown is true when
            // leaving and asking, without any notice.
            QTest::addRow("%s: conflict", name)
                << int(way) << int(Ending::conflict) << (asks ? conflict : none) << QStringList{} << (leaving && asks);
            QTest::addRow("%s: project limit", name)
                << int(way) << int(Ending::limit) << none << QStringList{limit} << leaving;
            QTest::addRow("%s: failed", name)
                << int(way) << int(Ending::failed) << none << QStringList{failed} << leaving;
            // Asked on every route: saving the same again could never succeed.
            QTest::addRow("%s: deleted on the service", name)
                << int(way) << int(Ending::deletedOnServer) << deleted << QStringList{} << leaving;
            QTest::addRow("%s: gone", name) << int(way) << int(Ending::gone) << gone << QStringList{} << leaving;
        }
        // "Save New Copy", the answer to the deleted question: a second project under a new id.
        QTest::addRow("save: deleted on the service, kept as a new copy")
            << int(Way::save) << int(Ending::newCopy) << none << QStringList{savedText()} << false;
    }

    // Brings the service into the state that causes the ending, makes an unsaved edit, saves in
    // the row's way, and compares every trace: question, notices, reports, state, events and what
    // the service holds.
    void endings()
    {
        QFETCH(int, way);
        QFETCH(int, ending);
        QFETCH(int, question);
        QFETCH(QStringList, told);
        QFETCH(bool, failureShown);
        const Ending expected = Ending(ending);
        auto state = freshState();
        const bool deletes = expected == Ending::deletedOnServer || expected == Ending::newCopy;
        std::optional<QString> deletedRemoteId;
        const QUuid firstId = state->project().id;
        // A conflict or a deletion needs a project that is already stored, so the state is saved
        // once outside the flow first.
        if (expected == Ending::conflict || deletes) {
            storeOnce(*state);
            deletedRemoteId = state->remoteId();
            if (expected == Ending::conflict)
                renameElsewhere(*state, QStringLiteral("Theirs"));
            else
                QVERIFY(outcomeOf(client().deleteProject(*state->remoteId(), *state->etag())).succeeded);
        }
        // With a limit of no projects at all, even the first save is refused.
        if (expected == Ending::limit)
            QCOMPARE(m_service.control("POST", "limits", {{"projects", 0}}), 200);
        // Twenty failing answers, so that a request sent again does not get through.
        if (expected == Ending::failed)
            QCOMPARE(m_service.control("POST", "faults",
                                       {{"method", "POST"}, {"path", savePath}, {"status", 500}, {"count", 20}}),
                     200);
        if (expected == Ending::gone)
            QCOMPARE(m_service.refuseNextSaveAsGone(), 200);
        RecordingEditor editor(state);
        // Renamed after the set-up, because storeOnce() leaves the state without unsaved changes
        // and the flow needs something to save.
        editor.rename(QStringLiteral("Mine"));
        ProjectSaveFlow flow(state, client(), m_store, editor.hooks(Way(way) == Way::leavingAsking, false));

        bool saved = false;
        if (Way(way) == Way::save) {
            // Connected before the save starts, so its end cannot be missed; the signal must come
            // exactly once.
            QSignalSpy ended(&flow, &ProjectSaveFlow::saveEnded);
            QVERIFY(expected == Ending::newCopy ? flow.startNewCopy() : flow.start(false));
            QVERIFY(flow.isSaving());
            waitForTheSave(flow);
            QCOMPARE(ended.size(), 1);
            saved = ended.first().first().toBool();
        } else {
            // Leaving gives its result as a task and needs no signal: whether the project was
            // saved, and whether the user has already been shown a failure.
            const ProjectSaveFlow::LeaveSave left = runTask(flow.saveForLeaving());
            saved = left.saved;
            QCOMPARE(left.failureShown, failureShown);
        }
        const bool stores = expected == Ending::saved || expected == Ending::newCopy;
        QCOMPARE(saved, stores);
        QVERIFY(!flow.isSaving());
        QCOMPARE(editor.questions, question < 0 ? QList<Question>{} : QList<Question>{Question(question)});
        QCOMPARE(editor.told(), told);
        // Just the unexpected failure goes to the report hook. The limit, the conflict and the
        // missing project have a notice or question of their own and are not reported.
        QCOMPARE(editor.reports.size(), expected == Ending::failed ? 1 : 0);
        // The service's version is kept for an answer only when the question was put, so after
        // leaving quietly there is none.
        QCOMPARE(flow.pendingConflictResponse().has_value(), question == int(Question::conflict));
        if (flow.pendingConflictResponse())
            QCOMPARE(flow.pendingConflictResponse()->project.name, QStringLiteral("Theirs"));
        // A save that did not succeed must leave the edit marked as unsaved, or it could be lost
        // on closing.
        QCOMPARE(state->hasUnsavedChanges(), !saved);
        QCOMPARE(editor.synced, saved ? 1 : 0);
        // Only the user's save is announced and counted.
        const bool announced = saved && Way(way) == Way::save;
        QCOMPARE(editor.announced, announced ? 1 : 0);
        QCOMPARE(eventsOf<AnalyticsEvent::ProjectSaved>(), announced ? 1 : 0);
        QCOMPARE(eventsOf<AnalyticsEvent::FirstProjectSaved>(), announced ? 1 : 0);
        QCOMPARE(m_firstSaveDone, announced);
        QCOMPARE(eventsOf<AnalyticsEvent::LimitReached>(), expected == Ending::limit ? 1 : 0);
        if (saved)
            QCOMPARE(onService(*state->remoteId())->project.name, QStringLiteral("Mine"));
        if (expected == Ending::newCopy) {
            // The copy has a new id both on the service and in the project, and the editor must
            // have taken it over; otherwise its next edit would go on under the old one.
            QVERIFY(*state->remoteId() != *deletedRemoteId);
            QVERIFY(state->project().id != firstId);
            QCOMPARE(editor.project.id, state->project().id);
            QVERIFY(state->isPersistedProject());
            QCOMPARE(projectsOnService(), 1); // the copy; the deleted one stays deleted
        } else if (deletes) {
            // Nothing left to replace: a later save creates the project anew.
            QVERIFY(!state->remoteId() && !state->etag());
            QVERIFY(!state->isPersistedProject());
            // The project keeps its local id: only the link to the service is dropped.
            QCOMPARE(state->project().id, firstId);
        }
    }

    void conflictAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("keep mine") << "keep mine";
        QTest::newRow("load the service's version") << "load";
        QTest::newRow("cancel") << "cancel";
    }

    // Brings about the same conflict for each row and then gives one answer. expected is the name
    // the service must hold at the end.
    void conflictAnswers()
    {
        QFETCH(QString, answer);
        auto state = freshState();
        storeOnce(*state);
        renameElsewhere(*state, QStringLiteral("Theirs"));
        RecordingEditor editor(state);
        editor.rename(QStringLiteral("Mine"));
        ProjectSaveFlow flow(state, client(), m_store, editor.hooks(false, false));
        QVERIFY(flow.start(false));
        waitForTheSave(flow);
        QVERIFY(flow.pendingConflictResponse());
        // Drops what the conflict itself left behind, so the checks below count the answer alone.
        editor.notices.clear();
        m_events.clear();

        QString expected;
        if (answer == "keep mine") {
            // Passing true saves over the service's version in spite of the conflict.
            QVERIFY(flow.start(true));
            waitForTheSave(flow);
            QCOMPARE(editor.told(), QStringList{savedText()});
            QCOMPARE(editor.announced, 1);
            QCOMPARE(eventsOf<AnalyticsEvent::ProjectSaved>(), 0); // an overwrite past a conflict is not counted
            expected = QStringLiteral("Mine");
        } else if (answer == "load") {
            // Hands over the service's version, puts it into the state and forgets the conflict,
            // so the second call below returns nothing.
            const auto server = flow.takeServerVersion();
            QVERIFY(server);
            QCOMPARE(server->project.name, QStringLiteral("Theirs"));
            QCOMPARE(editor.told(), QStringList{ProjectSaveFlow::loadedServerVersionText()});
            QVERIFY(!flow.takeServerVersion()); // answered once
            expected = QStringLiteral("Theirs");
        } else {
            // Forgets the conflict without a save: the service keeps "Theirs" while the editor
            // keeps "Mine".
            flow.dropConflict();
            QVERIFY(editor.told().isEmpty());
            QCOMPARE(state->project().name, QStringLiteral("Mine"));
            QVERIFY(state->hasUnsavedChanges()); // the local version stays, unsaved
            expected = QStringLiteral("Theirs");
        }
        QVERIFY(!flow.pendingConflictResponse());
        QCOMPARE(editor.questions, QList<Question>{Question::conflict});
        QCOMPARE(onService(*state->remoteId())->project.name, expected);
        if (answer != "cancel") {
            QCOMPARE(state->project().name, expected);
            QVERIFY(!state->hasUnsavedChanges());
        }
    }

    // A second Save while one runs starts nothing, and the user hears why.
    void aSaveWhileSavingIsRefused()
    {
        auto state = freshState();
        RecordingEditor editor(state);
        ProjectSaveFlow flow(state, client(), m_store, editor.hooks(false, false));
        // The service holds back its answer, so the calls below meet a save that is still running.
        QCOMPARE(m_service.control("POST", "faults", heldsave::fault(400, false)), 200);
        // Says nothing while no save runs. During one, the same call returns true and also tells
        // the user, which makes it more than a query.
        QVERIFY(!flow.refusesWhileSaving());
        QVERIFY(flow.start(false));
        QVERIFY(flow.refusesWhileSaving());
        QVERIFY(!flow.start(false));
        QVERIFY(!flow.start(true));
        const QString waiting = ProjectSaveHelper::saveInProgressText();
        // Three refusals, three notices: one from refusesWhileSaving(), one from start(false) and
        // one from start(true). Asking to overwrite is no way past a running save.
        QCOMPARE(editor.told(), (QStringList{waiting, waiting, waiting}));
        QCOMPARE(editor.notices.first().style, Style::warning);
        waitForTheSave(flow);
        QCOMPARE(editor.told().last(), savedText());
        // Shows on the service that the refused calls sent nothing of their own.
        QCOMPARE(projectsOnService(), 1);
    }

    // The cases come from the shared held-save list: whether the user edits while the save is
    // held, and whether the service then refuses it.
    void leavingWhileASaveRuns_data()
    {
        QTest::addColumn<bool>("editedMeanwhile");
        QTest::addColumn<bool>("refused");
        for (const heldsave::Case &held : heldsave::cases())
            QTest::newRow(held.name) << held.editedMeanwhile << held.refused;
    }

    // Leaving while the user's own save is out waits for that save and takes its
    // outcome, saving again only what was edited since; its message is the only one.
    void leavingWhileASaveRuns()
    {
        QFETCH(bool, editedMeanwhile);
        QFETCH(bool, refused);
        auto state = freshState();
        RecordingEditor editor(state);
        ProjectSaveFlow flow(state, client(), m_store, editor.hooks(true, false));
        QCOMPARE(m_service.control("POST", "faults", heldsave::fault(400, refused)), 200);
        QVERIFY(flow.start(false));
        QVERIFY(flow.isSaving());
        // This edit comes after the save took its copy of the project, so the save alone cannot
        // store it.
        if (editedMeanwhile)
            editor.rename(QStringLiteral("Renamed meanwhile"));

        const ProjectSaveFlow::LeaveSave left = runTask(flow.saveForLeaving());
        QCOMPARE(left.saved, !refused);
        QCOMPARE(left.failureShown, refused);
        QVERIFY(!flow.isSaving());
        QCOMPARE(state->hasUnsavedChanges(), refused);
        // Exactly one message, from the user's save. Neither the wait nor a follow-up save for the
        // later edit adds another.
        QCOMPARE(editor.told(), QStringList{refused ? ProjectSaveHelper::saveFailedText() : savedText()});
        // The failure is reported under the save route, though it was leaving that waited for it.
        QCOMPARE(editor.reports, refused ? QList<Route>{Route::save} : QList<Route>{});
        QCOMPARE(editor.announced, refused ? 0 : 1);
        // A refused first save leaves no remote id, so there is nothing to look up below.
        if (refused)
            return;
        // With an edit in between, this is the new name, which only the follow-up save can have
        // brought to the service.
        QCOMPARE(onService(*state->remoteId())->project.name, editor.project.name);
        // The follow-up save updates the project that the first one created and does not add a
        // second.
        QCOMPARE(projectsOnService(), 1);
    }

    // A leave's save carries its caller's cancellation: called off, it is
    // reported but not said to the user as a failure.
    void aLeaveCalledOffIsNotShownAsAFailure()
    {
        auto state = freshState();
        RecordingEditor editor(state);
        ProjectSaveFlow flow(state, client(), m_store, editor.hooks(false, false));
        // Held well beyond the 300 ms after which the timer cancels, so the cancellation arrives
        // while the answer is outstanding.
        QCOMPARE(m_service.control("POST", "faults", heldsave::fault(2000, false)), 200);
        CancellationSource cancel;
        // Fires from the event loop that runTask() keeps running while it waits for the leave.
        QTimer::singleShot(300, [&] { cancel.cancel(); });
        // The token reaches the save through the surrounding cancellation scope; saveForLeaving()
        // takes no argument for it.
        const ProjectSaveFlow::LeaveSave left =
            runTask(withCancellation(cancel.token(), [&] { return flow.saveForLeaving(); }));
        QVERIFY(!left.saved);
        QCOMPARE(editor.reports, QList<Route>{Route::leaving});
        QVERIFY(editor.notices.isEmpty());
        QVERIFY(state->hasUnsavedChanges());
    }

    void anEditorGoingDuringASave_data()
    {
        QTest::addColumn<bool>("outlivesEditor");
        QTest::newRow("the save runs on") << true;
        QTest::newRow("the save is called off") << false;
    }

    // The editor closes while the service holds its save: the save ends as the
    // editor asked, and its outcome reaches nobody.
    void anEditorGoingDuringASave()
    {
        QFETCH(bool, outlivesEditor);
        auto state = freshState();
        RecordingEditor editor(state);
        // Held by pointer, so the test can destroy the flow in the middle of a save while the
        // editor and state remain to be checked.
        auto flow = std::make_unique<ProjectSaveFlow>(state, client(), m_store, editor.hooks(false, outlivesEditor));
        QCOMPARE(m_service.control("POST", "faults", heldsave::fault(600, false)), 200);
        QVERIFY(flow->start(false));
        // Gives the request time to reach the service before the flow goes.
        QTest::qWait(100);
        flow.reset();
        // Longer than the service holds its answer, so a save that runs on has ended by now.
        QTest::qWait(1500);
        // The state is shared, so a save that outlives its flow can still write the remote id into
        // it; one that was called off leaves the state untouched and unsaved.
        QCOMPARE(state->remoteId().has_value(), outlivesEditor);
        QCOMPARE(state->hasUnsavedChanges(), !outlivesEditor);
        QVERIFY(editor.notices.isEmpty());
        QVERIFY(editor.reports.isEmpty());
        // Even a save that ran on and succeeded must not call back into the closed editor.
        QCOMPARE(editor.synced, 0);
    }

    // Without a shared state nothing goes to the service; a local save still says and counts.
    void withoutAState()
    {
        auto state = freshState();
        RecordingEditor editor(state);
        // Without a state neither start() nor saveForLeaving() may begin a save. Both return
        // false, and neither leaves a notice or a report.
        ProjectSaveFlow flow(nullptr, client(), m_store, editor.hooks(false, false));
        QVERIFY(!flow.start(false));
        QVERIFY(!flow.isSaving());
        QCOMPARE(runTask(flow.saveForLeaving()).saved, false);
        // For a project stored by the editor itself: the flow contributes the notice and the
        // analytics event.
        flow.savedLocally(3);
        QCOMPARE(editor.told(), QStringList{savedText()});
        QCOMPARE(eventsOf<AnalyticsEvent::ProjectSaved>(), 1);
        // The user reads the general failure text and not "disk full"; the error itself goes to
        // the report hook under the save route.
        flow.failedLocally(std::make_exception_ptr(std::runtime_error("disk full")));
        QCOMPARE(editor.told().last(), ProjectSaveHelper::saveFailedText());
        QCOMPARE(editor.notices.last().style, Style::error);
        QCOMPARE(editor.reports, QList<Route>{Route::save});
    }
};

// Needs no GUI: the flow speaks to its editor through hooks, and no window is opened.
QTEST_GUILESS_MAIN(ProjectSaveFlowTest)
#include "tst_ProjectSaveFlow.moc"

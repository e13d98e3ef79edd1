/*
 * Runs ProjectSaveHelper::save and forceSave against a scripted fake of the service and checks
 * three things after each run: the outcome variant, the project state and the calls the fake
 * recorded. A test queues steps in a FakeService, builds a V3ProjectState and drives the helper to
 * completion through testing::runTask. Steps are consumed in order, so a queue has to list its
 * answers in the order the helper makes its calls. The local store is shared by all tests, while
 * project state and fake are built afresh in each.
 */
#include "Core/CoreData/LocalStore.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/Task/CancellationScope.h"
#include "ProjectService/ProjectSaveHelper.h"
#include "tests/support/RunTask.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <deque>
#include <functional>

using namespace std::chrono_literals;
using Case = V3APIError::Case;

namespace {

// Builds a project with one drum track holding one sample, so that tests can make a copy differ in
// its name alone or in its tracks.
V3Project project(const QString &name = "Song")
{
    V3Project p;
    p.name = name;
    V3Track t;
    t.id = "d";
    t.stem = V3Stem::drums;
    V3Sample s;
    s.id = "s";
    s.paths = {"a_120_dr_h1.wav"};
    t.samples = {s};
    p.trackData.tracks = {t};
    return p;
}

// Echoes the given project back under the id "remote-1". The tag includes its own double quotes,
// and std::nullopt makes an answer that carries no tag.
V3PersistedProjectResponse answer(const V3Project &p, std::optional<QString> etag = QString("\"e2\""))
{
    return {p, "remote-1", QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc(), etag};
}

// Scripted answers of the service: each call takes the next step, which
// either returns or throws.
struct FakeService {
    using Step = std::function<V3PersistedProjectResponse(const V3Project &)>;
    std::deque<Step> saves;
    // Shared by the plain and the forced replace, so a step here answers whichever of the two
    // comes next.
    std::deque<Step> replaces;
    std::deque<Step> gets;
    QList<V3Project> saved;
    QList<std::tuple<QString, V3Project, QString>> replaced;
    // Both kinds of replace append to replaced; this count is what tells a forced one from a plain
    // one.
    int forced = 0;
    int fetched = 0;
    // Delays saveProject alone, which gives a timer room to change the state while a save is under
    // way.
    std::chrono::milliseconds latency = 0ms;
    QList<V3ProjectSummary> newest; // the project list, newest first
    QList<std::pair<std::optional<ProjectSortField>, std::optional<ProjectSortOrder>>> listed;
    // The cancellation token each call was made with.
    QList<CancellationToken> tokens;

    // The lambdas capture this, so the FakeService has to outlive the client and every task
    // started from it. Calls not overridden here keep what unimplemented() gave them.
    V3APIClient client()
    {
        V3APIClient c = V3APIClient::unimplemented();
        c.saveProject = [this](V3Project p) -> QCoro::Task<V3PersistedProjectResponse> {
            // Read before the coroutine first suspends, so it is the token in force when the call
            // was made.
            tokens.append(TaskCancellation::current());
            saved.append(p);
            co_await cancellableSleep(latency, {});
            co_return next(saves, p);
        };
        c.replaceProject = [this](QString id, V3Project p, QString etag) -> QCoro::Task<V3PersistedProjectResponse> {
            tokens.append(TaskCancellation::current());
            replaced.append({id, p, etag});
            co_return next(replaces, p);
        };
        c.forceReplaceProject = [this](QString id, V3Project p,
                                       QString etag) -> QCoro::Task<V3PersistedProjectResponse> {
            tokens.append(TaskCancellation::current());
            ++forced;
            replaced.append({id, p, etag});
            co_return next(replaces, p);
        };
        c.getProject = [this](QString) -> QCoro::Task<V3PersistedProjectResponse> {
            tokens.append(TaskCancellation::current());
            ++fetched;
            // The requested id is ignored: a step receives a fresh project(), so ok() answers with
            // "Song" under "remote-1" unless the step supplies its own response.
            co_return next(gets, project());
        };
        // Not scripted: each call returns the whole of newest, and only the sort field and order
        // are recorded. It adds nothing to tokens, unlike the other four calls.
        c.listProjects = [this](std::optional<qint64>, std::optional<qint64>, std::optional<ProjectSortField> by,
                                std::optional<ProjectSortOrder> order,
                                std::optional<QDateTime>) -> QCoro::Task<V3ProjectListResponse> {
            listed.append({by, order});
            co_return V3ProjectListResponse{newest, {}};
        };
        return c;
    }

    // Takes a step off the queue before running it, so a step that throws is used up too and the
    // next call moves on. An empty queue throws std::logic_error, which is not a V3APIError.
    static V3PersistedProjectResponse next(std::deque<Step> &steps, const V3Project &p)
    {
        if (steps.empty())
            throw std::logic_error("unscripted call");
        // Copied first, because pop_front() destroys the element in the queue.
        Step step = steps.front();
        steps.pop_front();
        return step(p);
    }
};

FakeService::Step ok(std::optional<QString> etag = QString("\"e2\""))
{
    return [etag](const V3Project &p) { return answer(p, etag); };
}
FakeService::Step fails(V3APIError error)
{
    return [error](const V3Project &) -> V3PersistedProjectResponse { throw error; };
}

// Returns a reference into the outcome, so a result that must outlast a temporary outcome has to
// be copied. Holding another alternative throws instead of giving a null pointer.
template <typename T> const T &as(const SaveOutcome &outcome)
{
    const T *value = std::get_if<T>(&outcome);
    if (!value)
        throw std::logic_error("another outcome");
    return *value;
}

// Demands a Failed outcome that also carries an API error; value() throws when the failure came
// from something else, such as a cancellation.
Case failedCase(const SaveOutcome &outcome)
{
    return as<SaveOutcomes::Failed>(outcome).apiError().value().kind();
}

} // namespace

class ProjectSaveHelperTest : public QObject {
    Q_OBJECT
    std::unique_ptr<LocalStore> m_store = LocalStore::inMemory();

    // Passes the project as it stands at the call along with the live state, so the helper can
    // tell later edits from what was sent. The temporary client lives until runTask returns, which
    // keeps its coroutine lambdas valid while they are suspended.
    SaveOutcome save(V3ProjectState &state, FakeService &service, CancellationToken token = {})
    {
        return testing::runTask(ProjectSaveHelper::save(state.project(), state, service.client(), *m_store, token));
    }

private slots:
    // QtTest runs this once, before the first test function.
    void initTestCase() { Dependencies::useTestValues(); }

    void firstSaveStoresTheAnswer()
    {
        // The second argument marks the project as new. Without a remote id the save goes through
        // saveProject rather than a replace.
        V3ProjectState state(project(), true);
        FakeService service;
        service.saves = {ok()};
        const SaveOutcome outcome = save(state, service);
        QCOMPARE(as<SaveOutcomes::SavedToServer>(outcome).response.remoteId, QStringLiteral("remote-1"));
        QCOMPARE(state.remoteId(), std::optional<QString>("remote-1"));
        QCOMPARE(state.etag(), std::optional<QString>("\"e2\""));
        QVERIFY(!state.hasUnsavedChanges());
        QVERIFY(state.isPersistedProject());
        QCOMPARE(service.saved.size(), 1);
    }

    // A duplicate twice over means an earlier send stored the project: it is
    // looked up among the newest projects, by what it holds, and only one
    // created since the save began counts.
    void duplicateIsRepeatedOnceAfterTwoSeconds_data()
    {
        QTest::addColumn<bool>("secondSucceeds");
        QTest::addColumn<QString>("listedName"); // of the newest project on the service; empty: none
        QTest::addColumn<int>("listedAgeSeconds");
        QTest::addColumn<QString>("fetchedName"); // of that project, fetched
        QTest::addColumn<bool>("saved");
        QTest::newRow("then saved") << true << QString() << 0 << QString() << true;
        QTest::newRow("duplicate again, nothing on the service") << false << QString() << 0 << QString() << false;
        QTest::newRow("duplicate again, stored before") << false << "Song" << 0 << "Song" << true;
        QTest::newRow("duplicate again, only another project") << false << "Other" << 0 << "Other" << false;
        // The differing fetched name is only a signal to the test body: the stored project is
        // still called "Song", but its track id is changed to "another". The name in the list
        // therefore matches and the content does not.
        QTest::newRow("duplicate again, same name, other content")
            << false << "Song" << 0 << "Song, other tracks" << false;
        // An age of 3600 puts the creation an hour before the save, so even an identical project
        // must not be taken for the result of this save. The rows with age 0 are created just as
        // the test starts.
        QTest::newRow("duplicate again, an old copy") << false << "Song" << 3600 << "Song" << false;
    }
    void duplicateIsRepeatedOnceAfterTwoSeconds()
    {
        QFETCH(bool, secondSucceeds);
        QFETCH(QString, listedName);
        QFETCH(int, listedAgeSeconds);
        QFETCH(QString, fetchedName);
        QFETCH(bool, saved);
        V3ProjectState state(project(), true);
        FakeService service;
        // Exactly two steps, so a third send would find the queue empty.
        service.saves = {fails(V3APIError(Case::duplicateRequest)),
                         secondSucceeds ? ok() : fails(V3APIError(Case::duplicateRequest))};
        if (!listedName.isEmpty()) {
            const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-listedAgeSeconds);
            service.newest = {V3ProjectSummary{"remote-9", listedName, "\"e9\"", ScaleKey(), 0, 1, 1, false,
                                               std::nullopt, created, created}};
            V3Project stored = state.project();
            stored.name = listedName;
            if (fetchedName != listedName)
                stored.trackData.tracks[0].id = QStringLiteral("another");
            // Ignores the project it is handed and returns the stored copy with the id and tag
            // from the list entry, which lets the checks below tell a found project from a newly
            // saved one.
            service.gets = {[stored](const V3Project &) {
                return V3PersistedProjectResponse{stored, "remote-9", {}, {}, QString("\"e9\"")};
            }};
        }
        QElapsedTimer timer;
        timer.start();
        const SaveOutcome outcome = save(state, service);
        // Slightly under the two seconds of the wait, leaving 50 ms for a timer that fires early.
        QVERIFY(timer.elapsed() >= 1950);
        QCOMPARE(service.saved.size(), 2);
        QCOMPARE(service.saved[0].id, service.saved[1].id); // one idempotency key
        // The lookup belongs to the second duplicate only; a repeat that succeeds must not list
        // anything.
        QCOMPARE(service.listed.size(), secondSucceeds ? 0 : 1);
        if (!secondSucceeds)
            QCOMPARE(service.listed[0], std::pair(std::optional(ProjectSortField::createdAt),
                                                  std::optional(ProjectSortOrder::descending)));
        if (saved) {
            const auto &response = as<SaveOutcomes::SavedToServer>(outcome).response;
            QCOMPARE(state.remoteId(), response.remoteId);
            QCOMPARE(state.etag(), response.etag);
            // "remote-1" comes from the repeated save, "remote-9" from the project found on the
            // service. Either way the state takes over both id and tag.
            QCOMPARE(state.remoteId(), std::optional<QString>(secondSucceeds ? "remote-1" : "remote-9"));
            QVERIFY(!state.hasUnsavedChanges());
        } else {
            QCOMPARE(failedCase(outcome), Case::duplicateRequest);
            QVERIFY(!state.remoteId());
        }
    }

    void cancelledRepeatWaitFails()
    {
        V3ProjectState state(project(), true);
        FakeService service;
        service.saves = {fails(V3APIError(Case::duplicateRequest)), ok()};
        CancellationSource source;
        // At 100 ms the first send has been answered and the two-second wait is running, so the
        // cancellation lands inside the wait.
        QTimer::singleShot(100, [&source] { source.cancel(); });
        const SaveOutcome outcome = save(state, service, source.token());
        // A cancelled wait is a failure without an API error: the earlier duplicate answer is not
        // reported in its place. The single recorded send below shows that the queued ok() was
        // never reached.
        QVERIFY(!as<SaveOutcomes::Failed>(outcome).apiError());
        QCOMPARE(service.saved.size(), 1);
    }

    // The token reaches the calls after the first await as well as the first.
    void everyCallCarriesTheToken_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("duplicateFirst");
        QTest::addColumn<int>("calls");
        // Three calls: the send answered as a duplicate, its repeat, and the fetch that reads the
        // tag. The overwrite rows need two, the replace and the fetch.
        QTest::newRow("first save repeated after a duplicate, tag read back") << false << false << true << 3;
        QTest::newRow("overwrite, tag read back") << true << false << false << 2;
        QTest::newRow("forced overwrite, tag read back") << true << true << false << 2;
    }
    void everyCallCarriesTheToken()
    {
        QFETCH(bool, overwrite);
        QFETCH(bool, force);
        QFETCH(bool, duplicateFirst);
        QFETCH(int, calls);
        // The remote id decides between first save and overwrite, and the tag is set along with it
        // because an overwrite without one is refused.
        const auto remoteId = overwrite ? std::optional<QString>("remote-1") : std::nullopt;
        V3ProjectState state(project(), true, remoteId, remoteId ? std::optional<QString>("\"e1\"") : std::nullopt);
        FakeService service;
        if (duplicateFirst)
            service.saves = {fails(V3APIError(Case::duplicateRequest)), ok(std::nullopt)};
        service.replaces = {ok(std::nullopt)};
        service.gets = {ok(QString("\"read-back\""))};
        CancellationSource source;
        const SaveOutcome outcome = force ? testing::runTask(ProjectSaveHelper::forceSave(
                                        state.project(), state, service.client(), source.token()))
                                          : save(state, service, source.token());
        QVERIFY(std::holds_alternative<SaveOutcomes::SavedToServer>(outcome));
        QCOMPARE(service.tokens.size(), calls);
        // Cancelled only after the save has finished, so that no call is cut short. A recorded
        // token follows this source only if it was derived from it; a call made with an empty
        // token would fail the check below.
        source.cancel();
        for (qsizetype i = 0; i < service.tokens.size(); ++i)
            QVERIFY2(service.tokens[i].isCancelled(), qPrintable(QString::number(i)));
    }

    void everySaveHasItsOwnIdempotencyKey()
    {
        V3ProjectState state(project(), true);
        FakeService service;
        service.saves = {fails(V3APIError(Case::serverError)), ok()};
        QCOMPARE(failedCase(save(state, service)), Case::serverError);
        V3Project edited = state.project();
        edited.name = "Edited";
        state.setProject(edited);
        QVERIFY(std::holds_alternative<SaveOutcomes::SavedToServer>(save(state, service)));
        // The id sent is the idempotency key, not the project's own id. A new save needs a new key
        // even after a failure, or the edited project could be taken for a repeat of the earlier
        // one.
        QVERIFY(service.saved[0].id != service.saved[1].id);
        QCOMPARE(state.project().id, edited.id); // the project keeps its own id
    }

    void firstSaveRefusals()
    {
        V3ProjectState state(project(), true);
        FakeService service;
        // Three refusals for three saves in a row. None of them sets a remote id, so each
        // following save is again a first save and takes the next step.
        service.saves = {
            fails(V3APIError::projectLimitReached(3, 3, QString("web"))), fails(V3APIError(Case::projectGone)),
            [](const V3Project &) -> V3PersistedProjectResponse { throw std::runtime_error("transport"); }};
        const auto limit = as<SaveOutcomes::ProjectLimitReached>(save(state, service));
        QCOMPARE(limit.current, 3);
        QCOMPARE(limit.limit, 3);
        QCOMPARE(limit.billingSource, std::optional<QString>("web"));
        QVERIFY(!state.remoteId());
        QVERIFY(std::holds_alternative<SaveOutcomes::ProjectGone>(save(state, service)));
        // An exception that is not a V3APIError still becomes a Failed outcome, with no API error
        // in it.
        QVERIFY(!as<SaveOutcomes::Failed>(save(state, service)).apiError());
        QVERIFY(state.hasUnsavedChanges());
    }

    void localCopyGoesAfterAFirstSaveOfAStoredProject_data()
    {
        QTest::addColumn<bool>("persisted");
        QTest::newRow("stored project") << true;
        QTest::newRow("new project") << false;
    }
    void localCopyGoesAfterAFirstSaveOfAStoredProject()
    {
        QFETCH(bool, persisted);
        const V3Project p = project();
        m_store->saveProject(p);
        // Neither row has a remote id, so both take the first-save path; the flag only decides
        // whether the local copy is removed afterwards.
        V3ProjectState state(p, !persisted);
        FakeService service;
        service.saves = {ok()};
        QVERIFY(std::holds_alternative<SaveOutcomes::SavedToServer>(save(state, service)));
        QCOMPARE(m_store->fetchProjectEntity(p.id).has_value(), !persisted);
        // The new-project row leaves its copy behind, and the store is shared with the other
        // tests.
        m_store->deleteProject(p.id);
    }

    void overwriteOutcomes()
    {
        V3ProjectState state(project(), false, QString("remote-1"), QString("\"e1\""));
        V3Project edited = state.project();
        edited.name = "Edited";
        state.setProject(edited);
        const V3Project before = state.project();
        FakeService service;
        const V3PersistedProjectResponse server = answer(project("Theirs"), QString("\"e9\""));
        // One step per save below. A conflict becomes a Conflict outcome only when it brings the
        // server's project along; without one it is a plain failure. A missing project is reported
        // as deleted, not as an error.
        service.replaces = {fails(V3APIError::conflict(server)), fails(V3APIError::conflict(std::nullopt)),
                            fails(V3APIError(Case::notFound)), fails(V3APIError(Case::serverError)), ok()};

        QCOMPARE(as<SaveOutcomes::Conflict>(save(state, service)).serverResponse, server);
        QCOMPARE(failedCase(save(state, service)), Case::conflict);
        QVERIFY(std::holds_alternative<SaveOutcomes::DeletedOnServer>(save(state, service)));
        QCOMPARE(failedCase(save(state, service)), Case::serverError);
        // After four unsuccessful saves the local edit and the old tag must be intact, since the
        // next overwrite sends that tag again.
        QCOMPARE(state.project(), before);
        QCOMPARE(state.etag(), std::optional<QString>("\"e1\""));
        QVERIFY(state.hasUnsavedChanges());

        QVERIFY(std::holds_alternative<SaveOutcomes::SavedToServer>(save(state, service)));
        QCOMPARE(std::get<0>(service.replaced.last()), QStringLiteral("remote-1"));
        QCOMPARE(std::get<2>(service.replaced.last()), QStringLiteral("\"e1\""));
        QCOMPARE(state.etag(), std::optional<QString>("\"e2\""));
        QVERIFY(!state.hasUnsavedChanges());
        // Even after the service reported the project missing, no save fell back to creating it
        // anew.
        QVERIFY(service.saved.isEmpty());
    }

    // An overwrite needs the tag of the version it replaces. Both save and forceSave refuse with
    // invalidRequest before any replace goes out.
    void remoteIdWithoutEntityTagIsNotSent()
    {
        V3ProjectState state(project(), false, QString("remote-1"), std::nullopt);
        FakeService service;
        QCOMPARE(failedCase(save(state, service)), Case::invalidRequest);
        QCOMPARE(failedCase(testing::runTask(ProjectSaveHelper::forceSave(state.project(), state, service.client()))),
                 Case::invalidRequest);
        QVERIFY(service.replaced.isEmpty());
    }

    void forceSave()
    {
        V3ProjectState state(project(), false, QString("remote-1"), QString("\"e1\""));
        FakeService service;
        // The conflict carries a server project, yet a forced save reports it as a failure, where
        // save would give a Conflict outcome.
        service.replaces = {fails(V3APIError::conflict(answer(project()))), fails(V3APIError(Case::notFound)), ok()};
        auto force = [&] {
            return testing::runTask(ProjectSaveHelper::forceSave(state.project(), state, service.client()));
        };
        QCOMPARE(failedCase(force()), Case::conflict);
        QVERIFY(std::holds_alternative<SaveOutcomes::DeletedOnServer>(force()));
        QVERIFY(std::holds_alternative<SaveOutcomes::SavedToServer>(force()));
        QCOMPARE(service.forced, 3);
    }

    void answerWithoutEntityTag()
    {
        V3ProjectState state(project(), true);
        FakeService service;
        service.saves = {ok(std::nullopt), ok(std::nullopt)};
        // Two saves without a tag lead to two fetches: the first supplies the missing tag, the
        // second fails.
        service.gets = {ok(QString("\"read-back\"")), fails(V3APIError(Case::serverError))};
        const auto saved = as<SaveOutcomes::SavedToServer>(save(state, service));
        QCOMPARE(saved.response.etag, std::optional<QString>("\"read-back\""));
        QCOMPARE(state.etag(), std::optional<QString>("\"read-back\""));

        V3ProjectState other(project(), true);
        QCOMPARE(failedCase(save(other, service)), Case::serverError);
        // The send itself succeeded, but without a tag the save counts as failed and the state
        // takes no remote id, so id and tag are not stored apart.
        QVERIFY(!other.remoteId());
        QCOMPARE(service.fetched, 2);
    }

    void editsDuringTheSaveStayUnsaved()
    {
        V3ProjectState state(project(), true);
        FakeService service;
        service.latency = 100ms;
        service.saves = {ok()};
        V3Project edited = state.project();
        edited.name = "Typed while saving";
        // Fires at 30 ms, inside the 100 ms the save takes, because runTask keeps the event loop
        // running.
        QTimer::singleShot(30, [&] { state.setProject(edited); });
        QVERIFY(std::holds_alternative<SaveOutcomes::SavedToServer>(save(state, service)));
        QCOMPARE(state.project().name, QStringLiteral("Typed while saving"));
        // The synced copy is the project that was sent, not the current one; the difference
        // between the two keeps the edit unsaved. The remote id is still taken over.
        QCOMPARE(state.lastSyncedProject().name, QStringLiteral("Song"));
        QVERIFY(state.hasUnsavedChanges());
        QCOMPARE(state.remoteId(), std::optional<QString>("remote-1"));
    }
};

// Provides a QCoreApplication, enough for the timers used here, without needing a display. The moc
// include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ProjectSaveHelperTest)
#include "tst_ProjectSaveHelper.moc"

// The save and download helpers over the live client against the real
// development service: every save and download outcome, the service's own
// answers where it gives them, injected faults where it would not.

#include "Core/CoreData/LocalStore.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "ProjectService/ProjectSaveHelper.h"
#include "ProjectService/VorlDownloadHelper.h"
#include "tests/V3APIClientLive/DevServiceSession.h"

#include "Core/Notification/NotificationCenter.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QScopeGuard>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

using Case = V3APIError::Case;

namespace {

const QString savePath = QStringLiteral("/api/internal/v3/mobile/projects/save");
const QString downloadsPath = QStringLiteral("/api/internal/v3/mobile/downloads");
QString projectPath(const QString &remoteId)
{
    return QStringLiteral("/api/internal/v3/mobile/projects/") + remoteId;
}

// The 2 s repeat, allowing for a timer that fires a little early.
constexpr qint64 repeatDelayAtLeast = 1950;

template <typename T, typename Variant> T as(const Variant &outcome)
{
    const T *value = std::get_if<T>(&outcome);
    if (!value)
        throw std::logic_error("another outcome: " + std::to_string(outcome.index()));
    return *value;
}

Case failedCase(const SaveOutcome &outcome)
{
    // The outcome's own accessor, which must also see the HTTP layer's wrapped errors.
    const auto error = as<SaveOutcomes::Failed>(outcome).apiError();
    return error ? error->kind() : Case::unknown;
}

// One request as the service received it.
struct Received {
    QMap<QString, QString> headers; // by lower-case name
    QByteArray body;
    QString idempotencyKey() const { return headers.value("idempotency-key"); }
};

} // namespace

class TestSaveDownloadEndToEnd : public QObject {
    Q_OBJECT

    DevServiceSession m_service;
    std::optional<V3APIClient> m_client;
    std::unique_ptr<LocalStore> m_store = LocalStore::inMemory();

    V3APIClient client() const { return *m_client; }

    V3Project freshProject()
    {
        std::optional<V3ProjectResponse> created;
        if (!outcomeOf(client().createProject({std::nullopt, std::nullopt, std::nullopt}), &created).succeeded)
            throw std::runtime_error("the service made no project");
        return created->project;
    }

    SaveOutcome save(V3ProjectState &state)
    {
        return runTask(ProjectSaveHelper::save(state.project(), state, client(), *m_store));
    }
    SaveOutcome forceSave(V3ProjectState &state)
    {
        return runTask(ProjectSaveHelper::forceSave(state.project(), state, client()));
    }
    VorlDownloadOutcome record(V3VorlDownloadKind kind, qint64 credits, std::optional<QString> key)
    {
        return runTask(VorlDownloadHelper::record(kind, credits, std::move(key), client()));
    }

    V3VorlDownloadUsageResponse usage()
    {
        std::optional<V3VorlDownloadUsageResponse> current;
        if (!outcomeOf(client().getVorlDownloadUsage(), &current).succeeded)
            throw std::runtime_error("no usage");
        return *current;
    }

    qsizetype projectsOnService()
    {
        std::optional<V3ProjectListResponse> list;
        if (!outcomeOf(client().listProjects(1, 50, std::nullopt, std::nullopt, std::nullopt), &list).succeeded)
            throw std::runtime_error("no project list");
        return list->projects.size();
    }

    bool fault(const QString &method, const QString &path, QJsonObject fault)
    {
        fault.insert("method", method);
        fault.insert("path", path);
        return m_service.control("POST", "faults", fault) == 200;
    }

    bool clearJournal() { return m_service.control("DELETE", "journal") == 200; }

    // What reached the service since the journal was cleared, for one method and path.
    QList<Received> received(const QString &method, const QString &path)
    {
        QJsonObject journal;
        m_service.control("GET", "journal", {}, &journal);
        QList<Received> found;
        for (const QJsonValue &entry : journal.value("requests").toArray()) {
            const QJsonObject request = entry.toObject();
            if (request.value("method").toString() != method || request.value("target").toString() != path)
                continue;
            Received r{{}, request.value("body").toString().toUtf8()};
            for (const QJsonValue &header : request.value("headers").toArray())
                r.headers.insert(header[0].toString().toLower(), header[1].toString());
            found.append(r);
        }
        return found;
    }

    // Calls `act` with what was sent once a POST to `path` has reached the service (the journal is
    // read every 20 ms while the save waits). A test acting during a send waits for the send, not
    // for a fixed time: under load the send went out later than the time.
    std::unique_ptr<QTimer> onceSent(const QString &path, std::function<void(const QList<Received> &)> act)
    {
        auto poll = std::make_unique<QTimer>();
        poll->setInterval(20);
        QTimer *timer = poll.get();
        QObject::connect(timer, &QTimer::timeout, [this, timer, path, act = std::move(act)] {
            const QList<Received> sends = received("POST", path);
            if (sends.isEmpty())
                return;
            timer->stop();
            act(sends);
        });
        timer->start();
        return poll;
    }

private slots:
    void initTestCase()
    {
        const std::optional<QString> failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        m_client = m_service.liveClient();
        QVERIFY(m_service.signIn(client()));
    }
    void init()
    {
        // Projects, save keys, downloads, faults and limits as new; the sign-in stays.
        QCOMPARE(m_service.control("POST", "reset"), 200);
    }
    void cleanupTestCase() { m_service.stop(); }

    void savedThenOverwrittenThenConflict()
    {
        V3ProjectState state(freshProject(), true);
        const V3PersistedProjectResponse first = as<SaveOutcomes::SavedToServer>(save(state)).response;
        QVERIFY(!first.remoteId.isEmpty());
        QVERIFY(first.etag && !first.etag->isEmpty());
        QCOMPARE(state.remoteId(), first.remoteId);
        QCOMPARE(state.etag(), first.etag);
        QVERIFY(!state.hasUnsavedChanges());

        // The overwrite goes out under the first tag and brings back a new one.
        V3Project edited = state.project();
        edited.name = QStringLiteral("Second take");
        state.setProject(edited);
        QVERIFY(state.hasUnsavedChanges());
        QVERIFY(clearJournal());
        const V3PersistedProjectResponse second = as<SaveOutcomes::SavedToServer>(save(state)).response;
        const QList<Received> puts = received("PUT", projectPath(first.remoteId));
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts[0].headers.value("if-match"), *first.etag);
        QVERIFY(received("POST", savePath).isEmpty());
        QCOMPARE(second.remoteId, first.remoteId);
        QCOMPARE(second.project.name, edited.name);
        QVERIFY(second.etag && *second.etag != *first.etag);
        QCOMPARE(state.etag(), second.etag);
        QVERIFY(!state.hasUnsavedChanges());
        QCOMPARE(projectsOnService(), 1);

        // Another client, synced with the same copy, saves first.
        V3ProjectState elsewhere(second.project, false, second.remoteId, second.etag);
        V3Project theirs = elsewhere.project();
        theirs.name = QStringLiteral("Edited elsewhere");
        elsewhere.setProject(theirs);
        const V3PersistedProjectResponse third = as<SaveOutcomes::SavedToServer>(save(elsewhere)).response;

        // Ours is stale now: the outcome carries the service's copy; the state is left alone.
        V3Project mine = state.project();
        mine.name = QStringLiteral("Third take");
        state.setProject(mine);
        const V3PersistedProjectResponse served = as<SaveOutcomes::Conflict>(save(state)).serverResponse;
        QCOMPARE(served.remoteId, first.remoteId);
        QCOMPARE(served.etag, third.etag);
        QCOMPARE(served.project.name, theirs.name);
        QCOMPARE(state.etag(), second.etag);
        QCOMPARE(state.project().name, mine.name);
        QVERIFY(state.hasUnsavedChanges());

        // Keeping ours overwrites the service's copy whatever its tag.
        const V3PersistedProjectResponse forced = as<SaveOutcomes::SavedToServer>(forceSave(state)).response;
        QCOMPARE(forced.project.name, mine.name);
        QVERIFY(forced.etag && forced.etag != third.etag);
        QCOMPARE(state.etag(), forced.etag);
        QVERIFY(!state.hasUnsavedChanges());
        std::optional<V3PersistedProjectResponse> onService;
        QVERIFY(outcomeOf(client().getProject(first.remoteId), &onService).succeeded);
        QCOMPARE(onService->project.name, mine.name);
        QCOMPARE(onService->etag, forced.etag);
    }

    // A track's outro switched off stays off when the project is saved on the
    // service, which keeps no such switch, and opened again from there, also
    // by a later run of the app over the same store file.
    void outroSwitchedOffStaysOffAfterSaveAndReopen()
    {
        QTemporaryDir dir;
        auto store = std::make_shared<LocalStore>(dir.filePath("store.sqlite"));
        std::optional<Dependencies::Scope> scope(
            Dependencies::override([&](Dependencies &d) { d.set<LocalStore>(store); }));
        V3Project project = freshProject();
        QVERIFY(project.trackData.tracks.size() >= 2);
        project.trackData.tracks[0].outroEnabled = false;
        V3ProjectState state(project, true);
        const V3PersistedProjectResponse saved = as<SaveOutcomes::SavedToServer>(save(state)).response;

        const auto switches = [](const V3Project &p) {
            QList<bool> on;
            for (const V3Track &t : p.trackData.tracks)
                on.append(t.outroEnabled);
            return on;
        };
        const QList<bool> expected = switches(state.project());
        QCOMPARE(expected.first(), false);
        scope.reset();
        store.reset();

        store = std::make_shared<LocalStore>(dir.filePath("store.sqlite"));
        scope.emplace(Dependencies::override([&](Dependencies &d) { d.set<LocalStore>(store); }));
        std::optional<V3PersistedProjectResponse> fetched;
        QVERIFY(outcomeOf(client().getProject(saved.remoteId), &fetched).succeeded);
        V3ProjectState reopened(fetched->project, false, fetched->remoteId, fetched->etag);
        QCOMPARE(switches(reopened.project()), expected);
        QVERIFY(!reopened.hasUnsavedChanges());
    }

    void brokenLocalStoreLeavesTheProjectWhole_data()
    {
        QTest::addColumn<QString>("breakage");
        for (const char *row :
             {"garbage file", "folder in its place", "read-only folder", "newer schema", "table gone", "writes fail"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }

    // A store that cannot be opened, read or written changes nothing of a
    // project opened from the service, nor of the service's copy when saved.
    void brokenLocalStoreLeavesTheProjectWhole()
    {
        QFETCH(QString, breakage);
        if (breakage == "read-only folder" && ::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        QTemporaryDir dir;
        const QString file = dir.filePath("store/store.sqlite");
        QVERIFY(QDir().mkpath(dir.filePath("store")));
        const auto sqlOn = [&](const QString &statement) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "breaker");
                db.setDatabaseName(file);
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec(statement));
            }
            QSqlDatabase::removeDatabase("breaker");
        };
        if (breakage == "garbage file") {
            QFile garbage(file);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray("not a database, only text\n").repeated(200));
        } else if (breakage == "folder in its place") {
            QVERIFY(QDir().mkpath(file));
        } else if (breakage == "read-only folder") {
            QVERIFY(QFile::setPermissions(dir.filePath("store"), QFile::ReadOwner | QFile::ExeOwner));
        } else if (breakage == "newer schema") {
            sqlOn("PRAGMA user_version = 99");
        } else if (breakage == "table gone") {
            LocalStore{file};
            sqlOn("DROP TABLE remote_track_outro");
        } else if (breakage == "writes fail") {
            LocalStore{file}; // a healthy store, until its disk is full
        }

        V3ProjectState first(freshProject(), true);
        const QString remoteId = as<SaveOutcomes::SavedToServer>(save(first)).response.remoteId;
        std::optional<V3PersistedProjectResponse> served;
        QVERIFY(outcomeOf(client().getProject(remoteId), &served).succeeded);
        QVERIFY(!served->project.trackData.tracks.isEmpty());

        // A full disk, without root: no file of this process may grow (writes fail with
        // EFBIG, the signal that would end the process ignored); reads still work.
        std::optional<rlimit> sizeLimit;
        const auto unlimited = qScopeGuard([&] {
            if (sizeLimit) {
                ::setrlimit(RLIMIT_FSIZE, &*sizeLimit);
                std::signal(SIGXFSZ, SIG_DFL);
            }
        });
        if (breakage == "writes fail") {
            rlimit limit{};
            QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
            sizeLimit = limit;
            std::signal(SIGXFSZ, SIG_IGN);
            limit.rlim_cur = 1;
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        }
        auto broken = std::make_shared<LocalStore>(file);
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<LocalStore>(broken); });
        QSignalSpy told(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        // What the user made, leaving out the ids each decoding makes afresh.
        const auto content = [](const V3Project &project) {
            QStringList lines{project.name};
            for (const V3Track &track : project.trackData.tracks) {
                QStringList samples;
                for (const V3Sample &sample : track.samples)
                    samples << sample.id;
                lines << QStringLiteral("%1 %2 %3 %4 %5")
                             .arg(track.id, rawValue(track.stem))
                             .arg(track.volume)
                             .arg(track.outroEnabled)
                             .arg(samples.join(u','));
            }
            for (auto it = project.composition.value_or(V3Composition{}).cbegin();
                 it != project.composition.value_or(V3Composition{}).cend(); ++it) {
                QStringList blocks;
                for (const V3CompositionEntry &block : it.value())
                    blocks << QStringLiteral("%1/%2").arg(rawValue(block.strength)).arg(block.sampleIndex);
                lines << it.key() + u' ' + blocks.join(u' ');
            }
            return lines;
        };
        const auto sameAsServed = [&](const V3Project &project) {
            QCOMPARE(content(project), content(served->project));
        };

        V3ProjectState reopened(served->project, false, served->remoteId, served->etag);
        sameAsServed(reopened.project());
        QVERIFY(!reopened.hasUnsavedChanges());
        const SaveOutcome outcome = runTask(ProjectSaveHelper::save(reopened.project(), reopened, client(), *broken));
        as<SaveOutcomes::SavedToServer>(outcome);
        sameAsServed(reopened.project());

        std::optional<V3PersistedProjectResponse> after;
        QVERIFY(outcomeOf(client().getProject(remoteId), &after).succeeded);
        sameAsServed(after->project);
        sameAsServed(V3ProjectState(after->project, false, after->remoteId, after->etag).project());

        // Told once, however often the store failed.
        qsizetype failures = 0;
        for (const QList<QVariant> &signal : told)
            failures += signal.at(0).value<Notification>().name == Notifications::localDataFailed;
        QCOMPARE(failures, 1);
    }

    void anEditDuringASaveStaysUnsaved()
    {
        V3ProjectState state(freshProject(), true);
        QVERIFY(fault("POST", savePath, {{"delay_ms", 400}}));
        QVERIFY(clearJournal());
        V3Project during = state.project();
        during.name = QStringLiteral("Renamed while saving");
        const auto edit = onceSent(savePath, [&](const QList<Received> &) { state.setProject(during); });
        const V3PersistedProjectResponse saved = as<SaveOutcomes::SavedToServer>(save(state)).response;
        QVERIFY(saved.project.name != during.name);
        QCOMPARE(state.project().name, during.name);
        QCOMPARE(state.remoteId(), saved.remoteId);
        QVERIFY(state.hasUnsavedChanges());

        // The next save is an overwrite that carries the edit.
        const V3PersistedProjectResponse next = as<SaveOutcomes::SavedToServer>(save(state)).response;
        QCOMPARE(next.remoteId, saved.remoteId);
        QCOMPARE(next.project.name, during.name);
        QVERIFY(!state.hasUnsavedChanges());
        QCOMPARE(projectsOnService(), 1);
    }

    void deletedOnServerBetweenSaves()
    {
        V3ProjectState state(freshProject(), true);
        const V3PersistedProjectResponse saved = as<SaveOutcomes::SavedToServer>(save(state)).response;
        QVERIFY(outcomeOf(client().deleteProject(saved.remoteId, *saved.etag)).succeeded);

        V3Project edited = state.project();
        edited.name = QStringLiteral("After the delete");
        state.setProject(edited);
        QVERIFY(std::holds_alternative<SaveOutcomes::DeletedOnServer>(save(state)));
        QVERIFY(std::holds_alternative<SaveOutcomes::DeletedOnServer>(forceSave(state)));
        QCOMPARE(state.remoteId(), saved.remoteId);
        QCOMPARE(state.etag(), saved.etag);
        QVERIFY(state.hasUnsavedChanges());
        QCOMPARE(projectsOnService(), 0);
    }

    void projectLimitReached()
    {
        QCOMPARE(m_service.control("POST", "limits", {{"projects", 1}}), 200);
        V3ProjectState kept(freshProject(), true);
        as<SaveOutcomes::SavedToServer>(save(kept));

        V3ProjectState refused(freshProject(), true);
        const auto limit = as<SaveOutcomes::ProjectLimitReached>(save(refused));
        QCOMPARE(limit.current, 1);
        QCOMPARE(limit.limit, 1);
        QCOMPARE(limit.billingSource, QStringLiteral("none"));
        QVERIFY(!refused.remoteId());
        QVERIFY(refused.hasUnsavedChanges());
        QCOMPARE(projectsOnService(), 1);

        // Room made on the service, the same state saves.
        QVERIFY(outcomeOf(client().deleteProject(*kept.remoteId(), *kept.etag())).succeeded);
        as<SaveOutcomes::SavedToServer>(save(refused));
        QVERIFY(refused.remoteId());
    }

    void duplicateInProgressIsRepeatedAfterTwoSeconds_data()
    {
        QTest::addColumn<int>("duplicates");
        QTest::newRow("then saved") << 1;
        QTest::newRow("duplicate again") << 2;
    }
    void duplicateInProgressIsRepeatedAfterTwoSeconds()
    {
        QFETCH(int, duplicates);
        V3ProjectState state(freshProject(), true);
        QVERIFY(fault("POST", savePath, {{"status", 409}, {"count", duplicates}}));
        QVERIFY(clearJournal());

        QElapsedTimer clock;
        clock.start();
        const SaveOutcome outcome = save(state);
        QVERIFY2(clock.elapsed() >= repeatDelayAtLeast, qPrintable(QString::number(clock.elapsed())));

        const QList<Received> sends = received("POST", savePath);
        QCOMPARE(sends.size(), 2);
        QVERIFY(!sends[0].idempotencyKey().isEmpty());
        QCOMPARE(sends[1].idempotencyKey(), sends[0].idempotencyKey());
        QCOMPARE(sends[1].body, sends[0].body);
        if (duplicates == 1) {
            const V3PersistedProjectResponse saved = as<SaveOutcomes::SavedToServer>(outcome).response;
            QCOMPARE(state.remoteId(), saved.remoteId);
            QCOMPARE(projectsOnService(), 1);
        } else {
            QCOMPARE(failedCase(outcome), Case::duplicateRequest);
            QVERIFY(!state.remoteId());
            QCOMPARE(projectsOnService(), 0);
        }
    }

    // The first send did reach the service and was stored under its key, yet
    // was answered as still in progress; the project is deleted on the service
    // before the repeat, which the service then answers as gone.
    void projectGoneWhenTheRepeatFindsItDeleted()
    {
        V3ProjectState state(freshProject(), true);
        QVERIFY(fault("POST", savePath, {{"status", 409}}));
        QVERIFY(clearJournal());

        // The repeat comes two seconds after the first send's answer: the project is stored under the
        // send's key and deleted in between.
        bool storedThenDeleted = false;
        const auto storeAndDelete = onceSent(savePath, [&](const QList<Received> &sends) {
            if (sends.size() != 1)
                return; // the repeat came first
            QJsonObject answer;
            if (m_service.signedRequest("POST", savePath, sends[0].body,
                                        {{"Idempotency-Key", sends[0].idempotencyKey().toUtf8()}}, &answer)
                != 201)
                return;
            const QString remoteId = answer.value("project").toObject().value("id").toString();
            storedThenDeleted = outcomeOf(client().forceDeleteProject(remoteId, QStringLiteral("\"any\""))).succeeded;
        });
        const SaveOutcome outcome = save(state);
        QVERIFY(storedThenDeleted);
        QVERIFY(std::holds_alternative<SaveOutcomes::ProjectGone>(outcome));
        QVERIFY(!state.remoteId());
        QVERIFY(state.hasUnsavedChanges());
        QCOMPARE(received("POST", savePath).size(), 3);
    }

    // The service does the work, but its answer is lost (a server error in its
    // place): the transport's retry and the helper's repeat are answered as
    // duplicates, and the result is looked up, counted and stored once.
    void doneWorkWithALostAnswerIsLookedUp()
    {
        V3ProjectState state(freshProject(), true);
        QVERIFY(fault("POST", savePath, {{"status", 503}, {"after_dispatch", true}}));
        QVERIFY(clearJournal());
        const V3PersistedProjectResponse saved = as<SaveOutcomes::SavedToServer>(save(state)).response;
        QCOMPARE(received("POST", savePath).size(), 3);
        QCOMPARE(projectsOnService(), 1);
        QCOMPARE(state.remoteId(), saved.remoteId);
        QCOMPARE(state.etag(), saved.etag);
        QVERIFY(!state.hasUnsavedChanges());
        // The state can go on: an overwrite under the tag looked up succeeds.
        V3Project edited = state.project();
        edited.name = QStringLiteral("After the lost answer");
        state.setProject(edited);
        QCOMPARE(as<SaveOutcomes::SavedToServer>(save(state)).response.remoteId, saved.remoteId);
        QCOMPARE(projectsOnService(), 1);

        const V3VorlDownloadUsageResponse before = usage();
        QVERIFY(fault("POST", downloadsPath, {{"status", 503}, {"after_dispatch", true}}));
        QVERIFY(clearJournal());
        const auto recorded = as<VorlDownloadOutcomes::Recorded>(
            record(V3VorlDownloadKind::stems, 2, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QCOMPARE(received("POST", downloadsPath).size(), 3);
        QCOMPARE(recorded.usage.downloadsUsed, before.downloadsUsed + 2);
        QVERIFY(usage() == recorded.usage);
    }

    // Cancelled while the repeat after a duplicate is with the service: the
    // repeat's request is aborted, not waited for, and the save reports the
    // cancellation.
    void cancelledDuringTheRepeat()
    {
        constexpr int delayMs = 2500;
        V3ProjectState state(freshProject(), true);
        QVERIFY(fault("POST", savePath, {{"status", 409}}));
        QVERIFY(fault("POST", savePath, {{"delay_ms", delayMs}}));
        QVERIFY(clearJournal());

        CancellationSource source;
        QElapsedTimer sinceCancel;
        int sends = 0;
        V3APIClient observed = client();
        observed.saveProject = [&, send = observed.saveProject](V3Project project) {
            if (++sends == 2)
                QTimer::singleShot(300, [&] {
                    sinceCancel.start();
                    source.cancel();
                });
            return send(std::move(project));
        };
        const SaveOutcome outcome =
            runTask(ProjectSaveHelper::save(state.project(), state, observed, *m_store, source.token()));
        QVERIFY(sinceCancel.isValid());
        const qint64 waited = sinceCancel.elapsed();
        QVERIFY_THROWS_EXCEPTION(CancelledError, std::rethrow_exception(as<SaveOutcomes::Failed>(outcome).error));
        // The delayed answer comes 2.2 s after the cancel at the earliest.
        QVERIFY2(waited < delayMs - 1000, qPrintable(QString::number(waited)));
        QCOMPARE(sends, 2);
        QCOMPARE(received("POST", savePath).size(), 2);
        QVERIFY(!state.remoteId());
        QVERIFY(state.hasUnsavedChanges());
        // The service goes on with the dropped request; let it end before the next test resets it.
        QTest::qWait(delayMs);
    }

    void failedLeavesTheStateAlone_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QJsonObject>("injected");
        QTest::addColumn<int>("sends");
        QTest::addColumn<Case>("expected");
        // The retrying middleware sends three times before it gives up; a save
        // takes any status it does not document as a general failure.
        QTest::newRow("first save, server error on every send")
            << false << QJsonObject{{"status", 503}, {"count", 3}} << 3 << Case::unknown;
        QTest::newRow("overwrite refused as invalid")
            << true << QJsonObject{{"status", 400}} << 1 << Case::invalidRequest;
        QTest::newRow("overwrite, service unreachable")
            << true << QJsonObject{{"drop", true}, {"count", 3}} << 3 << Case::networkError;
    }
    void failedLeavesTheStateAlone()
    {
        QFETCH(bool, overwrite);
        QFETCH(QJsonObject, injected);
        QFETCH(int, sends);
        QFETCH(Case, expected);
        V3ProjectState state(freshProject(), true);
        if (overwrite) {
            as<SaveOutcomes::SavedToServer>(save(state));
            V3Project edited = state.project();
            edited.name = QStringLiteral("Not saved");
            state.setProject(edited);
        }
        const auto remoteId = state.remoteId();
        const auto etag = state.etag();
        const QString path = overwrite ? projectPath(*remoteId) : savePath;
        const QString method = overwrite ? QStringLiteral("PUT") : QStringLiteral("POST");
        QVERIFY(fault(method, path, injected));
        QVERIFY(clearJournal());

        const SaveOutcome outcome = save(state);
        QCOMPARE(failedCase(outcome), expected);
        QCOMPARE(received(method, path).size(), sends);
        QCOMPARE(state.remoteId(), remoteId);
        QCOMPARE(state.etag(), etag);
        QVERIFY(state.hasUnsavedChanges());
        QCOMPARE(projectsOnService(), overwrite ? 1 : 0);
    }

    void recordedOnceAndAReplayIsNotCharged()
    {
        const V3VorlDownloadUsageResponse before = usage();
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto recorded = as<VorlDownloadOutcomes::Recorded>(record(V3VorlDownloadKind::fullMix, 1, key));
        QCOMPARE(recorded.usage.downloadsUsed, before.downloadsUsed + 1);
        QCOMPARE(recorded.usage.downloadsRemaining, *before.downloadsRemaining - 1);
        QVERIFY(recorded.usage == usage());

        // The same download again: the service knows the key both times, counts
        // nothing, and the download stands recorded with the usage as it is.
        QVERIFY(clearJournal());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(record(V3VorlDownloadKind::fullMix, 1, key)
                == VorlDownloadOutcome(VorlDownloadOutcomes::Recorded{recorded.usage}));
        QVERIFY(clock.elapsed() >= repeatDelayAtLeast);
        const QList<Received> sends = received("POST", downloadsPath);
        QCOMPARE(sends.size(), 2);
        QCOMPARE(sends[0].idempotencyKey(), key);
        QCOMPARE(sends[1].idempotencyKey(), key);
        QVERIFY(usage() == recorded.usage);

        // Without a key of its own, each call is a download of its own.
        const auto unkeyed = as<VorlDownloadOutcomes::Recorded>(record(V3VorlDownloadKind::stems, 2, std::nullopt));
        QCOMPARE(unkeyed.usage.downloadsUsed, before.downloadsUsed + 3);
    }

    void quotaExceeded()
    {
        QCOMPARE(m_service.control("POST", "limits", {{"downloads_per_period", 3}}), 200);
        as<VorlDownloadOutcomes::Recorded>(record(V3VorlDownloadKind::stems, 2, QUuid::createUuid().toString()));
        QVERIFY(clearJournal());
        const VorlDownloadOutcome outcome = record(V3VorlDownloadKind::stems, 2, QUuid::createUuid().toString());
        QVERIFY(outcome == VorlDownloadOutcome(VorlDownloadOutcomes::QuotaExceeded{2, 1, QStringLiteral("none")}));
        QCOMPARE(received("POST", downloadsPath).size(), 1);
        QCOMPARE(usage().downloadsUsed, 2);
        // What is left still covers a smaller one.
        as<VorlDownloadOutcomes::Recorded>(
            record(V3VorlDownloadKind::singleTrackWav, 1, QUuid::createUuid().toString()));
    }

    void unavailableOnServerErrorsThenRecordedOnce()
    {
        const V3VorlDownloadUsageResponse before = usage();
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(fault("POST", downloadsPath, {{"status", 503}, {"count", 3}}));
        QVERIFY(clearJournal());
        QVERIFY(record(V3VorlDownloadKind::sampleStems, 1, key)
                == VorlDownloadOutcome(VorlDownloadOutcomes::Unavailable{}));
        QCOMPARE(received("POST", downloadsPath).size(), 3);
        QVERIFY(usage() == before);

        // With the service back, the same download is counted once.
        const auto recorded = as<VorlDownloadOutcomes::Recorded>(record(V3VorlDownloadKind::sampleStems, 1, key));
        QCOMPARE(recorded.usage.downloadsUsed, before.downloadsUsed + 1);
    }
};

QTEST_GUILESS_MAIN(TestSaveDownloadEndToEnd)
#include "tst_SaveDownloadEndToEnd.moc"

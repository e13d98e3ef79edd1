// The nineteen live operations through the whole middleware chain against a
// scripted loopback server: the status table of each operation, and the
// values carried by the errors that carry any.

#include "Core/Environment/Localized.h"
#include "LiveClientFixture.h"

#include <QTest>

#include <map>

namespace {

// Drops the result so that operations with different result types fit the one Call signature. An
// exception still passes through the await. The task is taken by value and so lives in the
// coroutine frame until it finishes.
template <typename T> QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

using Call = std::function<QCoro::Task<>(const V3APIClient &)>;

// Maps each operation name to a call with fixed sample arguments. The data tables name an
// operation as text and the tests look it up here, so an operation added to this map automatically
// gets the rows that loop over it.
const std::map<QString, Call> &calls()
{
    // Built once, on first use. The map is sorted by name, which also fixes the order of the
    // generated rows. Operations that return no value, such as logout and the deletions, already
    // have the right task type and need no discard().
    static const std::map<QString, Call> table{
        {"getTags", [](const V3APIClient &c) { return discard(c.getTags()); }},
        {"createProject",
         [](const V3APIClient &c) {
             return discard(c.createProject({QStringList{"pop"}, 3, {}}));
         }},
        {"updateProject", [](const V3APIClient &c) { return discard(c.updateProject({sampleProject()})); }},
        {"getSamples", [](const V3APIClient &c) { return discard(c.getSamples({}, std::nullopt, std::nullopt)); }},
        {"searchStemsByQuery", [](const V3APIClient &c) { return discard(c.searchStemsByQuery({"soft piano"})); }},
        {"getUserStatus", [](const V3APIClient &c) { return discard(c.getUserStatus()); }},
        {"getVorlDownloadUsage", [](const V3APIClient &c) { return discard(c.getVorlDownloadUsage()); }},
        {"recordVorlDownload",
         [](const V3APIClient &c) { return discard(c.recordVorlDownload(V3VorlDownloadKind::stems, 3, "key-1")); }},
        {"token",
         [](const V3APIClient &c) {
             return discard(c.token({"code", "melvaron-dev://cb", "verifier", "id", "write"}));
         }},
        {"logout", [](const V3APIClient &c) { return c.logout(); }},
        {"getGenreGroupsBpmsKeys", [](const V3APIClient &c) { return discard(c.getGenreGroupsBpmsKeys()); }},
        {"listProjects",
         [](const V3APIClient &c) {
             return discard(c.listProjects(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
         }},
        {"saveProject", [](const V3APIClient &c) { return discard(c.saveProject(sampleProject())); }},
        {"getProject", [](const V3APIClient &c) { return discard(c.getProject("p-1")); }},
        {"replaceProject",
         [](const V3APIClient &c) { return discard(c.replaceProject("p-1", sampleProject(), "\"e1\"")); }},
        {"forceReplaceProject",
         [](const V3APIClient &c) { return discard(c.forceReplaceProject("p-1", sampleProject(), "\"e1\"")); }},
        {"deleteProject", [](const V3APIClient &c) { return c.deleteProject("p-1", "\"e1\""); }},
        {"forceDeleteProject", [](const V3APIClient &c) { return c.forceDeleteProject("p-1", "\"e1\""); }},
        {"permanentlyDeleteProject", [](const V3APIClient &c) { return c.permanentlyDeleteProject("p-1", "\"e1\""); }},
    };
    return table;
}

const QByteArray projectBody = "{\"project\":" + projectJSON + "}";
// Well formed except for the empty id. A project without an id cannot be addressed later, so both
// a save and a conflict that carry this body have to end as a parsing error.
const QByteArray noIdProjectBody =
    R"({"project":{"id":"","name":"Song","key":"Am","bpm":120,"track_data":{"tracks":[]}}})";
const QByteArray tagsBody = R"({"genres":{"pop":"Pop"},"instruments":{"bs":{},"bc":{},"me":{"pf":"Piano"}}})";
// Contains "bpms" and "keys" next to the range; successValues() checks that only the group name
// and the range come out.
const QByteArray groupsBody =
    R"({"genre_groups":[{"genre_group":"house","bpms":[120],"keys":["Am"],"min_bpm":118,"max_bpm":128}]})";
const QByteArray samplesBody = R"({"samples":[],"pagination":{},"facets":{"genres":[],"instruments":[]}})";
const QByteArray searchBody = R"({"samples":[],"count":0})";
// The id is a JSON number here, while the client's user value holds it as text; see
// successValues().
const QByteArray userBody = R"({"id":42,"email":"a@example.com","plan":"artist_pro"})";
const QByteArray usageBody = R"({"downloads_used":2,"downloads_remaining":8,"downloads_limit":10})";
// Has no refresh token and no scope, so that the result shows how absent optional fields are
// reported.
const QByteArray tokenBody = R"({"access_token":"A","token_type":"Bearer","expires_in":7200,"created_at":1700000000})";
const QByteArray listBody = R"({"projects":[],"pagination":{"total":0}})";
const QByteArray errorBody = R"({"error":"nope"})";
const QByteArray validationBody = R"({"errors":{"name":["is empty"]}})";

} // namespace

class TestLiveOperations : public QObject {
    Q_OBJECT

    std::optional<SignedInTestValues> m_values;

private slots:
    void initTestCase() { m_values.emplace(); }
    void cleanupTestCase() { m_values.reset(); }

    // The operation column is a key of calls(), and the expected column is the text that
    // caseName() returns: "ok", the name of an API error, or "other" for a failure that is no API
    // error.
    void statusTable_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("wrapped");

        // "wrapped" defaults to false because the errors an operation raises itself arrive bare.
        // Only the rows for the error middleware set it to true.
        const auto row = [](const char *op, int status, const QByteArray &body, const char *expected,
                            bool wrapped = false) {
            // The row name is put together from operation, status and expectation, for example
            // "getTags 403 unknown", so a failure can be traced to its row without counting.
            QTest::addRow("%s %d %s", op, status, expected)
                << QString(op) << status << body << QString(expected) << wrapped;
        };
        // The three statuses that the error middleware maps for every operation.
        for (const auto &[op, call] : calls()) {
            Q_UNUSED(call);
            // Keeps the Latin-1 bytes alive while row() uses them as a C string.
            const QByteArray name = op.toLatin1();
            // An empty JSON object is enough, since the middleware decides by status alone. With
            // nineteen operations this loop yields 57 rows.
            row(name, 400, "{}", "invalidRequest", true);
            row(name, 401, "{}", "unauthorized", true);
            row(name, 426, "{}", "needUpdateVersion", true);
        }
        row("getTags", 200, tagsBody, "ok");
        row("getTags", 403, "{}", "unknown");
        row("getTags", 500, "{}", "unknown");
        row("getSamples", 200, samplesBody, "ok");
        row("getSamples", 500, "{}", "unknown");
        row("searchStemsByQuery", 200, searchBody, "ok");
        row("searchStemsByQuery", 503, "{}", "unknown");
        row("getUserStatus", 200, userBody, "ok");
        // 502 is reported as a server error but 500 as unknown. The same split returns for the
        // download usage with 503 and for the project list with 502, while other operations, such
        // as the stem search with 503, report unknown.
        row("getUserStatus", 502, "{}", "serverError");
        row("getUserStatus", 500, "{}", "unknown");
        row("getUserStatus", 404, "{}", "unknown");
        row("getVorlDownloadUsage", 200, usageBody, "ok");
        row("getVorlDownloadUsage", 403, "{}", "unknown");
        row("getVorlDownloadUsage", 503, "{}", "serverError");
        row("getVorlDownloadUsage", 500, "{}", "unknown");
        row("recordVorlDownload", 200, usageBody, "ok");
        // The 402 is recognised together with its error code in the body. The numbers it carries
        // are checked in carriedValues().
        row("recordVorlDownload", 402, R"({"error_code":"DOWNLOAD_QUOTA_EXCEEDED","needed":3,"remaining":1})",
            "downloadQuotaExceeded");
        // The meaning of a 409 depends on the operation: a duplicate request for a recorded
        // download or a save, a conflict for a plain replace or delete, and unknown for the forced
        // and permanent variants.
        row("recordVorlDownload", 409, errorBody, "duplicateRequest");
        row("recordVorlDownload", 403, "{}", "unknown");
        row("recordVorlDownload", 500, "{}", "unknown");
        row("token", 200, tokenBody, "ok");
        // A grant without a token is no sign-in.
        row("token", 200, R"({"token_type":"Bearer","expires_in":7200})", "parsingError");
        // The token alone is not enough either: without its type and lifetime the grant is refused
        // in the same way.
        row("token", 200, R"({"access_token":"A"})", "parsingError");
        row("token", 403, "{}", "unknown");
        row("logout", 200, "", "ok");
        // Logout has no API error of its own for a 500, so the failure counts as "other" and the
        // wrapping is not compared.
        row("logout", 500, "", "other");
        row("getGenreGroupsBpmsKeys", 200, groupsBody, "ok");
        row("getGenreGroupsBpmsKeys", 500, "{}", "unknown");
        row("createProject", 200, projectBody, "ok");
        row("createProject", 500, "{}", "unknown");
        row("createProject", 404, "{}", "unknown");
        row("updateProject", 200, projectBody, "ok");
        row("updateProject", 404, "{}", "unknown");
        row("listProjects", 200, listBody, "ok");
        row("listProjects", 502, "{}", "serverError");
        row("listProjects", 500, "{}", "unknown");
        row("listProjects", 422, validationBody, "unknown");
        // A save succeeds with 201, whereas createProject and updateProject above succeed with
        // 200.
        row("saveProject", 201, projectBody, "ok");
        row("saveProject", 201, noIdProjectBody, "parsingError");
        row("saveProject", 402, R"({"error_code":"PROJECT_LIMIT_REACHED","current":10,"limit":10})",
            "projectLimitReached");
        row("saveProject", 409, errorBody, "duplicateRequest");
        // A 410 is told apart from a 404: on a save it means that the project is gone.
        row("saveProject", 410, errorBody, "projectGone");
        row("saveProject", 422, validationBody, "unknown");
        row("saveProject", 500, "{}", "unknown");
        row("getProject", 200, projectBody, "ok");
        row("getProject", 404, errorBody, "notFound");
        row("getProject", 500, "{}", "unknown");
        row("replaceProject", 200, projectBody, "ok");
        row("replaceProject", 404, errorBody, "notFound");
        // The body of this 409 is the service's current copy of the project, and the conflict
        // error is built from it. The next row shows that a copy without an id does not become a
        // conflict but a parsing error.
        row("replaceProject", 409, projectBody, "conflict");
        row("replaceProject", 409, noIdProjectBody, "parsingError");
        row("replaceProject", 422, validationBody, "unknown");
        row("replaceProject", 500, "{}", "unknown");
        row("forceReplaceProject", 200, projectBody, "ok");
        row("forceReplaceProject", 404, errorBody, "notFound");
        // A forced replace has no conflict case. The same status and body that make a conflict for
        // the plain replace are unknown here.
        row("forceReplaceProject", 409, projectBody, "unknown");
        // A deletion succeeds with 204 and an empty body, so success must not depend on any JSON.
        row("deleteProject", 204, "", "ok");
        row("deleteProject", 404, errorBody, "notFound");
        row("deleteProject", 409, projectBody, "conflict");
        row("deleteProject", 500, "{}", "unknown");
        row("forceDeleteProject", 204, "", "ok");
        row("forceDeleteProject", 404, errorBody, "notFound");
        row("forceDeleteProject", 409, projectBody, "unknown");
        row("permanentlyDeleteProject", 204, "", "ok");
        row("permanentlyDeleteProject", 404, errorBody, "notFound");
        row("permanentlyDeleteProject", 409, projectBody, "unknown");
    }
    void statusTable()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(bool, wrapped);

        ScriptedServer server;
        // The same headers go out with every answer, including those of operations that have no
        // use for an entity tag. The tag is in its weak form and the content type has a charset,
        // and neither may disturb the decoding.
        const QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json; charset=utf-8"},
                                                               {"ETag", "W/\"e2\""}};
        for (int i = 0; i < 3; ++i) // enough for the retries of a server error
            server.enqueue({ScriptedServer::response(status, body, headers)});
        const V3APIClient client = liveClient(server);
        const Outcome outcome = outcomeOf(calls().at(operation)(client));
        QCOMPARE(caseName(outcome), expected);
        // "ok" and "other" have no API error, so for them the question whether it came wrapped has
        // no meaning.
        if (outcome.apiError)
            QCOMPARE(outcome.wrapped, wrapped);
    }

    // A save the service refuses as unprocessable (422) says what it refused, in the service's
    // words, the field by its last name.
    void refusedSaveSaysWhat_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("save") << "saveProject";
        QTest::newRow("replace") << "replaceProject";
    }
    void refusedSaveSaysWhat()
    {
        QFETCH(QString, operation);
        // Fixes the language decision for this process, so that the English text compared below
        // does not depend on the settings of the machine.
        Localization::setResolver([] { return false; });
        ScriptedServer server;
        server.enqueue({ScriptedServer::response(422, R"({"errors":{"project.name":["must not be blank"]}})",
                                                 {{"Content-Type", "application/json; charset=utf-8"}})});
        const V3APIClient client = liveClient(server);
        const Outcome outcome = outcomeOf(calls().at(operation)(client));
        QVERIFY(outcome.apiError);
        // The message joins the key and its first complaint with a space: "project.name" and "must
        // not be blank". The user text then puts a fixed sentence in front of exactly this string.
        QCOMPARE(outcome.apiError->serviceMessage(), QStringLiteral("project.name must not be blank"));
        QCOMPARE(outcome.apiError->userText(),
                 QStringLiteral("The service could not do this: project.name must not be blank"));
    }

    // A 2xx answer means the service did the work: keys the client does not
    // know, fractional seconds and an unknown cache state do not make it a
    // failure. A required key missing or of the wrong type still does.
    void doneAnswersCountAsDone_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("cacheStatus");
        QTest::addColumn<QString>("expected");
        // Combines the tolerated deviations in one body: six fractional digits with "Z", a single
        // digit with a "+01:00" offset, and an extra "request_id" beside the project. Save and
        // replace share it and differ only in the status.
        const QByteArray fractionalProject =
            R"({"project":{"id":"p-1","name":"Song","key":"Am","bpm":120,"track_data":)"
            R"({"tracks":[]},"created_at":"2026-01-02T03:04:05.123456Z",)"
            R"("updated_at":"2026-01-02T03:04:05.5+01:00","revision":7},"request_id":"r"})";
        QTest::newRow("download with an extra key and fractional dates")
            << "recordVorlDownload" << 200
            << QByteArray(
                   R"({"downloads_used":3,"downloads_remaining":7,"period_started_at":"2026-01-01T00:00:00.000Z","plan_note":"x"})")
            << QByteArray() << "ok";
        QTest::newRow("save with extra keys and fractional dates")
            << "saveProject" << 201 << fractionalProject << QByteArray() << "ok";
        QTest::newRow("replace with extra keys and fractional dates")
            << "replaceProject" << 200 << fractionalProject << QByteArray() << "ok";
        // The unknown keys sit at two levels: "dr" among the instrument groups and "v" at the top.
        QTest::newRow("tags with an extra key")
            << "getTags" << 200
            << QByteArray(R"({"genres":{"pop":"Pop"},"instruments":{"bs":{},"bc":{},"me":{},"dr":{}},"v":2})")
            << QByteArray() << "ok";
        // The cache state arrives in a header, not in the body. An unfamiliar word or another
        // letter case there must not spoil an answer whose body is fine.
        QTest::newRow("samples with an unknown cache state")
            << "getSamples" << 200 << samplesBody << QByteArray("STALE") << "ok";
        QTest::newRow("samples with a lower-case cache state")
            << "getSamples" << 200 << samplesBody << QByteArray("hit") << "ok";
        // The extra key "x" is tolerated, but the missing "downloads_used" is not. The next row
        // has the key with the string "3", which is not converted to a number.
        QTest::newRow("download without its count")
            << "recordVorlDownload" << 200 << QByteArray(R"({"downloads_remaining":7,"x":1})") << QByteArray()
            << "other";
        QTest::newRow("download count as text")
            << "recordVorlDownload" << 200 << QByteArray(R"({"downloads_used":"3"})") << QByteArray() << "other";
        // Works on a copy, so the shared body stays intact. The new value lacks the "T", the
        // seconds and the zone, and a date that cannot be read fails the decoding even though the
        // project itself is complete.
        QTest::newRow("save with a date that is no date")
            << "saveProject" << 201
            << QByteArray(fractionalProject).replace("2026-01-02T03:04:05.5+01:00", "2026-01-02 03:04") << QByteArray()
            << "other";
    }
    void doneAnswersCountAsDone()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, cacheStatus);
        QFETCH(QString, expected);
        ScriptedServer server;
        QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}, {"ETag", "\"e2\""}};
        // An empty column leaves the header out altogether, which is a case of its own and not the
        // same as an empty value.
        if (!cacheStatus.isEmpty())
            headers.append({"X-Cache-Status", cacheStatus});
        server.enqueue({ScriptedServer::response(status, body, headers)});
        // The client is a temporary that lives until the end of this statement. That is long
        // enough, because outcomeOf() returns only after the call has finished.
        const Outcome outcome = outcomeOf(calls().at(operation)(liveClient(server)));
        QCOMPARE(caseName(outcome), expected);
        // A single request also in the rows that fail: the service has already done the work, so
        // an answer that cannot be decoded must not lead to a second send.
        QCOMPARE(server.requests().size(), 1);
    }

    // A failed call's error describes its request, never the input it was built from.
    void inputNeverInErrors_data()
    {
        QTest::addColumn<QString>("operation");
        // Takes its rows from calls(), so that no operation can be left out by accident.
        for (const auto &[op, call] : calls()) {
            Q_UNUSED(call);
            QTest::newRow(op.toLatin1().constData()) << op;
        }
    }
    void inputNeverInErrors()
    {
        QFETCH(QString, operation);
        ScriptedServer server;
        // 400 is one of the statuses the error middleware maps for every operation, so a single
        // answer gives each row the wrapped ClientError that this test inspects.
        server.respond(400, "{}");
        const Outcome outcome = outcomeOf(calls().at(operation)(liveClient(server)));
        QVERIFY(outcome.wrapped);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const OpenAPIRuntime::ClientError &error) {
            QCOMPARE(error.operationInput, QStringLiteral("<redacted>"));
            const QString description = error.description();
            // Words from the sample arguments in calls(), such as the search text, the code
            // verifier and a genre. Each one is looked for in every operation, whether or not that
            // operation was given it.
            for (const char *input : {"Song", "soft piano", "verifier", "pop"})
                QVERIFY2(!description.contains(QLatin1String(input)), qPrintable(description));
        }
    }

    void carriedValues()
    {
        const QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"},
                                                               {"ETag", "W/\"e9\""}};
        {
            ScriptedServer server;
            server.respond(402, R"({"error_code":"PROJECT_LIMIT_REACHED","current":10,"limit":10})");
            const Outcome o = outcomeOf(calls().at("saveProject")(liveClient(server)));
            QVERIFY(o.apiError);
            // Current count and limit come from the body. The billing source is absent there and
            // has to stay empty instead of turning into an empty string.
            QCOMPARE(*o.apiError, V3APIError::projectLimitReached(10, 10, std::nullopt));
        }
        {
            ScriptedServer server;
            server.respond(
                402, R"({"error_code":"DOWNLOAD_QUOTA_EXCEEDED","needed":3,"remaining":1,"billing_source":"stripe"})");
            const Outcome o = outcomeOf(calls().at("recordVorlDownload")(liveClient(server)));
            QVERIFY(o.apiError);
            // The same kind of refusal with a billing source, which is carried over unchanged next
            // to the needed and remaining counts.
            QCOMPARE(*o.apiError, V3APIError::downloadQuotaExceeded(3, 1, QStringLiteral("stripe")));
        }
        {
            // The conflict carries the service's copy with the tag of that response, in its strong form.
            ScriptedServer server;
            server.enqueue({ScriptedServer::response(409, projectBody, headers)});
            const Outcome o = outcomeOf(calls().at("replaceProject")(liveClient(server)));
            QVERIFY(o.apiError);
            const auto *conflict = o.apiError->asConflict();
            // Both pointers are checked first, because the comparisons below read through them.
            // QVERIFY leaves the function when it fails.
            QVERIFY(conflict && conflict->serverProject);
            QCOMPARE(conflict->serverProject->remoteId, QStringLiteral("p-1"));
            // The header said W/"e9". Without the weak mark the tag can serve in a later If-Match,
            // where HTTP demands a strong comparison.
            QCOMPARE(conflict->serverProject->etag, std::optional<QString>("\"e9\""));
            QCOMPARE(conflict->serverProject->project.name, QStringLiteral("Song"));
        }
    }

    void successValues()
    {
        {
            ScriptedServer server;
            server.enqueue({ScriptedServer::response(201, projectBody, {{"Content-Type", "application/json"}})});
            // Filled by outcomeOf() when the call succeeds. The success check on the next line
            // therefore has to come before anything reads the value.
            std::optional<V3PersistedProjectResponse> saved;
            QVERIFY(outcomeOf(liveClient(server).saveProject(sampleProject()), &saved).succeeded);
            QCOMPARE(saved->remoteId, QStringLiteral("p-1"));
            QCOMPARE(saved->etag, std::nullopt); // no ETag header
        }
        {
            ScriptedServer server;
            server.respond(200, userBody);
            std::optional<V3UserResponse> user;
            QVERIFY(outcomeOf(liveClient(server).getUserStatus(), &user).succeeded);
            // The numeric id 42 arrives as the text "42", and the field that the body does not
            // mention is empty.
            QCOMPARE(*user, (V3UserResponse{"42", "a@example.com", "artist_pro", std::nullopt}));
        }
        {
            ScriptedServer server;
            server.respond(200, groupsBody);
            std::optional<QList<V3GenreGroupBpmRange>> groups;
            QVERIFY(outcomeOf(liveClient(server).getGenreGroupsBpmsKeys(), &groups).succeeded);
            // Only the name and the lower and upper bound, 118 and 128, are kept; the separate
            // lists of tempos and keys are not part of this result.
            QCOMPARE(*groups, (QList<V3GenreGroupBpmRange>{{"house", 118, 128}}));
        }
        {
            ScriptedServer server;
            server.respond(200, tokenBody);
            std::optional<V3TokenResponse> token;
            QVERIFY(outcomeOf(liveClient(server).token({"c", "r", "v", "id", "write"}), &token).succeeded);
            // The two empty values are the optional fields missing from the body, and 1700000000
            // is its "created_at", passed on as a number.
            QCOMPARE(*token, (V3TokenResponse{"A", "Bearer", 7200, std::nullopt, std::nullopt, 1700000000}));
        }
        {
            // "HIT" and "MISS" give equal results.
            std::optional<V3SamplesResponse> results[2];
            const QByteArray states[2] = {"HIT", "MISS"};
            // Each state gets its own server and client, so the second result cannot come from
            // anything the first call left behind.
            for (int i = 0; i < 2; ++i) {
                ScriptedServer server;
                server.enqueue({ScriptedServer::response(
                    200, samplesBody, {{"Content-Type", "application/json"}, {"X-Cache-Status", states[i]}})});
                QVERIFY(outcomeOf(liveClient(server).getSamples({}, 1, 20), &results[i]).succeeded);
            }
            // Both entries hold a value at this point, since a failed call in the loop would
            // already have ended the function.
            QCOMPARE(*results[0], *results[1]);
        }
    }
};

QTEST_GUILESS_MAIN(TestLiveOperations)
#include "tst_LiveOperations.moc"

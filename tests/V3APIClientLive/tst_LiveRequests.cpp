// What the live operations put on the wire, through the whole chain: request
// lines, the headers of authorisation, language, entity tags and idempotency,
// and the bodies the mapping writes.

#include "LiveClientFixture.h"

#include "V3APIClientLive/Contract/Runtime/HTTPTransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Awaits a task to its end and drops its value, so that calls with different result types fit the
// one Call signature. An exception from the inner task still passes through to the awaiting
// caller. The task is taken by value because a QCoro task is move-only and has to live in this
// coroutine's frame while it is awaited.
template <typename T> QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

using Call = std::function<QCoro::Task<>(const V3APIClient &)>;

// A project with one track and one block in both compositions. The two body tests that use it show
// opposite results from the same input: an update writes both compositions as empty objects, while
// a save writes the blocks out.
V3Project projectWithBlocks()
{
    V3Project p = sampleProject();
    V3Track track;
    track.id = QStringLiteral("t1");
    track.stem = V3Stem::drums;
    track.stemName = QStringLiteral("Drums");
    track.volume = 0.7;
    p.trackData.tracks = {track};
    V3CompositionEntry entry;
    // On the wire this strength becomes -1, as the expected body of the save row shows.
    entry.strength = V3CompositionEntry::Strength::mute;
    // The composition is keyed by track id, so the key has to match the id given to the track
    // above.
    p.composition = V3Composition{{QStringLiteral("t1"), {entry}}};
    p.compositionForExtension = V3Composition{{QStringLiteral("t1"), {entry}}};
    return p;
}

// Parsing both sides makes the comparison of bodies independent of key order and spacing. Text
// that is not a JSON object gives an empty object, which cannot equal the expected bodies here
// because each of them has members.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// One shared value, because the idempotency key depends on the local id and each call of
// sampleProject() yields another one. The key computed for the expected header and the project
// sent by the call must come from the same object. It has static storage, so the lambdas can use
// it without capturing it.
const V3Project savedProject = sampleProject();

// Given in UTC, so the query value ends in Z. The colons of 03:04:05 appear as %3A in the expected
// request line.
const QDateTime since = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);

} // namespace

// Each test runs real client calls against a scripted local server and then inspects what the
// server recorded. The functions ending in _data supply rows to the test of the same name, and the
// column names there must match the QFETCH names. The signed-in values are shared by all tests,
// while servers and clients are built anew in each test function run.
class TestLiveRequests : public QObject {
    Q_OBJECT

    std::optional<SignedInTestValues> m_values;

private slots:
    // The values are held in an optional so that they are built when the run starts and destroyed
    // in cleanupTestCase, rather than living exactly as long as the test object.
    void initTestCase() { m_values.emplace(); }
    void cleanupTestCase() { m_values.reset(); }
    // Qt Test calls this before every test function and again before every data row. The
    // authorization test overwrites the stored token record, so without a new sign-in its last row
    // would leak into the tests that follow.
    void init() { m_values->signIn(); }

    void wire_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("requestLine");
        QTest::addColumn<bool>("sendsLanguage");
        QTest::addColumn<QByteArray>("ifMatch");        // empty: not sent
        QTest::addColumn<QByteArray>("idempotencyKey"); // empty: not sent

        const QByteArray m = "/api/internal/v3/mobile";
        // Computed from the same object that the saveProject row sends; a second sampleProject()
        // would give a different key and the row would fail.
        const QByteArray saveKey = V3APIClientLive::Session::saveIdempotencyKey(savedProject).toLatin1();
        // Fills in the two optional columns, so that a row which expects neither If-Match nor
        // Idempotency-Key can leave them out.
        const auto row = [](const char *name, Call call, const QByteArray &line, bool language,
                            const QByteArray &ifMatch = {}, const QByteArray &key = {}) {
            QTest::newRow(name) << call << line << language << ifMatch << key;
        };
        row(
            "getTags", [](const V3APIClient &c) { return discard(c.getTags()); },
            "GET " + m + "/genres_instruments HTTP/1.1", true);
        row(
            "createProject", [](const V3APIClient &c) { return discard(c.createProject({})); },
            "POST " + m + "/projects HTTP/1.1", true);
        row(
            "updateProject", [](const V3APIClient &c) { return discard(c.updateProject({sampleProject()})); },
            "PATCH " + m + "/projects HTTP/1.1", false);
        // With neither page nor limit the path carries no query at all, not even a bare question
        // mark. The next row passes 2 and 30 and gets ?page=2&limit=30.
        row(
            "getSamples without paging",
            [](const V3APIClient &c) { return discard(c.getSamples({}, std::nullopt, std::nullopt)); },
            "POST " + m + "/samples HTTP/1.1", true);
        row(
            "getSamples page 2 of 30", [](const V3APIClient &c) { return discard(c.getSamples({}, 2, 30)); },
            "POST " + m + "/samples?page=2&limit=30 HTTP/1.1", true);
        row(
            "searchStemsByQuery", [](const V3APIClient &c) { return discard(c.searchStemsByQuery({"q"})); },
            "POST " + m + "/stem_search/query HTTP/1.1", true);
        row(
            "getUserStatus", [](const V3APIClient &c) { return discard(c.getUserStatus()); },
            "GET " + m + "/me HTTP/1.1", false);
        row(
            "getVorlDownloadUsage", [](const V3APIClient &c) { return discard(c.getVorlDownloadUsage()); },
            "GET " + m + "/users/usage HTTP/1.1", false);
        row(
            "recordVorlDownload with key",
            [](const V3APIClient &c) { return discard(c.recordVorlDownload(V3VorlDownloadKind::fullMix, 1, "dl-7")); },
            "POST " + m + "/downloads HTTP/1.1", false, {}, "dl-7");
        row(
            "recordVorlDownload without key",
            [](const V3APIClient &c) {
                return discard(c.recordVorlDownload(V3VorlDownloadKind::fullMix, 1, std::nullopt));
            },
            "POST " + m + "/downloads HTTP/1.1", false);
        // The token endpoint sits outside the common path prefix, so its request line is written
        // out in full. The wire test also recognises this row by that path.
        row(
            "token", [](const V3APIClient &c) { return discard(c.token({})); }, "POST /oauth/token HTTP/1.1", false);
        // The call already returns a task without a value, so it needs no discard; the delete rows
        // below are the same.
        row(
            "logout", [](const V3APIClient &c) { return c.logout(); }, "POST " + m + "/logout HTTP/1.1", false);
        row(
            "getGenreGroupsBpmsKeys", [](const V3APIClient &c) { return discard(c.getGenreGroupsBpmsKeys()); },
            "GET " + m + "/genre_groups_bpms_keys HTTP/1.1", true);
        row(
            "listProjects without arguments",
            [](const V3APIClient &c) {
                return discard(c.listProjects(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
            },
            "GET " + m + "/projects HTTP/1.1", false);
        // The request line is compared as a whole, so the order of the query parameters matters as
        // well as their spelling: updatedAt becomes updated_at and descending becomes desc.
        row(
            "listProjects with every argument",
            [](const V3APIClient &c) {
                return discard(c.listProjects(1, 20, ProjectSortField::updatedAt, ProjectSortOrder::descending, since));
            },
            "GET " + m
                + "/projects?page=1&limit=20&sort_by=updated_at&sort_order=desc&updated_since=2026-01-02T03%3A04%3A05Z "
                  "HTTP/1.1",
            false);
        row(
            "saveProject", [](const V3APIClient &c) { return discard(c.saveProject(savedProject)); },
            "POST " + m + "/projects/save HTTP/1.1", false, {}, saveKey);
        // The id must stay one path segment. Its slashes, question mark and equals sign are
        // escaped, so "/../" cannot climb out of the projects path and "?force=true" cannot turn
        // into a real query parameter. The dots need no escaping once the slashes around them are
        // encoded.
        row(
            "getProject with an id that needs escaping",
            [](const V3APIClient &c) { return discard(c.getProject("a b/../x?force=true")); },
            "GET " + m + "/projects/a%20b%2F..%2Fx%3Fforce%3Dtrue HTTP/1.1", false);
        // The quotation marks belong to the entity tag and are sent as part of the header value.
        row(
            "replaceProject",
            [](const V3APIClient &c) { return discard(c.replaceProject("p-1", sampleProject(), "\"r7\"")); },
            "PUT " + m + "/projects/p-1 HTTP/1.1", false, "\"r7\"");
        // Forcing adds the query parameter but does not drop the precondition: If-Match is still
        // sent.
        row(
            "forceReplaceProject",
            [](const V3APIClient &c) { return discard(c.forceReplaceProject("p-1", sampleProject(), "\"r7\"")); },
            "PUT " + m + "/projects/p-1?force=true HTTP/1.1", false, "\"r7\"");
        row(
            "deleteProject", [](const V3APIClient &c) { return c.deleteProject("p-1", "\"r7\""); },
            "DELETE " + m + "/projects/p-1 HTTP/1.1", false, "\"r7\"");
        // A weak tag passed in by the caller goes out with its W/ prefix intact. The change to the
        // strong form tested in entityTags concerns tags that are received.
        row(
            "forceDeleteProject", [](const V3APIClient &c) { return c.forceDeleteProject("p-1", "W/\"r7\""); },
            "DELETE " + m + "/projects/p-1?force=true HTTP/1.1", false, "W/\"r7\"");
        // "%zz" is not a valid percent escape, so this row shows that the tag reaches the header
        // without being decoded or encoded.
        row(
            "permanentlyDeleteProject", [](const V3APIClient &c) { return c.permanentlyDeleteProject("p-1", "a%zz"); },
            "DELETE " + m + "/projects/p-1?permanent=true HTTP/1.1", false, "a%zz");
    }
    void wire()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, requestLine);
        QFETCH(bool, sendsLanguage);
        QFETCH(QByteArray, ifMatch);
        QFETCH(QByteArray, idempotencyKey);

        ScriptedServer server;
        server.respond(418); // not retried, not read: only the request matters here
        // The language check below compares with this value instead of testing whether the header
        // exists. A row that expects no language therefore passes with another Accept-Language
        // value, but not with "ja".
        auto language = std::make_shared<QString>(QStringLiteral("ja"));
        outcomeOf(call(liveClient(server, language)));
        // Checked before last() is used, since a failed QCOMPARE leaves the function and there may
        // be no request to look at. It also shows that the call sent exactly one request.
        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest request = server.last();
        QCOMPARE(request.requestLine, requestLine);

        // Taken from the expected line, so the choice of the expected Authorization header does
        // not depend on what was actually sent.
        const bool isToken = requestLine.contains("/oauth/token");
        QCOMPARE(request.header("Authorization"),
                 isToken ? std::nullopt : std::optional<QByteArray>("Bearer access-123"));
        QCOMPARE(request.header("Accept-Language") == std::optional<QByteArray>("ja"), sendsLanguage);
        QCOMPARE(request.header("If-Match"), ifMatch.isEmpty() ? std::nullopt : std::optional(ifMatch));
        QCOMPARE(request.header("Idempotency-Key"),
                 idempotencyKey.isEmpty() ? std::nullopt : std::optional(idempotencyKey));
    }

    // The service read the request and closed the connection without a word: it may
    // have acted on it. What must not repeat goes out once (nor may Qt send it
    // again by itself); what may repeat is the retrying middleware's to send again.
    void connectionClosedUnanswered_data()
    {
        // Whether a repeat is allowed depends on the request, not just on the operation:
        // recordVorlDownload appears twice below, sent once without a key and repeated with one.
        QTest::addColumn<Call>("call");
        QTest::addColumn<bool>("repeats");
        const auto row = [](const char *name, Call call, bool repeats) { QTest::newRow(name) << call << repeats; };
        row(
            "createProject", [](const V3APIClient &c) { return discard(c.createProject({})); }, false);
        row(
            "updateProject", [](const V3APIClient &c) { return discard(c.updateProject({sampleProject()})); }, false);
        row(
            "token", [](const V3APIClient &c) { return discard(c.token({})); }, false);
        row(
            "logout", [](const V3APIClient &c) { return c.logout(); }, false);
        row(
            "recordVorlDownload without key",
            [](const V3APIClient &c) {
                return discard(c.recordVorlDownload(V3VorlDownloadKind::fullMix, 1, std::nullopt));
            },
            false);
        row(
            "recordVorlDownload with key",
            [](const V3APIClient &c) { return discard(c.recordVorlDownload(V3VorlDownloadKind::fullMix, 1, "dl-7")); },
            true);
        row(
            "saveProject", [](const V3APIClient &c) { return discard(c.saveProject(savedProject)); }, true);
        // A plain read carries no idempotency key and may still be repeated.
        row(
            "getUserStatus", [](const V3APIClient &c) { return discard(c.getUserStatus()); }, true);
    }
    void connectionClosedUnanswered()
    {
        QFETCH(Call, call);
        QFETCH(bool, repeats);
        ScriptedServer server;
        // Queues more closings than the three requests the test asks for, so that repeated sends
        // meet a closed connection as well.
        for (int i = 0; i < 12; ++i)
            server.enqueue({{}, ScriptedServer::Behaviour::close});
        const Outcome outcome = outcomeOf(call(liveClient(server)));
        // The outcome is the same whether or not the request was repeated; the two groups differ
        // in the number of requests that arrived.
        QCOMPARE(caseName(outcome), QStringLiteral("networkError"));
        // Let a send that Qt would make by itself arrive.
        QTest::qWait(200);
        // Three requests mean at least two repeats, so one extra send would not satisfy the check.
        // The exact number of attempts is left open. For the other calls the count must be one
        // even after the wait above.
        if (repeats)
            QVERIFY2(server.requests().size() >= 3, qPrintable(QString::number(server.requests().size())));
        else
            QCOMPARE(server.requests().size(), 1);
    }

    // Only the exact text "ja" asks for Japanese.
    void acceptLanguage_data()
    {
        // Anything in these rows other than "ja" falls back to "en": the regional form "ja-JP" is
        // not shortened to "ja", and an empty preference does not leave the header out.
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("ja") << "ja" << QByteArray("ja");
        QTest::newRow("en") << "en" << QByteArray("en");
        QTest::newRow("ja-JP") << "ja-JP" << QByteArray("en");
        QTest::newRow("empty") << "" << QByteArray("en");
    }
    void acceptLanguage()
    {
        QFETCH(QString, preferred);
        QFETCH(QByteArray, sent);
        ScriptedServer server;
        server.respond(418);
        server.respond(418);
        // The test keeps one pointer and gives the client another to the same string, so a later
        // assignment is visible to the existing client without rebuilding it.
        auto language = std::make_shared<QString>(QStringLiteral("en"));
        const V3APIClient client = liveClient(server, language);
        // This first call runs to its end before the language changes. It fixes the starting point
        // at "en", which makes request 0 the one before the change and request 1 the one after it.
        outcomeOf(client.getTags());
        // Read on every call: a change of the app language applies from the next request on.
        *language = preferred;
        outcomeOf(client.createProject({}));
        QCOMPARE(server.requests().at(0).header("Accept-Language"), std::optional<QByteArray>("en"));
        QCOMPARE(server.requests().at(1).header("Accept-Language"), std::optional(sent));
    }

    void bodies_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("expected");

        // The initialiser is positional: code, redirect URI, verifier, client id, scope. The
        // distinct values show in the expected body whether two of them were swapped.
        QTest::newRow("token always carries the scope")
            << Call([](const V3APIClient &c) {
                   return discard(c.token({"c0de", "melvaron-dev:cb", "v3rifier", "cid", ""}));
               })
            << QByteArray(
                   R"({"grant_type":"authorization_code","code":"c0de","client_id":"cid","redirect_uri":"melvaron-dev:cb","code_verifier":"v3rifier","scope":""})");
        // The given stem leaves no trace in the body, whereas the 30 arrives as top_k. Absent
        // optional values are left out instead of being written as null.
        QTest::newRow("a fill stem is not searched by stem") << Call([](const V3APIClient &c) {
            return discard(
                c.searchStemsByQuery({"q", 30, V3Stem::fillStart, std::nullopt, std::nullopt, std::nullopt}));
        }) << QByteArray(R"({"query":"q","top_k":30})");
        QTest::newRow("the chords stem is searched as bc") << Call([](const V3APIClient &c) {
            return discard(c.searchStemsByQuery({"q", std::nullopt, V3Stem::chords}));
        }) << QByteArray(R"({"query":"q","stem":"bc"})");
        // The range is filled in by the mapping, as the request sets nothing but the stem.
        QTest::newRow("samples without tempo data ask for 60 to 200") << Call([](const V3APIClient &c) {
            V3SamplesRequest r;
            r.stem = V3Stem::drums;
            return discard(c.getSamples(r, std::nullopt, std::nullopt));
        }) << QByteArray(R"({"stem":"dr","bpm":{"bpm_range":[60,200]}})");
        // The third argument is the idempotency key, which travels as a header and so does not
        // appear in the expected body.
        QTest::newRow("download record") << Call([](const V3APIClient &c) {
            return discard(c.recordVorlDownload(V3VorlDownloadKind::sampleStems, 3, "k"));
        }) << QByteArray(R"({"kind":"sample_stems","credits":3})");
        // Absent and empty are different things here: the nullopt in the middle produces no
        // member, while the empty list is written as an empty array.
        QTest::newRow("create request sends only what is present") << Call([](const V3APIClient &c) {
            return discard(c.createProject({QStringList{"pop", "funk"}, std::nullopt, QStringList{}}));
        }) << QByteArray(R"({"genres":["pop","funk"],"excluded_packs":[]})");
        // The project passed in does have a block in each composition, yet both go out as {}. The
        // track data is still sent in full.
        QTest::newRow("update sends empty compositions")
            << Call([](const V3APIClient &c) { return discard(c.updateProject({projectWithBlocks()})); })
            << QByteArray(
                   R"({"project":{"name":"Song","key":"Am","bpm":100,"composition":{},"composition_for_extension":{},"track_data":{"tracks":[{"id":"t1","stem":"dr","stem_name":"Drums","samples":[],"volume":0.7}]}}})");
        // The same project as in the update row, but with its blocks kept. An entry that sets just
        // a strength is written with sample_index 0 and an empty effects list. An added local id
        // would make the comparison fail, because the whole objects must be equal.
        QTest::newRow("save sends the arrangement, never a local id")
            << Call([](const V3APIClient &c) { return discard(c.saveProject(projectWithBlocks())); })
            << QByteArray(
                   R"({"project":{"name":"Song","key":"Am","bpm":100,"composition":{"t1":[{"strength":-1,"sample_index":0,"effects":[]}]},"composition_for_extension":{"t1":[{"strength":-1,"sample_index":0,"effects":[]}]},"track_data":{"tracks":[{"id":"t1","stem":"dr","stem_name":"Drums","samples":[],"volume":0.7}]}}})");
    }
    void bodies()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, expected);
        ScriptedServer server;
        server.respond(418);
        outcomeOf(call(liveClient(server)));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(object(server.last().body), object(expected));
    }

    // Pins down what the key depends on: it is stable for the same value, and it changes with the
    // content and with the local id. A retry of one save can then be recognised, while an edited
    // project or a second project with equal content counts as a new save.
    void saveIdempotencyKey()
    {
        const V3Project project = sampleProject();
        V3Project edited = project;
        // The copy keeps the local id, so the name is the one difference that can change the key.
        edited.name = QStringLiteral("Song 2");
        V3Project otherProject = sampleProject(); // same content, another local id
        const QString key = V3APIClientLive::Session::saveIdempotencyKey(project);
        QCOMPARE(V3APIClientLive::Session::saveIdempotencyKey(project), key);
        QVERIFY(V3APIClientLive::Session::saveIdempotencyKey(edited) != key);
        QVERIFY(V3APIClientLive::Session::saveIdempotencyKey(otherProject) != key);
        QCOMPARE(key, key.toUpper());
        // QUuid::fromString gives a null UUID for text it cannot parse, so this checks the format.
        // Together with the line above, the key must be a UUID in upper case.
        QVERIFY(!QUuid::fromString(key).isNull());

        // The same project value saved twice sends the same key; the repeat is a duplicate.
        ScriptedServer server;
        server.respond(201, "{\"project\":" + projectJSON + "}");
        // The order of the scripted answers matters: the first save gets the 201 and succeeds, and
        // the second gets the 409, which is reported as duplicateRequest.
        server.respond(409, R"({"error":"in progress"})");
        const V3APIClient client = liveClient(server);
        QVERIFY(outcomeOf(client.saveProject(project)).succeeded);
        QCOMPARE(caseName(outcomeOf(client.saveProject(project))), QStringLiteral("duplicateRequest"));
        QCOMPARE(server.requests().at(0).header("Idempotency-Key"), server.requests().at(1).header("Idempotency-Key"));
    }

    // The rows separate a missing part from an empty one. Without a record, a token type or an
    // access token nothing is sent, whereas an access token that is present but empty still lets
    // the request go out.
    void authorization_data()
    {
        QTest::addColumn<std::optional<V3TokenResponse>>("stored");
        QTest::addColumn<QByteArray>("header"); // empty: the request fails unauthorised, unsent
        V3TokenResponse noType = bearer();
        noType.tokenType.reset();
        V3TokenResponse noAccess = bearer();
        noAccess.accessToken.reset();
        V3TokenResponse emptyAccess = bearer(QString());
        // Type and token are joined with one space and otherwise unchanged. "bearer" and " Tok "
        // thus give two spaces in the middle, and the type stays in lower case. The expected
        // header has no blank at its end.
        V3TokenResponse odd = bearer(QStringLiteral(" Tok "));
        odd.tokenType = QStringLiteral("bearer");
        QTest::newRow("no record") << std::optional<V3TokenResponse>() << QByteArray();
        QTest::newRow("no token type") << std::optional(noType) << QByteArray();
        QTest::newRow("no access token") << std::optional(noAccess) << QByteArray();
        QTest::newRow("empty access token") << std::optional(emptyAccess) << QByteArray("Bearer");
        QTest::newRow("taken as stored") << std::optional(odd) << QByteArray("bearer  Tok");
    }
    void authorization()
    {
        QFETCH(std::optional<V3TokenResponse>, stored);
        QFETCH(QByteArray, header);
        *m_values->keyChain.stored = stored;
        ScriptedServer server;
        const QList<std::pair<QByteArray, QByteArray>> json{{"Content-Type", "application/json"}};
        // Answers are bound to paths instead of being queued, because the rows differ in whether
        // the first call arrives. With a queue, the token exchange in an unsent row would receive
        // the answer meant for the user status.
        server.route("/api/internal/v3/mobile/me", {ScriptedServer::response(200, R"({"id":1,"email":"e"})", json)});
        server.route("/oauth/token",
                     {ScriptedServer::response(200, R"({"access_token":"A","token_type":"Bearer"})", json)});
        const V3APIClient client = liveClient(server);
        // The counter carries on across rows, so the test compares the difference. It is read
        // after the client is built, which keeps reads made during construction out of the count.
        const int readsBefore = *m_values->keyChain.reads;
        const Outcome outcome = outcomeOf(client.getUserStatus());
        QCOMPARE(*m_values->keyChain.reads, readsBefore + 1); // read afresh for the request
        // An unusable record ends in an unauthorised error before anything reaches the network, so
        // the server must have recorded nothing.
        if (header.isEmpty()) {
            QCOMPARE(caseName(outcome), QStringLiteral("unauthorized"));
            QVERIFY(outcome.wrapped);
            QCOMPARE(server.requests().size(), 0);
        } else {
            QVERIFY(outcome.succeeded);
            QCOMPARE(server.last().header("Authorization"), std::optional(header));
        }
        // The token exchange needs no token and never sends one.
        QVERIFY(outcomeOf(client.token({"c", "r", "v", "id", "write"})).succeeded);
        QCOMPARE(server.last().requestLine, QByteArray("POST /oauth/token HTTP/1.1"));
        QCOMPARE(server.last().header("Authorization"), std::nullopt);
    }

    // Copies of the record share one session, and calls started together share one contract client.
    void oneClientPerSession()
    {
        // Counts how often the transport factory runs as a measure of how many contract clients
        // are built.
        ScriptedServer server;
        for (int i = 0; i < 3; ++i)
            server.respond(418);
        auto built = std::make_shared<int>(0);
        V3APIClientLive::Configuration configuration;
        // The URL is copied out so that the configuration's function holds its own value and no
        // reference to the server.
        const QUrl url = server.url();
        configuration.baseURL = [url] { return url; };
        configuration.preferredLanguage = [] { return QStringLiteral("en"); };
        configuration.makeTransport = [built] {
            ++*built;
            return std::make_shared<OpenAPIRuntime::HTTPTransport>();
        };
        const V3APIClient client = V3APIClientLive::makeLiveV3APIClient(configuration);
        const V3APIClient copy = client;
        // Both calls are started before either is awaited, and QCoro tasks begin running when they
        // are created. The second call can therefore arrive while the first is still under way,
        // which is where a second client might be built.
        QCoro::Task<V3TagsResponse> first = client.getTags();
        QCoro::Task<V3UserResponse> second = copy.getUserStatus();
        outcomeOf(std::move(first));
        outcomeOf(std::move(second));
        // A later call, made after the first two have finished, must find the same client again.
        outcomeOf(copy.getVorlDownloadUsage());
        QCOMPARE(*built, 1);
        QCOMPARE(server.requests().size(), 3);
    }

    // A weak tag from the service comes back in its strong form; a lower-case w is not a weak prefix.
    void entityTags_data()
    {
        // The served column is the raw header value and the received one is what the caller gets.
        // In the last row, decoding %41 would turn the tag into "aAb", so the unchanged text shows
        // that no decoding takes place.
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("received");
        QTest::newRow("strong") << QByteArray("\"r7\"") << "\"r7\"";
        QTest::newRow("weak") << QByteArray("W/\"r7\"") << "\"r7\"";
        QTest::newRow("lower-case w") << QByteArray("w/\"r7\"") << "w/\"r7\"";
        QTest::newRow("percent kept") << QByteArray("\"a%41b\"") << "\"a%41b\"";
    }
    void entityTags()
    {
        QFETCH(QByteArray, served);
        QFETCH(QString, received);
        ScriptedServer server;
        server.enqueue({ScriptedServer::response(200, "{\"project\":" + projectJSON + "}",
                                                 {{"Content-Type", "application/json"}, {"ETag", served}})});
        // Answers the replaceProject call below; the tag under test comes with the first response.
        server.respond(200, "{\"project\":" + projectJSON + "}");
        const V3APIClient client = liveClient(server);
        std::optional<V3PersistedProjectResponse> project;
        QVERIFY(outcomeOf(client.getProject("p-1"), &project).succeeded);
        QCOMPARE(project->etag, std::optional(received));
        // The tag goes back byte for byte.
        outcomeOf(client.replaceProject("p-1", project->project, *project->etag));
        // For the weak row this means the strong form: the service sent W/"r7", the caller
        // received "r7", and that is what If-Match carries.
        QCOMPARE(server.last().header("If-Match"), std::optional(received.toLatin1()));
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop that networking needs
// without requiring a display. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLiveRequests)
#include "tst_LiveRequests.moc"

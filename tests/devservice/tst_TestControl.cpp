// The test-control endpoints: fault injection for the next calls of a route, the request
// journal and reset; and that none of it exists without the flag.

#include "DevServiceProcess.h"

#include <QElapsedTimer>
#include <QTest>

// One signed-in service process is shared by the test functions. Before each function, and before
// each data row, init() posts a reset, so counts, hits and journal entries start from nothing. A
// typical test arms a fault through arm(), calls the faulted route through the signed-in Api, and
// then looks at the answer or at what the service recorded. Control requests go through the
// service's plain client instead. The last test starts a second process of its own, because the
// shared one has the endpoints switched on.
class tst_TestControl : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServiceProcess> service;
    std::unique_ptr<Api> api;

    // Gives the HTTP status of the arming request, or -1 when no reply came, so a dead service
    // shows up as a failed comparison with 200 or 400 instead of a null dereference.
    int arm(const QJsonObject &fault)
    {
        auto result =
            service->client()->Post("/__test/faults", QJsonDocument(fault).toJson().toStdString(), "application/json");
        return result ? result->status : -1;
    }

private slots:
    void initTestCase()
    {
        service = std::make_unique<DevServiceProcess>();
        // The Api is built from the running process and its sign-in, so the process has to exist
        // first; cleanupTestCase() releases the two in the opposite order.
        api = std::make_unique<Api>(Api{*service, service->signIn()});
    }
    void cleanupTestCase()
    {
        api.reset();
        service.reset();
    }
    // QtTest runs this before every test function and every data row. A fault left armed or a
    // request journalled by one case would otherwise change the exact sizes checked in the next.
    void init() { QVERIFY(service->client()->Post("/__test/reset", "", "application/json")->status == 200); }

    void statusFaultForTheNextCalls()
    {
        // With a count of 2, the first and second GET of this route answer 503 and the third
        // answers 200 again. The usage request in between gets 200 and does not use up one of the
        // two.
        QCOMPARE(arm({{"method", "GET"}, {"path", "/api/internal/v3/mobile/me"}, {"count", 2}, {"status", 503}}), 200);
        QCOMPARE(api->get("/api/internal/v3/mobile/me")->status, 503);
        QCOMPARE(api->get("/api/internal/v3/mobile/users/usage")->status, 200); // another route is untouched
        QCOMPARE(api->get("/api/internal/v3/mobile/me")->status, 503);
        QCOMPARE(api->get("/api/internal/v3/mobile/me")->status, 200);

        // The hits name the requests that met the fault, and only those; a disarm forgets them.
        QCOMPARE(arm({{"method", "GET"}, {"path", "/api/internal/v3/mobile/users/*"}, {"status", 404}}), 200);
        QCOMPARE(api->get("/api/internal/v3/mobile/users/usage")->status, 404);
        const QJsonArray hits = Api::json(service->client()->Get("/__test/faults")).value("hits").toArray();
        // Two hits come from the first fault and one from the second, so hits outlive the fault
        // that caused them once its count is spent. They are listed oldest first, which puts the
        // usage request at index 2.
        QCOMPARE(hits.size(), 3);
        QCOMPARE(hits.at(2).toObject(),
                 (QJsonObject{{"method", "GET"}, {"path", "/api/internal/v3/mobile/users/usage"}}));
        QCOMPARE(hits.at(0).toObject().value("path").toString(), QStringLiteral("/api/internal/v3/mobile/me"));
        QVERIFY(service->client()->Delete("/__test/faults")->status == 200);
        QVERIFY(Api::json(service->client()->Get("/__test/faults")).value("hits").toArray().isEmpty());
    }

    // Each row gives only the effect of a fault and the answer expected from it. In the body
    // column, "<empty>" demands an empty body, an empty string leaves the body unchecked, and
    // other text must match exactly.
    void bodyAndTypeFaults_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("body");
        QTest::newRow("html") << QJsonObject{{"content_type", "text/html"}} << 200 << "text/html"
                              << "";
        QTest::newRow("no content type") << QJsonObject{{"content_type", ""}} << 200 << ""
                                         << "";
        QTest::newRow("empty body") << QJsonObject{{"empty_body", true}} << 200 << "application/json; charset=utf-8"
                                    << "<empty>";
        // The expected text is JSON cut off inside an array, yet it comes with status 200 and a
        // JSON content type, so a client can notice the damage only by parsing.
        QTest::newRow("malformed") << QJsonObject{{"malformed_body", true}} << 200 << "application/json; charset=utf-8"
                                   << "{\"truncated\": [1, 2";
        QTest::newRow("given body") << QJsonObject{{"status", 200}, {"body", R"({"id":1,"email":"x","extra":1})"}}
                                    << 200 << "application/json; charset=utf-8"
                                    << R"({"id":1,"email":"x","extra":1})";
        QTest::newRow("teapot") << QJsonObject{{"status", 418}} << 418 << "application/json; charset=utf-8"
                                << "";
    }

    void bodyAndTypeFaults()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(QString, body);
        // The route is the same for all rows, so it is added here; without a method the service
        // would refuse the fault, as badFaultsAreRefused() shows.
        fault.insert("method", "GET");
        fault.insert("path", "/api/internal/v3/mobile/me");
        QCOMPARE(arm(fault), 200);
        auto result = api->get("/api/internal/v3/mobile/me");
        QVERIFY(result);
        QCOMPARE(result->status, status);
        QCOMPARE(QString::fromStdString(result->get_header_value("Content-Type")), contentType);
        // The marker has to be tested before the general case, or it would be compared as literal
        // body text.
        if (body == "<empty>")
            QVERIFY(result->body.empty());
        else if (!body.isEmpty())
            QCOMPARE(QString::fromStdString(result->body), body);
    }

    void delayAndDrop()
    {
        // No status is given, so the delay alone applies and the request still ends in a normal
        // 200.
        QCOMPARE(arm({{"method", "GET"}, {"path", "/api/internal/v3/mobile/me"}, {"delay_ms", 400}}), 200);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(api->get("/api/internal/v3/mobile/me")->status, 200);
        // The bound sits 20 ms below the armed 400 ms, so small differences between the two
        // processes' timers do not fail the test.
        QVERIFY(timer.elapsed() >= 380);

        QCOMPARE(arm({{"method", "POST"}, {"path", "/api/internal/v3/mobile/downloads"}, {"drop", true}}), 200);
        auto dropped = api->post("/api/internal/v3/mobile/downloads", {{"kind", "stems"}, {"credits", 1}});
        // A dropped connection may reach the client as no result at all or as an answer cut short;
        // both are accepted, the latter as long as the body stays under 1024 bytes.
        QVERIFY(!dropped || dropped->body.size() < 1024);
        // The dropped download asked for one credit, and usage must still read 0. The armed fault
        // names POST on another route, so this GET is answered normally.
        QCOMPARE(Api::json(api->get("/api/internal/v3/mobile/users/usage")).value("downloads_used").toInteger(), 0);
    }

    void badFaultsAreRefused()
    {
        // The three refusals are a missing method, a status of 99, just below the lowest HTTP
        // status of 100, and a field the service does not know.
        QCOMPARE(arm({{"path", "/x"}}), 400);
        QCOMPARE(arm({{"method", "GET"}, {"path", "/x"}, {"status", 99}}), 400);
        QCOMPARE(arm({{"method", "GET"}, {"path", "/x"}, {"surprise", true}}), 400);
    }

    void journalKeepsRawRequests()
    {
        api->get("/api/internal/v3/mobile/projects?sort_by=name&updated_since=2024-01-01T00%3A00%3A00Z");
        api->post("/api/internal/v3/mobile/downloads", {{"kind", "stems"}, {"credits", 1}},
                  {{"Idempotency-Key", "k-1"}});
        const QJsonArray requests = Api::json(service->client()->Get("/__test/journal")).value("requests").toArray();
        // Exactly two entries are expected: the reset in init() cleared what came before, and
        // neither that reset nor this read of the journal is listed.
        QCOMPARE(requests.size(), 2);
        // The target must keep its query string and its %3A escapes as sent; a decoded colon would
        // fail the comparison.
        QCOMPARE(
            requests.at(0).toObject().value("target").toString(),
            QStringLiteral("/api/internal/v3/mobile/projects?sort_by=name&updated_since=2024-01-01T00%3A00%3A00Z"));
        const QJsonObject download = requests.at(1).toObject();
        QCOMPARE(download.value("method").toString(), QStringLiteral("POST"));
        // The journal holds the request body as a string inside its own JSON, so the body needs a
        // second parse before its fields can be read.
        QCOMPARE(QJsonDocument::fromJson(download.value("body").toString().toUtf8()).object().value("credits").toInt(),
                 1);
        bool hasKey = false;
        // Headers are listed as [name, value] pairs among others the client adds, so all are
        // scanned, and the flag stays true once the pair has been found.
        for (const QJsonValue &header : download.value("headers").toArray())
            hasKey = hasKey
                     || (header.toArray().at(0).toString() == "Idempotency-Key"
                         && header.toArray().at(1).toString() == "k-1");
        QVERIFY(hasKey);
    }

    void resetForgetsProjectsButKeepsSignIn()
    {
        // The composed project from the reply is posted back whole to be saved; the 201 proves
        // there was something for the reset to forget.
        const QJsonObject project =
            Api::json(api->post("/api/internal/v3/mobile/projects", {{"genres", QJsonArray{"rock"}}}))
                .value("project")
                .toObject();
        QCOMPARE(api->post("/api/internal/v3/mobile/projects/save", {{"project", project}})->status, 201);
        QVERIFY(service->client()->Post("/__test/reset", "", "application/json")->status == 200);
        QCOMPARE(Api::json(api->get("/api/internal/v3/mobile/projects")).value("projects").toArray().size(), 0);
        // The token from initTestCase() still works after a reset, which is what lets init() reset
        // before each test without signing in again.
        QCOMPARE(api->get("/api/internal/v3/mobile/me")->status, 200);
    }

    void absentWithoutTheFlag()
    {
        // An explicit empty argument list starts this process without the flag; it ends with the
        // function, while the shared service keeps running.
        DevServiceProcess plain(QStringList{});
        for (const char *path : {"/__test/reset", "/__test/faults", "/__test/limits"}) {
            auto result = plain.client()->Post(path, "{}", "application/json");
            // A reply must arrive before its status counts: 404 has to be the service's answer,
            // not a failed connection.
            QVERIFY(result);
            QCOMPARE(result->status, 404);
        }
        QCOMPARE(plain.client()->Get("/__test/journal")->status, 404);
    }
};

QTEST_GUILESS_MAIN(tst_TestControl)
#include "tst_TestControl.moc"

// Sign-in against the real command: the form, the PKCE code exchange, bearer tokens, logout.

#include "DevServiceProcess.h"

#include <QDirIterator>
#include <QTest>
#include <QThread>

// Each test signs in, or tries to, over plain HTTP and then checks what the resulting code or
// token may do. The usual path is a challenge made from a verifier, the submitted form, a code in
// the redirect's Location, and an exchange of code and verifier for a bearer token. One service
// process is shared by nearly all slots, so limits set through the test endpoint stay in force
// until they are set again. The last slot starts a process of its own because it expects the start
// to fail.
class tst_SignIn : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServiceProcess> service;

    // A failed check in here returns from this helper only. The test is marked as failed, but the
    // calling slot goes on with its next line.
    void setLimits(const QJsonObject &limits)
    {
        auto result =
            service->client()->Post("/__test/limits", QJsonDocument(limits).toJson().toStdString(), "application/json");
        QVERIFY(result && result->status == 200);
    }

private slots:
    void initTestCase() { service = std::make_unique<DevServiceProcess>(); }
    void cleanupTestCase() { service.reset(); }
    // Runs before each test function and each data row, so the one-second code lifetime set by
    // expiredCodeIsRefused does not reach the tests after it.
    void init() { setLimits({{"code_lifetime_seconds", 60}}); }

    void printsItsAddressAndTheDevelopmentClient()
    {
        QCOMPARE(service->lines.size(), 2);
        QVERIFY(service->port > 0);
        QCOMPARE(service->clientId.size(), 43);
        // The allowed characters need no escaping in a URL. The tests below depend on that: they
        // append the client id to a query as it is, while the redirect URI is percent-encoded.
        QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(service->clientId).hasMatch());
        QCOMPARE(service->redirectUri, QStringLiteral("melvaron-dev://users/auth/callback"));
        QVERIFY(!service->process.readAllStandardOutput().contains(kTestPassword));
        QVERIFY(!service->process.readAllStandardError().contains(kTestPassword));
    }

    void passwordIsStoredHashed()
    {
        // All files below the data directory are searched as raw bytes, so the check does not
        // depend on which file holds the accounts or on its format.
        QDirIterator files(service->dataPath, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(kTestPassword), qPrintable(file.fileName()));
        }
    }

    void authorizePageServesTheFormForTheRegisteredClient()
    {
        const QString challenge = DevServiceProcess::challenge(DevServiceProcess::verifier());
        const std::string path = "/oauth/authorize?client_id=" + service->clientId.toStdString()
                                 + "&redirect_uri=" + QUrl::toPercentEncoding(service->redirectUri).toStdString()
                                 + "&response_type=code&code_challenge=" + challenge.toStdString()
                                 + "&code_challenge_method=S256&scope=write";
        auto page = service->client()->Get(path);
        QVERIFY(page);
        QCOMPARE(page->status, 200);
        QVERIFY(page->body.find("name=\"password\"") != std::string::npos);
        // The challenge from the query has to appear in the page, which lets the form hand it on
        // when it is submitted.
        QVERIFY(page->body.find(challenge.toStdString()) != std::string::npos);
        // Japanese has the implied weight 1 and English 0.8, so the Japanese form must be chosen.
        auto japanese = service->client()->Get(path, {{"Accept-Language", "ja,en;q=0.8"}});
        QVERIFY(japanese);
        QVERIFY(QString::fromStdString(japanese->body).contains(QStringLiteral("パスワード")));
    }

    void authorizeRefusesOtherClients_data()
    {
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("redirectUri");
        QTest::newRow("unknown client") << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
                                        << "melvaron-dev://users/auth/callback";
        // This extends the registered URI by one path segment. A service that compared only the
        // beginning would accept it, so the row demands an exact match.
        QTest::newRow("other redirect") << ""
                                        << "melvaron-dev://users/auth/callback/evil";
        QTest::newRow("web redirect") << ""
                                      << "http://127.0.0.1:1/steal";
    }

    void authorizeRefusesOtherClients()
    {
        QFETCH(QString, clientId);
        QFETCH(QString, redirectUri);
        // An empty clientId is replaced by the registered one, so the redirect rows differ from a
        // valid request in the redirect URI alone.
        const std::string path =
            "/oauth/authorize?client_id=" + (clientId.isEmpty() ? service->clientId : clientId).toStdString()
            + "&redirect_uri=" + QUrl::toPercentEncoding(redirectUri).toStdString()
            + "&response_type=code&code_challenge=" + DevServiceProcess::challenge("x").toStdString()
            + "&code_challenge_method=S256&scope=write";
        auto page = service->client()->Get(path);
        QVERIFY(page);
        QCOMPARE(page->status, 400);
        // With an unregistered client or redirect the error must stay on the service's own page.
        // Redirecting would send the browser to an address nobody registered.
        QVERIFY(!page->has_header("Location"));
    }

    void plainChallengeMethodIsRedirectedAsAnError()
    {
        // Client and redirect URI are both valid here, so unlike in authorizeRefusesOtherClients
        // the error may travel back to the app by redirect. The state comes back with it, so the
        // app can match the answer to its request.
        const std::string path = "/oauth/authorize?client_id=" + service->clientId.toStdString()
                                 + "&redirect_uri=" + QUrl::toPercentEncoding(service->redirectUri).toStdString()
                                 + "&response_type=code&code_challenge=abc&code_challenge_method=plain&state=s1";
        auto page = service->client()->Get(path);
        QVERIFY(page);
        QCOMPARE(page->status, 302);
        const QUrlQuery query(QUrl(QString::fromStdString(page->get_header_value("Location"))).query());
        QCOMPARE(query.queryItemValue("error"), QStringLiteral("invalid_request"));
        QCOMPARE(query.queryItemValue("state"), QStringLiteral("s1"));
        QVERIFY(!query.hasQueryItem("code"));
    }

    void wrongPasswordGivesNoCode()
    {
        auto form =
            service->submitSignIn(DevServiceProcess::challenge(DevServiceProcess::verifier()), kTestEmail, "wrong");
        QVERIFY(form);
        QCOMPARE(form->status, 401);
        QVERIFY(!form->has_header("Location"));
        // An unknown address with the right password gets the same 401 as a known address with a
        // wrong one, so the status does not reveal which accounts exist.
        auto unknown = service->submitSignIn(DevServiceProcess::challenge("v"), "nobody@example.com", kTestPassword);
        QVERIFY(unknown);
        QCOMPARE(unknown->status, 401);
    }

    void codeExchangeGivesATokenOnce()
    {
        const QString verifier = DevServiceProcess::verifier();
        auto form = service->submitSignIn(DevServiceProcess::challenge(verifier), kTestEmail, kTestPassword, "st4te");
        QVERIFY(form);
        QCOMPARE(form->status, 302);
        const QUrl location(QString::fromStdString(form->get_header_value("Location")));
        // The query is removed before comparing, since code and state are appended to it. What
        // remains must equal the registered URI exactly.
        QCOMPARE(location.toString(QUrl::RemoveQuery), service->redirectUri);
        QCOMPARE(QUrlQuery(location.query()).queryItemValue("state"), QStringLiteral("st4te"));
        const QString code = QUrlQuery(location.query()).queryItemValue("code");
        QVERIFY(!code.isEmpty());

        int status = 0;
        const QJsonObject token = service->exchange(code, verifier, &status);
        QCOMPARE(status, 200);
        QVERIFY(!token.value("access_token").toString().isEmpty());
        QCOMPARE(token.value("token_type").toString(), QStringLiteral("Bearer"));
        QVERIFY(token.value("expires_in").toInteger() > 0);
        QVERIFY(!token.value("refresh_token").toString().isEmpty());
        QCOMPARE(token.value("scope").toString(), QStringLiteral("write"));
        // The absolute difference allows the two clock readings to be up to 59 seconds apart in
        // either direction.
        QVERIFY(qAbs(token.value("created_at").toInteger() - QDateTime::currentSecsSinceEpoch()) < 60);

        // Code and verifier are both still correct, so the only reason for this refusal is that
        // the code has already been used.
        const QJsonObject again = service->exchange(code, verifier, &status);
        QCOMPARE(status, 400);
        QCOMPARE(again.value("error").toString(), QStringLiteral("invalid_grant"));

        Api api{*service, token.value("access_token").toString()};
        auto me = api.get("/api/internal/v3/mobile/me");
        QVERIFY(me);
        QCOMPARE(me->status, 200);
        QCOMPARE(Api::json(me).value("email").toString(), QString(kTestEmail));
    }

    void badExchangesFailAndSpendTheCode_data()
    {
        // Each row names one field of an otherwise valid exchange, the value to put there, and the
        // status and error expected for it.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("verifier of another pair") << "code_verifier"
                                                  << "" << 400 << "invalid_grant";
        QTest::newRow("other redirect") << "redirect_uri"
                                        << "melvaron-dev://other" << 400 << "invalid_grant";
        QTest::newRow("unknown client") << "client_id"
                                        << "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB" << 401 << "invalid_client";
        QTest::newRow("refresh grant") << "grant_type"
                                       << "refresh_token" << 400 << "unsupported_grant_type";
        QTest::newRow("made-up code") << "code"
                                      << "not-a-code" << 400 << "invalid_grant";
    }

    void badExchangesFailAndSpendTheCode()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QString verifier = DevServiceProcess::verifier();
        auto form = service->submitSignIn(DevServiceProcess::challenge(verifier), kTestEmail, kTestPassword);
        QVERIFY(form && form->status == 302);
        const QString code = DevServiceProcess::codeFrom(form->get_header_value("Location"));
        QJsonObject body{{"grant_type", "authorization_code"},
                         {"code", code},
                         {"client_id", service->clientId},
                         {"redirect_uri", service->redirectUri},
                         {"code_verifier", verifier}};
        // Inserting under an existing key replaces its value. An empty value stands for a freshly
        // made verifier: it is well formed but does not belong to the challenge the code was
        // issued for.
        body.insert(field, value.isEmpty() ? DevServiceProcess::verifier() : value);
        auto result =
            service->client()->Post("/oauth/token", QJsonDocument(body).toJson().toStdString(), "application/json");
        QVERIFY(result);
        QCOMPARE(result->status, status);
        QCOMPARE(Api::json(result).value("error").toString(), error);
        // Only the code_verifier and redirect_uri rows get here. The client_id row ends in 401,
        // and the grant_type row is left out by name. In the code row the real code was never
        // sent, so it could not have been spent.
        if (status == 400 && field != "grant_type" && field != "code") {
            int second = 0;
            service->exchange(code, verifier, &second);
            QCOMPARE(second, 400); // the right verifier comes too late: the code was spent
        }
    }

    void expiredCodeIsRefused()
    {
        // The limit is lowered before the form is submitted, so that the code is issued under it.
        setLimits({{"code_lifetime_seconds", 1}});
        const QString verifier = DevServiceProcess::verifier();
        auto form = service->submitSignIn(DevServiceProcess::challenge(verifier), kTestEmail, kTestPassword);
        QVERIFY(form && form->status == 302);
        // 2.1 seconds contain at least two whole-second ticks, so a one-second code is past its
        // lifetime even if its age is counted in whole seconds.
        QThread::msleep(2100);
        int status = 0;
        const QJsonObject answer =
            service->exchange(DevServiceProcess::codeFrom(form->get_header_value("Location")), verifier, &status);
        QCOMPARE(status, 400);
        QCOMPARE(answer.value("error").toString(), QStringLiteral("invalid_grant"));
    }

    void tokensExpire()
    {
        setLimits({{"token_lifetime_seconds", 3}});
        Api api{*service, service->signIn()};
        // Raised again right after the sign-in, and before the first check, because init() resets
        // only the code lifetime and a failing check leaves the slot early. The token already
        // issued must keep its 3 seconds, which shows that the lifetime is fixed at issue. The new
        // value is 7 × 86400 seconds, or seven days.
        setLimits({{"token_lifetime_seconds", 604800}});
        QCOMPARE(api.get("/api/internal/v3/mobile/me")->status, 200);
        // 4.1 seconds is more than a second beyond the 3-second lifetime. The first request, in
        // contrast, has to be answered within those 3 seconds.
        QThread::msleep(4100);
        QCOMPARE(api.get("/api/internal/v3/mobile/me")->status, 401);
    }

    void logoutRevokesTheToken()
    {
        Api api{*service, service->signIn()};
        // A second token for the same account shows that logout ends only the token it was called
        // with, not all sessions of the user.
        Api other{*service, service->signIn()};
        auto logout = service->client()->Post("/api/internal/v3/mobile/logout", api.headers(), "", "application/json");
        QVERIFY(logout);
        QCOMPARE(logout->status, 200);
        QCOMPARE(api.get("/api/internal/v3/mobile/me")->status, 401);
        QCOMPARE(other.get("/api/internal/v3/mobile/me")->status, 200);
    }

    void logoutWithoutABodyOrLength()
    {
        Api api{*service, service->signIn()};
        // Building the request by hand leaves out both the body and the content type that the Post
        // call in logoutRevokesTheToken passes. Logout must accept either form.
        httplib::Request request;
        request.method = "POST";
        request.path = "/api/internal/v3/mobile/logout";
        request.headers = {{"Authorization", "Bearer " + api.token.toStdString()}};
        auto result = service->client()->send(request);
        QVERIFY(result);
        QCOMPARE(result->status, 200);
    }

    void apiRoutesNeedALiveToken_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        // Paths are relative to the API prefix added below. No project p1 is created for these
        // rows: the expected answer is 401, so the token has to be checked before the project is
        // looked up.
        const QList<std::pair<const char *, const char *>> routes{{"GET", "genres_instruments"},
                                                                  {"GET", "genre_groups_bpms_keys"},
                                                                  {"GET", "projects"},
                                                                  {"POST", "projects"},
                                                                  {"PATCH", "projects"},
                                                                  {"POST", "projects/save"},
                                                                  {"GET", "projects/p1"},
                                                                  {"PUT", "projects/p1"},
                                                                  {"DELETE", "projects/p1"},
                                                                  {"POST", "samples"},
                                                                  {"POST", "stem_search/query"},
                                                                  {"GET", "me"},
                                                                  {"GET", "users/usage"},
                                                                  {"POST", "downloads"},
                                                                  {"POST", "logout"}};
        // newRow copies the name, so the temporary byte array may go away after the call. A row is
        // called, for example, "GET me".
        for (const auto &[method, path] : routes)
            QTest::newRow((QString(method) + " " + path).toUtf8())
                << method << QString("/api/internal/v3/mobile/") + path;
    }

    void apiRoutesNeedALiveToken()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        // These cover a missing header, the scheme without a token, a token the service never
        // issued, and a different scheme. A new Request in each round keeps a header from the
        // previous round out.
        for (const std::string authorization : {"", "Bearer", "Bearer made-up-token", "Basic ZGV2OnB3"}) {
            httplib::Request request;
            request.method = method.toStdString();
            request.path = path.toStdString();
            if (!authorization.empty())
                request.headers = {{"Authorization", authorization}};
            request.body = "{}";
            // Added after the assignment above, which replaces the whole header map and would
            // discard an earlier content type.
            request.headers.emplace("Content-Type", "application/json");
            auto result = service->client()->send(request);
            QVERIFY(result);
            QCOMPARE(result->status, 401);
        }
    }

    void unknownRoutesAndMethods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // None of these requests carries a token, yet 404 or 405 is expected even under the API
        // prefix. Path and method are therefore judged before authorization.
        QTest::newRow("unknown api path") << "GET"
                                          << "/api/internal/v3/mobile/nothing" << 404;
        QTest::newRow("outside the api") << "GET"
                                         << "/index.html" << 404;
        // A project id is a single path segment, so "a/b" must not be taken as an id.
        QTest::newRow("nested project path") << "GET"
                                             << "/api/internal/v3/mobile/projects/a/b" << 404;
        QTest::newRow("GET on token") << "GET"
                                      << "/oauth/token" << 405;
        QTest::newRow("DELETE on me") << "DELETE"
                                      << "/api/internal/v3/mobile/me" << 405;
        QTest::newRow("PUT on samples") << "PUT"
                                        << "/api/internal/v3/mobile/samples" << 405;
        QTest::newRow("POST on a project") << "POST"
                                           << "/api/internal/v3/mobile/projects/p1" << 405;
    }

    void unknownRoutesAndMethods()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        httplib::Request request;
        request.method = method.toStdString();
        request.path = path.toStdString();
        if (method != "GET") {
            request.body = "{}";
            request.headers.emplace("Content-Type", "application/json");
        }
        auto result = service->client()->send(request);
        QVERIFY(result);
        QCOMPARE(result->status, status);
        // HTTP requires a 405 to list the permitted methods in Allow.
        if (status == 405)
            QVERIFY(result->has_header("Allow"));
    }

    void malformedAccountsFileStopsTheStart()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("accounts.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# team\nok@example.com fine-password\nbroken-line-secret\n");
        // Closing flushes the text to disk before the child process opens the file.
        file.close();
        QProcess process;
        process.start(DEVSERVICE_COMMAND,
                      {"--port", "0", "--data", dir.filePath("data"), "--accounts", file.fileName()});
        // If the service accepted the file it would keep running, and this wait would return false
        // after 10 seconds. A normal end is thus part of the check.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 1);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.contains("accounts.txt:3"), error.constData());
        // The message may point at the bad line but must not repeat the password from the valid
        // one.
        QVERIFY(!error.contains("fine-password"));
        // With nothing on standard output, a caller that waits for the address lines can't mistake
        // this for a started service.
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_SignIn)
#include "tst_SignIn.moc"

// The middlewares of the live client: which requests are retried and how
// often, the retry spacing over real HTTP, cancellation, error wrapping and its
// unwrap helper, entity-tag decoding, and log lines with their secrets masked.

#include "LiveClientFixture.h"
#include "V3APIClient/V3APICancellation.h"
#include "V3APIClientLive/Middleware/HeaderDecodingMiddleware.h"
#include "V3APIClientLive/Middleware/V3LoggingMiddleware.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTest>
#include <QTimer>

using namespace OpenAPIRuntime;
using namespace std::chrono_literals;

namespace {

// Every log line of the process while a capture lives.
class LogCapture {
public:
    // The buffer is static and outlives each capture, so it is emptied before the handler goes in.
    // Lines of an earlier capture can then never satisfy a check of this one. Captures must not
    // overlap: a second one would wipe the lines of the first.
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    // Puts back the handler that was active before. The captured lines stay readable until the
    // next capture clears them.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines() { return s_lines; }
    static QString all() { return s_lines.join(u'\n'); }

private:
    // Qt takes a plain function pointer here, so the handler is static and can reach only static
    // storage. It does not pass messages on to the previous handler, so captured lines do not show
    // up in the usual output.
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // Stores each line as "category: message". The filters and prefix checks below rely on
        // this shape to tell the lines of one middleware from those of another.
        s_lines.append(QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// An outcome scripted for the fake transport of the retry tests: a status, or
// (negative) a transport failure.
using Script = QList<int>;
// Maps a failure code of zero or more to a negative number, so it cannot be mistaken for an HTTP
// status. The same formula undoes it: code 4 gives -1 - 4 = -5, and -1 - (-5) = 4 again. The
// leading -1 keeps code 0 apart from status 0.
constexpr int fails(URLErrorCode code)
{
    return -1 - int(code);
}

// Builds the error in two layers, with the TransportError as the underlying cause of a
// ClientError. retryDecisions() reads the code back from the outer error through
// transportErrorCode().
ClientError transportFailure(URLErrorCode code)
{
    ClientError error;
    error.operationID = QStringLiteral("op");
    error.causeDescription = QStringLiteral("Transport threw an error.");
    error.underlyingError = std::make_exception_ptr(TransportError(code, QStringLiteral("scripted")));
    return error;
}

// Both pointers are taken by value, so the coroutine frame shares ownership and they stay valid
// for as long as the task lives. A scripted failure is thrown inside the coroutine and therefore
// surfaces where the task is awaited.
QCoro::Task<HTTPResult> scripted(std::shared_ptr<Script> script, std::shared_ptr<int> sends)
{
    // The number of sends so far is the index into the script. Past the end the answer is 200, so
    // one send too many looks like a success and fails the comparison.
    const int next = script->value(*sends, 200);
    // Counted before the throw below, so that a failed send counts as a send too.
    ++*sends;
    if (next < 0)
        throw transportFailure(URLErrorCode(-1 - next));
    co_return HTTPResult{HTTPResponse{next, {}}, std::nullopt};
}

} // namespace

// Lets a QTest data column hold a Script. The macro specialises a Qt template, so it has to stand
// at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Script)

class TestLiveMiddlewares : public QObject {
    Q_OBJECT

    std::optional<SignedInTestValues> m_values;

private slots:
    void initTestCase()
    {
        m_values.emplace();
        // The checks below read debug lines; a user's logging configuration must not hide them.
        QLoggingCategory::setFilterRules(QStringLiteral("com.melvaron.core.v3-logging-middleware.debug=true\n"
                                                        "com.melvaron.core.v3-retrying-middleware.debug=true"));
    }
    void cleanupTestCase() { m_values.reset(); }
    // QTest calls this before each test function and, for the data-driven ones, before each row,
    // so no row depends on what an earlier one did to the sign-in.
    void init() { m_values->signIn(); }

    // Each row scripts the answers in sending order and states how many sends are expected and
    // which result the caller gets. Most scripts end in a success that must not be reached when
    // the row expects a final failure.
    void retryDecisions_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("idempotencyKey");
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("sends");
        QTest::addColumn<int>("final"); // status, or the failure

        // Encoded once through fails(), so the same number can stand in the script column and in
        // the expected result.
        const int timedOut = fails(URLErrorCode::timedOut), refused = fails(URLErrorCode::cannotConnectToHost);
        QTest::newRow("two 503 then 200") << "GET"
                                          << "" << Script{503, 503, 200} << 3 << 200;
        // Three sends are the limit. The trailing 200 exposes a fourth one: the count would be 4
        // and the outcome 200 instead of 503. The caller receives the last 503 as a response, not
        // as an exception.
        QTest::newRow("three 503") << "GET"
                                   << "" << Script{503, 503, 503, 200} << 3 << 503;
        // The next rows mark both ends of the retried range. 429 and 499 lie below it, 500 and 599
        // are its first and last status, and 600 lies just above.
        QTest::newRow("429 is final") << "GET"
                                      << "" << Script{429, 200} << 1 << 429;
        QTest::newRow("499 is final") << "GET"
                                      << "" << Script{499, 200} << 1 << 499;
        QTest::newRow("500 is retried") << "GET"
                                        << "" << Script{500, 200} << 2 << 200;
        QTest::newRow("599 is retried") << "GET"
                                        << "" << Script{599, 200} << 2 << 200;
        QTest::newRow("600 is final") << "GET"
                                      << "" << Script{600, 200} << 1 << 600;
        // PUT and DELETE are idempotent in HTTP, so repeating them without a key has the same
        // effect as sending them once.
        QTest::newRow("PUT is safe") << "PUT"
                                     << "" << Script{502, 200} << 2 << 200;
        QTest::newRow("DELETE is safe") << "DELETE"
                                        << "" << Script{500, 204} << 2 << 204;
        // The service may have acted on a POST or PATCH before it answered with an error. Without
        // a key a second send could do the work twice, so the 503 goes straight to the caller.
        QTest::newRow("POST without a key is sent once") << "POST"
                                                         << "" << Script{503, 200} << 1 << 503;
        QTest::newRow("PATCH without a key is sent once") << "PATCH"
                                                          << "" << Script{500, 200} << 1 << 500;
        // With an Idempotency-Key the same POST may be repeated: 503 on the first send, 201 on the
        // second.
        QTest::newRow("POST with a key is safe") << "POST"
                                                 << "k-1" << Script{503, 201} << 2 << 201;
        // When the sends run out on failures, the last failure itself is thrown, still with its
        // own code.
        QTest::newRow("three timeouts") << "GET"
                                        << "" << Script{timedOut, timedOut, timedOut, 200} << 3 << timedOut;
        // Not every transport failure is retried, even for GET. A cancelled request must stay
        // cancelled, and a bad URL would be just as bad the next time.
        QTest::newRow("a cancelled reply is final")
            << "GET"
            << "" << Script{fails(URLErrorCode::cancelled), 200} << 1 << fails(URLErrorCode::cancelled);
        QTest::newRow("a bad URL is final")
            << "GET"
            << "" << Script{fails(URLErrorCode::badURL), 200} << 1 << fails(URLErrorCode::badURL);
        QTest::newRow("POST timeout may have reached the service") << "POST"
                                                                   << "" << Script{timedOut, 200} << 1 << timedOut;
        // A refused connection means that no byte of the request went out, so even a POST without
        // a key can be repeated. A timeout, in the row above, gives no such certainty.
        QTest::newRow("POST that could not connect is sent again") << "POST"
                                                                   << "" << Script{refused, 200} << 2 << 200;
        // Both kinds of failed name lookup count as unsent. The two failures use up sends one and
        // two, and the third gets the 200.
        QTest::newRow("POST unsent by name lookups")
            << "POST"
            << "" << Script{fails(URLErrorCode::dnsLookupFailed), fails(URLErrorCode::cannotFindHost), 200} << 3 << 200;
    }
    void retryDecisions()
    {
        QFETCH(QString, method);
        QFETCH(QString, idempotencyKey);
        QFETCH(Script, script);
        QFETCH(int, sends);
        QFETCH(int, final);

        // The policy without a delay keeps the rows quick. The spacing between sends is measured
        // separately in retrySpacing().
        const auto middleware = V3RetryingMiddleware::live(QLoggingCategory::defaultCategory()->operator()(),
                                                           V3RetryingMiddleware::DelayPolicy::none());
        HTTPRequest request{method, QStringLiteral("/x"), {}};
        // An empty column means that the header is absent, which is a different case from a header
        // with an empty value.
        if (!idempotencyKey.isEmpty())
            request.headerFields.set(QStringLiteral("Idempotency-Key"), idempotencyKey);
        auto shared = std::make_shared<Script>(script);
        auto count = std::make_shared<int>(0);
        // The lambda is not a coroutine itself but hands its captures to scripted(), whose frame
        // keeps its own copies. A coroutine lambda would reach its captures through the lambda
        // object, which might be gone by the time it resumes.
        const Next next = [shared, count](HTTPRequest, std::optional<HTTPBody>, QUrl) {
            return scripted(shared, count);
        };
        int outcome = 0;
        try {
            outcome = runTask(middleware->intercept(request, std::nullopt, QUrl(), QStringLiteral("op"), next, {}))
                          .response.status;
        } catch (const ClientError &error) {
            // Translates the failure back to the encoding of the "final" column. The optional can
            // be dereferenced because each error scripted here carries a transport code.
            outcome = fails(*error.transportErrorCode());
        }
        // The count is compared before the outcome, so a wrong number of sends is reported as such
        // and not as an unexpected status.
        QCOMPARE(*count, sends);
        QCOMPARE(outcome, final);
    }

    // The live settings over real HTTP: one second between sends, the retry lines counting attempts.
    void retrySpacing()
    {
        LogCapture log;
        ScriptedServer server;
        server.respond(503);
        server.respond(503);
        server.respond(200, R"({"genres":{},"instruments":{"bs":{},"bc":{},"me":{}}})");
        const V3APIClient client = liveClient(server, nullptr, V3RetryingMiddleware::DelayPolicy::constant(1s));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(outcomeOf(client.getTags()).succeeded);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(server.requests().size(), 3);
        // Three sends have two waits of one second between them, about 2000 ms. The lower bound
        // allows 50 ms for timer inaccuracy, and the upper one still rejects waits that have
        // doubled to two seconds each.
        QVERIFY2(elapsed >= 1950 && elapsed < 4000, qPrintable(QString::number(elapsed)));
        const QStringList retries = log.lines().filter(QStringLiteral("v3-retrying-middleware"));
        // One line is written for each answer that leads to another send. The third send succeeds,
        // so there is no line for attempt 3.
        QCOMPARE(retries,
                 (QStringList{"com.melvaron.core.v3-retrying-middleware: Retrying Attempt 1/3 with code: 503",
                              "com.melvaron.core.v3-retrying-middleware: Retrying Attempt 2/3 with code: 503"}));
    }

    void transportFailureIsNetworkError()
    {
        // Finds a port on which nothing listens: port 0 lets the system pick a free one, and the
        // end of the inner scope closes the probe. Connecting to that port is then refused at once
        // instead of running into a timeout.
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        V3APIClientLive::Configuration configuration;
        configuration.baseURL = [closedPort] { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)); };
        configuration.preferredLanguage = [] { return QStringLiteral("en"); };
        configuration.retryDelay = V3RetryingMiddleware::DelayPolicy::none();
        const V3APIClient client = V3APIClientLive::makeLiveV3APIClient(configuration);
        // One call that reads and one that creates, because the retry rules can treat them
        // differently. Both must still end in the same wrapped error.
        for (const Outcome &outcome : {outcomeOf(client.getUserStatus()), outcomeOf(client.createProject({}))}) {
            QCOMPARE(caseName(outcome), QStringLiteral("networkError"));
            QVERIFY(outcome.wrapped);
        }
    }

    // Fewer bytes than the Content-Length promised: a lost connection, retried
    // where the request may repeat.
    void anAnswerCutShortIsANetworkError()
    {
        ScriptedServer server;
        // The header promises 500 bytes but only 8 follow before the connection closes. The status
        // is 200, so only the missing bytes show that this answer is no success.
        const QByteArray cut =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"id\": 4";
        // Four copies cover both calls: three sends for the read and one for the create.
        for (int i = 0; i < 4; ++i)
            server.enqueue({cut, ScriptedServer::Behaviour::closeMidBody});
        const V3APIClient client = liveClient(server);
        const Outcome read = outcomeOf(client.getUserStatus());
        QCOMPARE(caseName(read), QStringLiteral("networkError"));
        QCOMPARE(server.requests().size(), 3);
        const Outcome created = outcomeOf(client.createProject({}));
        QCOMPARE(caseName(created), QStringLiteral("networkError"));
        // The total rises from 3 to 4, so the create was sent exactly once. The service may have
        // carried it out although its answer was cut short.
        QCOMPARE(server.requests().size(), 4);
    }

    void cancellation_data()
    {
        QTest::addColumn<bool>("silentServer"); // else: a 503 and a wait before the retry
        QTest::addColumn<int>("cancelAfter");   // ms; negative: cancelled before the call
        QTest::addColumn<int>("sends");
        QTest::newRow("during the request") << true << 100 << 1;
        QTest::newRow("during the wait before a retry") << false << 200 << 1;
        QTest::newRow("before the call") << true << -1 << 0;
    }
    void cancellation()
    {
        QFETCH(bool, silentServer);
        QFETCH(int, cancelAfter);
        QFETCH(int, sends);
        ScriptedServer server;
        if (silentServer)
            server.enqueue({{}, ScriptedServer::Behaviour::silent});
        else
            server.route("/api/internal/v3/mobile/me", {ScriptedServer::response(503, {}, {})});
        // The one-second wait leaves room for the 200 ms row to cancel between the first send and
        // the second.
        const V3APIClient client = liveClient(server, nullptr, V3RetryingMiddleware::DelayPolicy::constant(1s));
        CancellationSource source;
        // Cancelling here makes the token cancelled before any work begins. In the other rows a
        // timer cancels while outcomeOf() runs the call; it refers to the local source, which
        // therefore has to live until the timer fires.
        if (cancelAfter < 0)
            source.cancel();
        else
            QTimer::singleShot(cancelAfter, [&source] { source.cancel(); });
        QElapsedTimer timer;
        timer.start();
        // The call is passed as a function, not as a finished task, so that it starts inside the
        // cancellation scope and sees the token.
        const Outcome outcome = outcomeOf(withAPICancellation(source.token(), [&] { return client.getUserStatus(); }));
        QVERIFY(outcome.cancelled);
        QVERIFY(!outcome.apiError);
        // The limit is below the one-second retry delay. A cancellation noticed only after the
        // wait would take at least 1000 ms and fail here.
        QVERIFY2(timer.elapsed() < 800, qPrintable(QString::number(timer.elapsed())));
        // A call cancelled beforehand must not reach the server at all, and a cancelled wait must
        // not be followed by a second send.
        QCOMPARE(server.requests().size(), sends);
        // The scope ended with the call: the next call is not cancelled.
        QCOMPARE(V3APICancellation::current().isCancelled(), false);
    }

    // The three answers are consumed in the order of the calls: 401 for the user status, 404 for
    // the project, 500 for the logout.
    void errorWrappingAndUnwrap()
    {
        ScriptedServer server;
        server.respond(401);
        server.respond(404, R"({"error":"gone"})");
        server.respond(500);
        const V3APIClient client = liveClient(server);

        // A middleware's error arrives inside the client error, which names the middleware.
        const Outcome unauthorized = outcomeOf(client.getUserStatus());
        QVERIFY(unauthorized.wrapped);
        // The helper finds the API error inside the client error, so callers need not know whether
        // it was wrapped. The 404 below goes through the same helper without a wrapper.
        QCOMPARE(V3APIClientLive::apiError(unauthorized.error), V3APIError(V3APIError::Case::unauthorized));
        try {
            std::rethrow_exception(unauthorized.error);
        } catch (const ClientError &error) {
            // The operation ID is the lower-case method followed directly by the path. The
            // body-logging rules further down are given IDs of the same form.
            QCOMPARE(error.operationID, QStringLiteral("get/api/internal/v3/mobile/me"));
            QVERIFY(error.causeDescription.contains(QStringLiteral("V3APIErrorHandlingMiddleware")));
        }
        // An operation's own error is bare.
        const Outcome notFound = outcomeOf(client.getProject("p-1"));
        QVERIFY(!notFound.wrapped);
        QCOMPARE(V3APIClientLive::apiError(notFound.error), V3APIError(V3APIError::Case::notFound));
        // Anything else is no API error.
        const Outcome logout = outcomeOf(client.logout());
        QVERIFY(!logout.succeeded && !logout.wrapped);
        // The helper answers "none" for three kinds of input: a failed call without an API error,
        // an unrelated exception, and an empty exception pointer. The last matters because
        // rethrowing an empty pointer is undefined.
        QCOMPARE(V3APIClientLive::apiError(logout.error), std::nullopt);
        QCOMPARE(V3APIClientLive::apiError(std::make_exception_ptr(std::runtime_error("x"))), std::nullopt);
        QCOMPARE(V3APIClientLive::apiError({}), std::nullopt);
    }

    // An empty optional in the second column means that the value is refused as a whole, not
    // passed on half decoded.
    void ifMatchDecoding_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<std::optional<QString>>("decoded");
        QTest::newRow("escaped quotes") << "%22r7%22" << std::optional<QString>("\"r7\"");
        QTest::newRow("plain") << "\"r7\"" << std::optional<QString>("\"r7\"");
        // "zz" are not hexadecimal digits, and "%2" in the next row ends before its second digit.
        // Neither escape is kept as literal text.
        QTest::newRow("bad escape") << "a%zz" << std::optional<QString>();
        QTest::newRow("cut escape") << "a%2" << std::optional<QString>();
        // The escapes are well formed, but they decode to CR and LF. Inside a header value these
        // would end the line and start a new header, so the value is refused.
        QTest::newRow("line break") << "a%0D%0Ab" << std::optional<QString>();
        // Decoding runs once: "%25" becomes "%", and the resulting percent sign is not read as the
        // start of another escape.
        QTest::newRow("percent sign") << "100%25" << std::optional<QString>("100%");
    }
    void ifMatchDecoding()
    {
        QFETCH(QString, value);
        QFETCH(std::optional<QString>, decoded);
        QCOMPARE(HeaderDecodingMiddleware::percentDecoded(value), decoded);
    }

    // The "never" column selects the policy: true redacts every body, false allows bodies of up to
    // 40960 bytes, subject to the rules for secret fields and for certain operations.
    void bodySummaries_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::addColumn<bool>("never");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("summary");
        const QString op = QStringLiteral("get/x"), token = QStringLiteral("post/oauth/token");
        QTest::newRow("no body") << std::optional<QByteArray>() << false << op << "<none>";
        QTest::newRow("never") << std::optional<QByteArray>("{}") << true << op << "<redacted>";
        QTest::newRow("empty") << std::optional<QByteArray>("") << false << op << "";
        QTest::newRow("at the limit") << std::optional(QByteArray(40960, 'a')) << false << op << QString(40960, u'a');
        // The limit is inclusive. 40960 bytes are shown in full, and one byte more leaves only the
        // size.
        QTest::newRow("over the limit") << std::optional(QByteArray(40961, 'a')) << false << op << "<40961 bytes>";
        // The literal is split because a hexadecimal escape takes every hex digit that follows, so
        // "\xffb" would be read as one escape. The invalid byte becomes the replacement character
        // and the text around it survives.
        QTest::newRow("invalid UTF-8") << std::optional<QByteArray>("a\xff"
                                                                    "b")
                                       << false << op << QStringLiteral("a\uFFFDb");
        // Secret keys are found at any depth, inside objects and arrays. The rewritten JSON has
        // its keys sorted, so "credits" now precedes "x", and a harmless key such as "credits"
        // keeps its value.
        QTest::newRow("secret fields")
            << std::optional<QByteArray>(
                   R"({"code":"c1","x":{"access_token":"t","n":[{"client_secret":"s"}]},"credits":3})")
            << false << op
            << R"({"code":"<redacted>","credits":3,"x":{"access_token":"<redacted>","n":[{"client_secret":"<redacted>"}]}})";
        // With nothing to redact, the original text is kept, including its spaces and key order,
        // instead of being written out again from the parsed form.
        QTest::newRow("plain JSON verbatim")
            << std::optional<QByteArray>(R"({"b": 1, "a": 2})") << false << op << R"({"b": 1, "a": 2})";
        // For the token operation the rule goes by operation, not by content. A form body, an
        // array and an unsuspicious key are all redacted whole, since a search by key name would
        // find nothing in them.
        QTest::newRow("token exchange not JSON")
            << std::optional<QByteArray>("code=c1&code_verifier=v") << false << token << "<redacted>";
        QTest::newRow("token answer, an array")
            << std::optional<QByteArray>(R"(["ACCESS-SECRET"])") << false << token << "<redacted>";
        QTest::newRow("token answer, no secret-looking key")
            << std::optional<QByteArray>(R"({"t":"ACCESS-SECRET"})") << false << token << "<redacted>";
        QTest::newRow("account") << std::optional<QByteArray>(R"({"id": 42, "email": "a@example.com", "plan": "free"})")
                                 << false << QStringLiteral("get/api/internal/v3/mobile/me") << "<redacted>";
        QTest::newRow("no body of the account either")
            << std::optional<QByteArray>() << false << QStringLiteral("get/api/internal/v3/mobile/me") << "<none>";
        // Outside the account operation only the personal fields are replaced, and the plain "id"
        // stays readable. Numbers such as 7 turn into the redaction string as well.
        QTest::newRow("personal fields elsewhere")
            << std::optional<QByteArray>(
                   R"({"email":"a@example.com","n":[{"mail_address":"b@example.com","account_id":7,"user_id":8}],"id":"p-1"})")
            << false << op
            << R"({"email":"<redacted>","id":"p-1","n":[{"account_id":"<redacted>","mail_address":"<redacted>","user_id":"<redacted>"}]})";
    }
    void bodySummaries()
    {
        QFETCH(std::optional<QByteArray>, body);
        QFETCH(bool, never);
        QFETCH(QString, operation);
        QFETCH(QString, summary);
        const V3BodyLoggingPolicy policy = never ? V3BodyLoggingPolicy::never() : V3BodyLoggingPolicy::upTo(40960);
        QCOMPARE(policy.summary(body ? std::optional(HTTPBody(*body)) : std::nullopt, operation), summary);
    }

    // Secrets never reach the log or an error's text.
    void secretsStayOutOfLogs()
    {
        LogCapture log;
        ScriptedServer server;
        // The seven answers are used up in order by the calls below, so adding or moving a call
        // means moving its answer too.
        server.respond(
            200,
            R"({"access_token":"ACCESS-SECRET","token_type":"Bearer","refresh_token":"REFRESH-SECRET","expires_in":7200})");
        server.respond(400, R"({"error":"invalid_grant","error_description":"bad CODE-SECRET"})");
        server.enqueue({ScriptedServer::response(200, "{\"project\":" + projectJSON + "}",
                                                 {{"Content-Type", "application/json"}, {"ETag", "W/\"r8\""}})});
        server.respond(401);
        server.respond(401);
        // A successful status with an array where the token object should be. The call must fail,
        // and the unexpected content must still stay out of the log.
        server.respond(200, R"(["ARRAY-SECRET"])");
        server.respond(200, R"({"id":987654,"email":"PERSON@EXAMPLE.COM","web_plan":"creator"})");
        *m_values->keyChain.stored = bearer(QStringLiteral("STORED-SECRET"));
        const V3APIClient client = liveClient(server);
        const V3TokenRequest request{"CODE-SECRET", "melvaron-dev:cb", "VERIFIER-SECRET", "cid", "write"};
        QVERIFY(outcomeOf(client.token(request)).succeeded);
        const Outcome refused = outcomeOf(client.token(request));
        QCOMPARE(caseName(refused), QStringLiteral("invalidRequest"));
        QVERIFY(outcomeOf(client.replaceProject("p-1", sampleProject(), "\"r7\"")).succeeded);
        const Outcome unauthorized = outcomeOf(client.getUserStatus());
        QCOMPARE(caseName(unauthorized), QStringLiteral("unauthorized"));
        // A project name is content, not a secret: the debug log may show it, but an error's text
        // may not. That is why it is missing from the list of secrets and is checked against the
        // errors alone.
        V3Project secretProject = sampleProject();
        secretProject.name = QStringLiteral("BODY-SECRET");
        const Outcome refusedSave = outcomeOf(client.saveProject(secretProject));
        QCOMPARE(caseName(refusedSave), QStringLiteral("unauthorized"));
        QVERIFY(!outcomeOf(client.token(request)).succeeded);
        QVERIFY(outcomeOf(client.getUserStatus()).succeeded);

        QString errors;
        // Collects each text an error offers, since any of them may end up in a log or on the
        // screen. An error that is not a ClientError would escape the catch and fail the test.
        for (const Outcome &o : {refused, unauthorized, refusedSave}) {
            try {
                std::rethrow_exception(o.error);
            } catch (const ClientError &e) {
                errors += e.description() + e.localizedDescription() + QString::fromUtf8(e.what());
            }
        }
        const QStringList lines = log.lines().filter(QStringLiteral("v3-logging-middleware"));
        // Only the start of a line is compared, so a check can stop before the variable part of
        // the message. The prefix matches the "category: " form that LogCapture writes.
        const auto has = [&lines](const QString &start) {
            return std::any_of(lines.begin(), lines.end(), [&](const QString &l) {
                return l.startsWith(QStringLiteral("com.melvaron.core.v3-logging-middleware: ") + start);
            });
        };
        QVERIFY(has(QStringLiteral("V3 Request: POST /oauth/token body: <redacted>")));
        QVERIFY(has(QStringLiteral("V3 Response: POST /oauth/token 200 OK body: <redacted>")));
        QVERIFY(has(QStringLiteral("V3 Response: GET /api/internal/v3/mobile/me 200 OK body: <redacted>")));
        QVERIFY(has(QStringLiteral(
            "V3 Request failed. Error: Client encountered an error invoking the operation \"post/oauth/token\"")));
        QVERIFY(has(QStringLiteral("[DEBUG] Actual HTTP If-Match header: [\"r7\"]")));
        QVERIFY(has(QStringLiteral("[DEBUG] Response ETag header: [W/\"r8\"]")));
        QVERIFY(has(QStringLiteral("V3 Request: GET /api/internal/v3/mobile/me body: <none>")));
        // The search covers the lines of every category and the error texts, not only the lines of
        // the logging middleware.
        const QString text = log.all() + errors;
        for (const char *secret : {"ACCESS-SECRET", "REFRESH-SECRET", "CODE-SECRET", "VERIFIER-SECRET", "STORED-SECRET",
                                   "ARRAY-SECRET", "PERSON@EXAMPLE.COM", "987654"})
            QVERIFY2(!text.contains(QLatin1String(secret)), secret);

        QVERIFY(!log.all().contains(QStringLiteral("Authorization")));
        // An error's texts carry no body at all (the debug log shows non-secret bodies).
        QVERIFY(!errors.isEmpty());
        // The check above keeps this one meaningful, because an empty text would contain no body
        // either.
        QVERIFY(!errors.contains(QStringLiteral("BODY-SECRET")));
    }
};

// Runs without a GUI but with a core application, whose event loop the sockets and timers need.
QTEST_GUILESS_MAIN(TestLiveMiddlewares)
#include "tst_LiveMiddlewares.moc"

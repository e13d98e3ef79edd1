/*
 * Drives the API client and its HTTP transport against a scripted local server, and checks both
 * what reaches the wire and what comes back as a result or an error. A test scripts the answers
 * first, then builds a client through makeClient and blocks in runTask until the call's coroutine
 * has finished. Tests of failures mostly go through callMeExpectingError, which turns the thrown
 * ClientError into a value to inspect. A few tests call HTTPTransport::send directly, so that they
 * see the raw HTTPResult or TransportError before the client wraps it. Middlewares sit between the
 * two and reach the next layer through `next`, which is where the order, retry and header tests
 * hook in.
 */
#include "ScriptedServer.h"
#include "tests/Core/GzipFixture.h"
#include "V3APIClientLive/Contract/Client.h"
#include "V3APIClientLive/Contract/Runtime/HTTPTransport.h"

#include <QtTest>

using namespace V3APIContract;
using namespace OpenAPIRuntime;
using namespace std::chrono_literals;
namespace Me = Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me;
namespace Token = Operations::post_sol_oauth_sol_token;
namespace Downloads = Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads;

namespace {

// Decodes as the documented 200 answer of the "me" operation. The id 42 is checked by value in the
// concurrency test, so the two must change together.
const QByteArray userBody = R"({"id": 42, "email": "a@example.com"})";

// Records the order in which middlewares see the request and the response.
class RecordingMiddleware : public ClientMiddleware {
public:
    // The journal is borrowed, not owned. Several middlewares share one list so that their entries
    // interleave in the order they ran, and the list has to outlive the calls.
    RecordingMiddleware(QString name, QStringList *journal)
        : m_name(std::move(name))
        , m_journal(journal)
    {
    }
    QCoro::Task<HTTPResult> intercept(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL,
                                      QString operationID, Next next, CancellationToken) override
    {
        m_journal->append(m_name + QStringLiteral(" request ") + operationID);
        // Appended rather than set, so that a value left by a middleware further out survives and
        // the server sees both names in order.
        request.headerFields.append(QStringLiteral("X-Seen-By"), m_name);
        // Everything further in runs to its end during this await, so the response entry lands
        // after the inner ones. If `next` throws, no response entry is written.
        HTTPResult result = co_await next(request, body, baseURL);
        m_journal->append(m_name + QStringLiteral(" response"));
        co_return result;
    }

private:
    QString m_name;
    QStringList *m_journal;
};

// Sends every request twice, as a retrying middleware does.
class SendTwiceMiddleware : public ClientMiddleware {
public:
    QCoro::Task<HTTPResult> intercept(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL, QString,
                                      Next next, CancellationToken) override
    {
        // The first result is dropped whatever its status. Request and body are passed as named
        // objects and not moved, so they are still intact for the second call. An exception from
        // the first call would end the coroutine before the second.
        co_await next(request, body, baseURL);
        co_return co_await next(request, body, baseURL);
    }
};

class AuthorizingMiddleware : public ClientMiddleware {
public:
    QCoro::Task<HTTPResult> intercept(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL, QString,
                                      Next next, CancellationToken) override
    {
        // The redirect and redaction tests look for this exact value, on the wire and in the error
        // texts respectively.
        request.headerFields.set(QStringLiteral("Authorization"), QStringLiteral("Bearer secret-token"));
        co_return co_await next(request, body, baseURL);
    }
};

class FailingMiddleware : public ClientMiddleware {
public:
    QCoro::Task<HTTPResult> intercept(HTTPRequest, std::optional<HTTPBody>, QUrl, QString, Next,
                                      CancellationToken) override
    {
        throw std::runtime_error("refused by policy");
        // Not reached, but the co_return is what makes this function a coroutine. Without it the
        // exception would leave the plain call to intercept instead of being stored in the task
        // and thrown at the co_await.
        co_return HTTPResult{};
    }
};

class HeaderInjectingMiddleware : public ClientMiddleware {
public:
    QCoro::Task<HTTPResult> intercept(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL, QString,
                                      Next next, CancellationToken) override
    {
        // Written out as it stands, the CR LF would end the If-Match field and start a second one
        // named X-Injected.
        request.headerFields.set(QStringLiteral("If-Match"), QStringLiteral("\"a\"\r\nX-Injected: 1"));
        co_return co_await next(request, body, baseURL);
    }
};

// Hands a transport failure from `next` back unchanged.
class PassThroughMiddleware : public ClientMiddleware {
public:
    QCoro::Task<HTTPResult> intercept(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL, QString,
                                      Next next, CancellationToken) override
    {
        co_return co_await next(request, body, baseURL);
    }
};

// Answers every request with one canned result, without a network.
class CannedTransport : public ClientTransport {
public:
    explicit CannedTransport(HTTPResult result)
        : m_result(std::move(result))
    {
    }
    QCoro::Task<HTTPResult> send(HTTPRequest, std::optional<HTTPBody>, QUrl, QString, CancellationToken) override
    {
        // Returns a copy of the stored result, so the same transport can answer any number of
        // calls.
        co_return m_result;
    }

private:
    HTTPResult m_result;
};

// Each call builds a fresh HTTPTransport, so two clients share none. The options start with the
// time-out, followed by the body limit in bytes: {150ms} changes the first and leaves the limit at
// its default, {60s, 1024} sets both.
Client makeClient(const QUrl &url, QList<std::shared_ptr<ClientMiddleware>> middlewares = {},
                  HTTPTransport::Options options = {})
{
    return Client(url, std::make_shared<HTTPTransport>(options), std::move(middlewares));
}

// Runs the "me" operation and returns a copy of the ClientError it throws. Other exception types,
// such as CancelledError, pass through to the test. A call that succeeds ends the whole test
// program, because there is no error to return.
ClientError callMeExpectingError(Client &client, CancellationToken token = {})
{
    try {
        runTask(client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({}, token));
    } catch (const ClientError &e) {
        return e;
    }
    qFatal("expected a client error");
}

// A gzip-encoded answer whose connection closes halfway through the body. The body is the
// user followed by spaces, so the half that arrives still decodes as the whole user.
QByteArray gzipAnswerCutShort()
{
    // The user takes 36 bytes, so 9964 spaces follow it. JSON allows trailing white space, which
    // is why the decoded half would still parse: a transport that ignored the early close would
    // report success here, not an error. Content-Length states the full compressed size, twice
    // what is sent.
    const QByteArray member = GzipFixture::member(userBody + QByteArray(10000 - userBody.size(), ' '));
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: "
           + QByteArray::number(member.size()) + "\r\n\r\n" + member.left(member.size() / 2);
}

// Finds a port on which a connection is refused. Listening on port 0 lets the system pick a free
// one, and closing the server leaves nobody behind it. The number has to be read before the close,
// since a server that is not listening reports port 0.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// Qt Test runs the private slots as test functions and feeds a slot the rows of the slot with the
// same name plus "_data". Servers, clients and transports are local to each test, so no queued
// answer or open connection carries over to the next one.
class TestContractTransport : public QObject {
    Q_OBJECT

private slots:
    void transportFailuresCarryTheirCode_data()
    {
        // The number selects the branch in the test below, so it is the link between a row and its
        // set-up, and the order of the rows does not matter. The codes travel as int and are cast
        // back for the comparison.
        QTest::addColumn<int>("scenario");
        QTest::addColumn<int>("code");
        QTest::newRow("connection refused") << 0 << int(URLErrorCode::cannotConnectToHost);
        QTest::newRow("closed mid-body") << 1 << int(URLErrorCode::networkConnectionLost);
        QTest::newRow("gzip answer closed mid-body") << 4 << int(URLErrorCode::networkConnectionLost);
        QTest::newRow("timed out") << 2 << int(URLErrorCode::timedOut);
        QTest::newRow("host not found") << 3 << int(URLErrorCode::cannotFindHost);
    }
    void transportFailuresCarryTheirCode()
    {
        QFETCH(int, scenario);
        QFETCH(int, code);
        ScriptedServer server;
        QUrl url = server.url();
        if (scenario == 0)
            url.setPort(closedPort());
        // Promises 500 bytes but delivers the 8 bytes of an unfinished object before the
        // connection closes, so the loss shows in the missing length.
        if (scenario == 1)
            server.enqueue(
                {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"id\": 4",
                 ScriptedServer::Behaviour::closeMidBody});
        // The server takes the request and says nothing, so only the client's time-out can end the
        // call.
        if (scenario == 2)
            server.enqueue({{}, ScriptedServer::Behaviour::silent});
        // The top-level domain "invalid" is reserved and has no hosts, so the lookup fails on any
        // network.
        if (scenario == 3)
            url = QUrl(QStringLiteral("http://no-such-host.invalid:1"));
        if (scenario == 4)
            server.enqueue({gzipAnswerCutShort(), ScriptedServer::Behaviour::closeMidBody});
        // The short time-out holds for all the rows. The other failures have to come in before 150
        // ms, or the code would be timedOut instead.
        Client client = makeClient(url, {}, {150ms});
        const ClientError error = callMeExpectingError(client);
        QCOMPARE(error.causeDescription, QStringLiteral("Transport threw an error."));
        QCOMPARE(error.transportErrorCode(), std::optional(URLErrorCode(code)));
        QCOMPARE(error.operationID, QStringLiteral("get/api/internal/v3/mobile/me"));
        // The request is kept because it was built before the transport failed. There is no
        // response, even in the two rows where the status line and headers had already arrived: an
        // answer cut short does not count as one.
        QVERIFY(error.request.has_value());
        QVERIFY(!error.response.has_value());
    }

    void refusedConnectionTexts()
    {
        QUrl url(QStringLiteral("http://127.0.0.1"));
        url.setPort(closedPort());
        Client client = makeClient(url);
        const ClientError error = callMeExpectingError(client);
        QCOMPARE(error.localizedDescription(),
                 QStringLiteral(
                     "Client encountered an error invoking the operation \"get/api/internal/v3/mobile/me\", "
                     "caused by \"Transport threw an error.\", underlying error: Could not connect to the server.."));
        const QString description = error.description();
        // Compared in pieces, since the port differs from run to run and the printed operation
        // input is not pinned here. The start and the end are fixed, so nothing can come before
        // the cause or after the response body.
        QVERIFY2(description.startsWith(QStringLiteral("Client error - cause description: 'Transport threw an error.', "
                                                       "underlying error: URLError(cannotConnectToHost)")),
                 qPrintable(description));
        QVERIFY(description.contains(QStringLiteral(", operationID: get/api/internal/v3/mobile/me, operationInput: ")));
        QVERIFY(description.contains(
            QStringLiteral(", request: GET /api/internal/v3/mobile/me [Accept: application/json]")));
        QVERIFY(description.contains(QStringLiteral(", requestBody: <nil>, baseURL: ") + url.toString()));
        QVERIFY(description.endsWith(QStringLiteral(", response: <nil>, responseBody: <nil>")));
    }

    void cancellationAbortsThePendingReply()
    {
        ScriptedServer server;
        server.enqueue({{}, ScriptedServer::Behaviour::silent});
        Client client = makeClient(server.url());
        CancellationSource source;
        // Fires from the event loop that runs while runTask waits. The 50 ms let the request reach
        // the server first, which the count of one request at the end confirms; a cancel before
        // that would be the case of the next test.
        QTimer::singleShot(50, [&] { source.cancel(); });
        QElapsedTimer clock;
        clock.start();
        // Cancellation arrives as its own type and not wrapped in a ClientError, so
        // callMeExpectingError would not catch it.
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 runTask(client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({}, source.token())));
        // The server stays silent, so a call that ignored the token would go on until its
        // time-out. The bound is loose to allow for a busy machine.
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(server.requests().size(), 1);
    }

    void cancelledBeforeStartSendsNothing()
    {
        ScriptedServer server;
        Client client = makeClient(server.url());
        CancellationSource source;
        source.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 runTask(client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({}, source.token())));
        // Keeps the event loop running so that a request sent by mistake has time to arrive.
        // Counting at once could give zero too early.
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);
    }

    void middlewaresRunInListOrderFirstOutermost()
    {
        ScriptedServer server;
        server.respond(200, userBody);
        QStringList journal;
        Client client =
            makeClient(server.url(), {std::make_shared<RecordingMiddleware>(QStringLiteral("outer"), &journal),
                                      std::make_shared<RecordingMiddleware>(QStringLiteral("inner"), &journal)});
        const Me::Output output = runTask(client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({}));
        QVERIFY(caseOf<Me::Output::Ok>(output));
        QCOMPARE(journal,
                 (QStringList{"outer request get/api/internal/v3/mobile/me",
                              "inner request get/api/internal/v3/mobile/me", "inner response", "outer response"}));
        // The outer middleware appends before it calls `next`, so its name comes first and the two
        // fields read as one list.
        QCOMPARE(server.last().header("X-Seen-By"), std::optional<QByteArray>("outer, inner"));
    }

    void aMiddlewareCanSendTheSameBodyAgain()
    {
        ScriptedServer server;
        // The first send takes the 500 and the second the 200, so the Ok case below shows that the
        // caller gets the result of the second.
        server.respond(500, {});
        server.respond(200, R"({"downloads_used": 1})");
        Client client = makeClient(server.url(), {std::make_shared<SendTwiceMiddleware>()});
        Downloads::Input input;
        input.body.json = {Components::Schemas::VorlDownloadCreateRequest::kindPayload::stems, 3};
        const Downloads::Output output =
            runTask(client.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads(input));
        QVERIFY(caseOf<Downloads::Output::Ok>(output));
        QCOMPARE(server.requests().size(), 2);
        // Equal bodies alone could both be empty, as when a body can be read only once. The check
        // for "stems" on the second one rules that out.
        QCOMPARE(server.requests().at(0).body, server.requests().at(1).body);
        QVERIFY(server.requests().at(1).body.contains("\"stems\""));
    }

    void middlewareErrorsAreWrappedWithTheTypeName()
    {
        ScriptedServer server;
        Client client = makeClient(server.url(), {std::make_shared<FailingMiddleware>()});
        const ClientError error = callMeExpectingError(client);
        // The type is named without its namespace, although it is declared in an unnamed one.
        QCOMPARE(error.causeDescription, QStringLiteral("Middleware of type 'FailingMiddleware' threw an error."));
        QVERIFY(error.description().contains(QStringLiteral("underlying error: refused by policy")));
        QCOMPARE(server.requests().size(), 0);
    }

    // The counterpart of the test above: an error that is already a ClientError keeps its cause,
    // so the middleware it merely travelled through is not blamed for a transport failure.
    void aClientErrorFromNextPassesThroughUnchanged()
    {
        QUrl url(QStringLiteral("http://127.0.0.1"));
        url.setPort(closedPort());
        Client client = makeClient(url, {std::make_shared<PassThroughMiddleware>()});
        const ClientError error = callMeExpectingError(client);
        QCOMPARE(error.causeDescription, QStringLiteral("Transport threw an error."));
        QCOMPARE(error.transportErrorCode(), std::optional(URLErrorCode::cannotConnectToHost));
    }

    void headerValuesWithLineBreaksAreRefused()
    {
        ScriptedServer server;
        Client client = makeClient(server.url(), {std::make_shared<HeaderInjectingMiddleware>()});
        const ClientError error = callMeExpectingError(client);
        // The refusal is reported as the middleware's error and not as the transport's, and the
        // request count below shows that nothing was sent.
        QCOMPARE(error.causeDescription,
                 QStringLiteral("Middleware of type 'HeaderInjectingMiddleware' threw an error."));
        QTest::qWait(20);
        QCOMPARE(server.requests().size(), 0);
    }

    void sameOriginRedirectIsFollowedWithAuthorization()
    {
        ScriptedServer server;
        // Routes rather than a queue: under load Qt now and then sends a GET a second time on a
        // fresh connection, which must not shift the answers.
        server.route("/api/internal/v3/mobile/me",
                     {ScriptedServer::response(302, {}, {{"Location", "/api/internal/v3/mobile/me-moved"}})});
        // The charset parameter is there on purpose: the content type must still count as
        // application/json for the Ok case to be decoded.
        server.route("/api/internal/v3/mobile/me-moved",
                     {ScriptedServer::response(200, userBody, {{"Content-Type", "application/json; charset=utf-8"}})});
        Client client = makeClient(server.url(), {std::make_shared<AuthorizingMiddleware>()});
        const Me::Output output = runTask(client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({}));
        QVERIFY(caseOf<Me::Output::Ok>(output));
        // The last request is the second hop. Origin and scheme are unchanged, so the bearer token
        // has to be on it too.
        const RecordedRequest moved = server.last();
        QCOMPARE(moved.target(), QByteArray("/api/internal/v3/mobile/me-moved"));
        QCOMPARE(moved.header("Authorization"), std::optional<QByteArray>("Bearer secret-token"));
    }

    void crossOriginRedirectIsNotFollowed()
    {
        ScriptedServer server;
        ScriptedServer elsewhere;
        // The second server really listens, so a redirect that was followed would show up in its
        // request list, with the bearer token if that went along.
        QUrl target = elsewhere.url();
        target.setHost(QStringLiteral("localhost")); // another origin
        target.setPath(QStringLiteral("/steal"));
        server.enqueue({ScriptedServer::response(302, {}, {{"Location", target.toEncoded()}})});
        Client client = makeClient(server.url(), {std::make_shared<AuthorizingMiddleware>()});
        const Me::Output output = runTask(client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({}));
        // The operation documents no 302, so the unfollowed redirect comes back as an ordinary
        // result with its status code and not as an error.
        const auto *undocumented = caseOf<Me::Output::Undocumented>(output);
        QVERIFY(undocumented);
        QCOMPARE(undocumented->statusCode, 302);
        QTest::qWait(50);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    void bodiesBeyondTheLimitFailOnlyWhenDecoded()
    {
        // Comes to 4119 bytes, 21 before the padding and 2 after it, about four times the limit of
        // 1024. It is valid JSON, so the size is the one reason for it to fail.
        const QByteArray big = "{\"id\": 42, \"email\": \"" + QByteArray(4096, 'a') + "\"}";
        ScriptedServer server;
        server.respond(200, big);
        server.respond(418, big);
        Client client = makeClient(server.url(), {}, {60s, 1024});
        // A failure of its own kind, named as the cause like the runtime's other checks.
        const ClientError error = callMeExpectingError(client);
        QCOMPARE(error.causeDescription, QStringLiteral("Response body is larger than 1024 bytes"));
        try {
            // underlyingError is an exception_ptr, and throwing it again is the way to get at its
            // type. The catch-all turns any other type into a test failure.
            std::rethrow_exception(error.underlyingError);
        } catch (const RuntimeError &e) {
            QCOMPARE(e.kind(), RuntimeError::Kind::responseBodyTooLarge);
        } catch (...) {
            QFAIL("the size failure is not the runtime's own");
        }
        // The second answer is the 418, which has no documented case. Its body is handed over
        // undecoded, so the call succeeds and the overrun shows only through exceededLimit.
        const Me::Output output = runTask(client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({}));
        const auto *undocumented = caseOf<Me::Output::Undocumented>(output);
        QVERIFY(undocumented);
        QCOMPARE(undocumented->statusCode, 418);
        QCOMPARE(undocumented->payload.body->exceededLimit(), std::optional<qint64>(1024));
    }

    // The body is read no further than the limit, however long the peer goes on, whatever the
    // request sent (Qt reads ahead differently for a request with a body, or one sent once only).
    void anEndlessBodyStopsAtTheLimit_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("idempotencyKey");
        // Kept apart from the body itself so that a request without a body (GET) and one with an
        // empty body are two different rows. An empty idempotencyKey means that the header is not
        // set at all.
        QTest::addColumn<bool>("hasBody");
        QTest::addColumn<QByteArray>("body");
        const QByteArray json = R"({"project_id":"p1"})";
        QTest::newRow("GET") << "GET"
                             << "" << false << QByteArray();
        QTest::newRow("keyed POST") << "POST"
                                    << "k-1" << true << json;
        QTest::newRow("keyless POST") << "POST"
                                      << "" << true << json;
        QTest::newRow("PUT") << "PUT"
                             << "" << true << json;
        QTest::newRow("POST, empty body") << "POST"
                                          << "" << true << QByteArray();
    }

    void anEndlessBodyStopsAtTheLimit()
    {
        QFETCH(QString, method);
        QFETCH(QString, idempotencyKey);
        QFETCH(bool, hasBody);
        QFETCH(QByteArray, body);
        ScriptedServer server;
        const QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        server.enqueue({head, ScriptedServer::Behaviour::endless});
        HTTPTransport transport({60s, 1 << 20});
        HTTPRequest request{method, QStringLiteral("/api/internal/v3/mobile/downloads"), {}};
        if (!idempotencyKey.isEmpty())
            request.headerFields.set(QStringLiteral("Idempotency-Key"), idempotencyKey);
        const std::optional<HTTPBody> sent = hasBody ? std::optional<HTTPBody>(HTTPBody(body)) : std::nullopt;
        const HTTPResult result = runTask(transport.send(request, sent, server.url(), QStringLiteral("op"), {}));
        QCOMPARE(result.response.status, 200);
        // Going over the limit is not an error at this level: send returns the status with a body
        // that is marked as cut. The error arises when the client decodes it, as checked further
        // down.
        QVERIFY(result.body);
        QCOMPARE(result.body->exceededLimit(), std::optional<qint64>(1 << 20));
        QCOMPARE(server.last().method(), method.toLatin1());
        QCOMPARE(server.last().body, body);

        // Read through an operation, the same answer fails with the size error.
        server.enqueue({head, ScriptedServer::Behaviour::endless});
        Client client = makeClient(server.url(), {}, {60s, 1 << 20});
        const ClientError error = callMeExpectingError(client);
        // 1 << 20 is 1048576, so this number follows the limit given to the client above.
        QVERIFY2(error.description().contains(QStringLiteral("Response body is larger than 1048576 bytes")),
                 qPrintable(error.description()));
    }

    // An answer left unread at the limit would keep its connection busy: after enough of them
    // the next request would wait for a free one until it timed out.
    void answersCutAtTheLimitFreeTheirConnections_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("declared length") << false;
        QTest::newRow("endless chunked") << true;
    }

    void answersCutAtTheLimitFreeTheirConnections()
    {
        QFETCH(bool, endless);
        ScriptedServer server;
        // Sixteen is well above the six connections Qt opens in parallel to one host, so cut
        // answers that held on to theirs would use them all up. A declared length of 4 MiB is four
        // times the limit, so those answers are cut as well.
        for (int i = 0; i < 16; ++i) {
            if (endless)
                server.enqueue(
                    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ScriptedServer::Behaviour::endless});
            else
                server.respond(200, QByteArray(4 << 20, 'x'));
        }
        server.respond(200, userBody);
        // Well short of what the answers would take to drain, and of a retry.
        HTTPTransport transport({3s, 1 << 20});
        const HTTPRequest request{QStringLiteral("GET"), QStringLiteral("/me"), {}};
        // All calls go through the one transport, the last small one included. A new transport for
        // each would start with free connections and prove nothing.
        for (int i = 0; i < 16; ++i) {
            const HTTPResult result =
                runTask(transport.send(request, std::nullopt, server.url(), QStringLiteral("op"), {}));
            QVERIFY(result.body && result.body->exceededLimit());
        }
        // If no connection came free, this call would time out after 3 s. The catch reports that
        // as a failure with the transport's own text.
        try {
            const HTTPResult small =
                runTask(transport.send(request, std::nullopt, server.url(), QStringLiteral("op"), {}));
            QCOMPARE(small.response.status, 200);
            QCOMPARE(small.body->bytes(), userBody);
        } catch (const TransportError &e) {
            QFAIL(e.what());
        }
    }

    // A header past 64 KiB in all ends the call as soon as it is in, as a failure of its own
    // (no retry waits out a time-out for it); so does one past Qt's own limits (a field over
    // 100 KiB, more than 100 fields), which Qt would otherwise drop without a word.
    void oversizedHeadersFailAtOnce_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<bool>("fails");
        // 150 fields of 18 to 20 bytes make up less than 3 KiB, so this row fails on the number of
        // fields and not on their size.
        QByteArray many;
        for (int i = 0; i < 150; ++i)
            many += "X-Field-" + QByteArray::number(i) + ": value\r\n";
        QTest::newRow("8 MiB in one field") << QByteArray("X-Pad: " + QByteArray(8 << 20, 'a') + "\r\n") << true;
        // 65 << 10 is 66560 bytes, just over the limit of 65536. The last row has 61440, which
        // leaves room for the other fields and has to pass, so the two rows enclose the limit.
        QTest::newRow("65 KiB in one field") << QByteArray("X-Pad: " + QByteArray(65 << 10, 'a') + "\r\n") << true;
        QTest::newRow("150 small fields") << many << true;
        QTest::newRow("60 KiB in one field") << QByteArray("X-Pad: " + QByteArray(60 << 10, 'a') + "\r\n") << false;
    }

    void oversizedHeadersFailAtOnce()
    {
        QFETCH(QByteArray, fields);
        QFETCH(bool, fails);
        ScriptedServer server;
        server.enqueue(
            {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + fields + "Content-Length: 2\r\n\r\n{}"});
        constexpr auto timeout = 60s;
        HTTPTransport transport({timeout, 1 << 20});
        const HTTPRequest request{QStringLiteral("GET"), QStringLiteral("/me"), {}};
        QElapsedTimer clock;
        clock.start();
        try {
            const HTTPResult result =
                runTask(transport.send(request, std::nullopt, server.url(), QStringLiteral("op"), {}));
            // Getting here means that the header was accepted, which is right only for the row
            // within the limits. The catch below makes the opposite check.
            QVERIFY2(!fails, "an oversized header was taken");
            QCOMPARE(result.response.status, 200);
            QCOMPARE(result.body->bytes(), QByteArray("{}"));
        } catch (const TransportError &e) {
            QVERIFY2(fails, e.what());
            // The code differs from timedOut and networkConnectionLost, so a caller can tell this
            // failure from one worth another try. The detail names the limit in bytes, also for
            // the row that fails on the field count.
            QCOMPARE(e.code(), URLErrorCode::cannotParseResponse);
            QVERIFY2(e.detail().contains(QStringLiteral("65536")), qPrintable(e.detail()));
        }
        // Ended by the header, not by the time-out (a busy machine took 35 s to send the 8 MiB).
        QVERIFY2(clock.elapsed() < std::chrono::milliseconds(timeout).count(),
                 qPrintable(QString::number(clock.elapsed())));
    }

    void concurrentCallsKeepTheirOwnResponses()
    {
        ScriptedServer server;
        // Answers are tied to paths because the two requests may arrive in either order, and a
        // queue could then hand one call the other's answer.
        server.route("/api/internal/v3/mobile/me", {ScriptedServer::response(200, userBody, {})});
        server.route("/api/internal/v3/mobile/users/usage",
                     {ScriptedServer::response(200, R"({"downloads_used": 7})", {})});
        Client client = makeClient(server.url());
        namespace Usage = Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage;
        // The coroutine reaches the client through the lambda's captures, which live in the lambda
        // object and not in the coroutine frame. Being a named variable, `both` stays alive until
        // runTask returns.
        auto both = [&]() -> QCoro::Task<std::pair<Me::Output, Usage::Output>> {
            // A QCoro task starts running when it is created, so both requests are under way
            // before the first co_await. They are awaited in the reverse order, so neither result
            // may depend on who waits first.
            auto me = client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({});
            auto usage = client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage({});
            Usage::Output u = co_await std::move(usage);
            Me::Output m = co_await std::move(me);
            co_return std::pair{m, u};
        };
        const auto [me, usage] = runTask(both());
        QCOMPARE(caseOf<Me::Output::Ok>(me)->body.json.id, 42);
        QCOMPARE(caseOf<Usage::Output::Ok>(usage)->body.json.downloads_used, 7);
        QCOMPARE(server.requests().size(), 2);
    }

    void aDocumentedJsonCaseWithoutABodyFails()
    {
        // Nothing connects to this address, since the canned transport ignores the URL. The result
        // has status 200 but no body, not even an empty one.
        Client client(QUrl(QStringLiteral("http://127.0.0.1:1")),
                      std::make_shared<CannedTransport>(HTTPResult{{200, {}}, std::nullopt}));
        const ClientError error = callMeExpectingError(client);
        QCOMPARE(error.causeDescription, QStringLiteral("Missing required response body"));
        QCOMPARE(error.response->status, 200);
        QVERIFY(!error.responseBody);
    }

    void aChallengeIsAResponseNotAPrompt()
    {
        ScriptedServer server;
        // Queues one answer for each of the two calls below: the Bearer challenge goes to "me",
        // the Basic one to the logout.
        for (const QByteArray scheme : {"Bearer realm=\"api\"", "Basic realm=\"api\""})
            server.respond(401, "{}", {{"WWW-Authenticate", scheme}, {"Content-Type", "application/json"}});
        Client client = makeClient(server.url());
        const Me::Output output = runTask(client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({}));
        QVERIFY(caseOf<Me::Output::Unauthorized>(output));
        // Also for a request Qt may not send again, whose body it cannot read a second time.
        namespace Logout = Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout;
        QVERIFY(caseOf<Logout::Output::Unauthorized>(
            runTask(client.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout({}))));
        // One request per call: neither challenge led to a second attempt with credentials.
        QCOMPARE(server.requests().size(), 2);
    }

    void theServerPathComesBeforeTheOperationPath()
    {
        ScriptedServer server;
        server.respond(200, userBody);
        QUrl base = server.url();
        // The base path ends in a slash and the operation path starts with one. The joined target
        // must have a single slash there.
        base.setPath(QStringLiteral("/service/"));
        Client client = makeClient(base);
        runTask(client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({}));
        QCOMPARE(server.last().target(), QByteArray("/service/api/internal/v3/mobile/me"));
    }

    void credentialsNeverAppearInErrorDescriptions()
    {
        ScriptedServer server;
        // Two answers, one for the token call and one for the "me" call at the end. The wrong
        // content type makes both fail after the request has been sent, when the error already
        // holds the input and the authorized request.
        server.respond(200, "<html>", {{"Content-Type", "text/html"}});
        server.respond(200, "<html>", {{"Content-Type", "text/html"}});
        Client client = makeClient(server.url(), {std::make_shared<AuthorizingMiddleware>()});
        Token::Input input;
        input.body.json.code = QStringLiteral("the-code");
        input.body.json.code_verifier = QStringLiteral("the-verifier");
        // Stays empty if the call does not throw. The check for a non-empty text therefore comes
        // first, as the ones after it would pass on an empty string.
        QString description;
        try {
            runTask(client.post_sol_oauth_sol_token(input));
        } catch (const ClientError &e) {
            description = e.description() + e.localizedDescription();
            QCOMPARE(e.causeDescription,
                     QStringLiteral("Unexpected content type, expected: application/json, received: text/html"));
        }
        QVERIFY(!description.isEmpty());
        QVERIFY(!description.contains(QStringLiteral("the-code")));
        QVERIFY(!description.contains(QStringLiteral("the-verifier")));
        QVERIFY(!description.contains(QStringLiteral("secret-token")));
        HTTPRequest signedRequest{QStringLiteral("GET"), QStringLiteral("/x"), {}};
        // The name is in lower case to show that redaction ignores case, while the output keeps
        // the spelling it was given.
        signedRequest.headerFields.append(QStringLiteral("authorization"), QStringLiteral("Bearer secret-token"));
        QCOMPARE(describe(signedRequest), QStringLiteral("GET /x [authorization: <redacted>]"));
        // Other operations print their input.
        const ClientError meError = callMeExpectingError(client);
        // Shows that the input is left out for the token operation in particular and not for all.
        // The bearer token must be missing here too, since the middleware put it on this request
        // as well.
        QVERIFY(meError.operationInput.contains(QStringLiteral("application/json")));
        QVERIFY(!meError.description().contains(QStringLiteral("secret-token")));
    }
};

// Sets up an application object without a GUI, which gives the sockets and timers their event
// loop. The moc output is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestContractTransport)
#include "tst_ContractTransport.moc"

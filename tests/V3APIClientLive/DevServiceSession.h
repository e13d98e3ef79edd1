/*
 * Runs the service as a child process and gives tests several ways to talk to it. start() writes
 * the account, launches the process, learns its address from the first output line and installs
 * the dependency overrides; the other calls build on that address. signIn() trades a posted form
 * for a code and the code for a token, which it leaves in the fake keychain, where signedRequest()
 * picks it up. The raw HTTP calls all block in send(), while liveClient() goes through the app's
 * own client. stop() undoes the overrides and ends the process.
 */
#pragma once

// The real development service for end-to-end tests: started on a free
// loopback port with test control, the app's development environment pointed
// at it, a fake keychain, and a sign-in as a browser does it. The test target
// defines DEVSERVICE_COMMAND.

#include "AuthCore/OAuth2PKCEAuthenticatorRequest.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/AppEnvironment.h"
#include "LiveClientFixture.h"
#include "tests/support/DevServiceAudioStore.h"
#include "tests/support/DevServiceExit.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <optional>

// Call start() first and go on only if it gives nothing: until then the base URL is empty. The
// override lambda captures this object, so the session has to stay in place while the scope is
// active.
class DevServiceSession {
public:
    // The same pair goes into the accounts file and the sign-in form, so the two can't drift
    // apart.
    inline static const QString email = QStringLiteral("e2e@example.com");
    inline static const QString password = QStringLiteral("a long test passphrase");

    // A test may also call stop() itself; its two guards make the second call do nothing.
    ~DevServiceSession() { stop(); }

    // Starts the service and points the development environment at it; gives
    // what went wrong, or nothing.
    std::optional<QString> start()
    {
        QFile accounts(m_home.filePath(QStringLiteral("accounts.txt")));
        if (!accounts.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the accounts file");
        accounts.write((email + u' ' + password + u'\n').toUtf8());
        // Closing flushes the line to disk before the service is launched and reads it.
        accounts.close();
        m_service.setProgram(QStringLiteral(DEVSERVICE_COMMAND));
        // Port 0 lets the system pick a free port, so parallel runs don't collide; the real number
        // comes from the service's output.
        m_service.setArguments(QStringList{"--port", "0", "--data", m_home.filePath("data"), "--accounts",
                                           accounts.fileName(), "--test-control"}
                               + devservicetest::audioStoreArguments());
        m_service.start();
        // Set before the first check, so that every later early return still leaves stop() to deal
        // with the process.
        m_stopped = false;
        if (!m_service.waitForStarted(5000))
            return QStringLiteral("devservice did not start");
        // Waits for a whole line, not just some bytes. Each wait lasts up to 20 seconds and also
        // ends if the process exits; the error output is then returned, and even an empty text
        // counts as a failure because the optional holds a value.
        while (!m_service.canReadLine())
            if (!m_service.waitForReadyRead(20000))
                return QString::fromUtf8(m_service.readAllStandardError());
        // The whole line must match. A port of 40123 gives a base URL ending in :40123, and any
        // other line is returned as the error.
        const QString first = QString::fromUtf8(m_service.readLine()).trimmed();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)$")).match(first);
        if (!match.hasMatch())
            return first;
        m_baseURL = QUrl(match.captured(1));

        // The app's development environment at the service's port; a real verifier generator.
        Dependencies::useTestValues();
        // The address is set before the development environment is built for the scope below.
        AppEnvironment::setDevelopmentBaseURLOverride(m_baseURL);
        // Kept in a member because the overrides have to outlast this method; they end when stop()
        // resets it.
        m_scope.emplace(Dependencies::override([this](Dependencies &d) {
            d.set<KeyChainClient>(keyChain.client());
            d.set<AppEnvironment>(AppEnvironment::development());
            d.set<OAuth2PKCECodeGenerator>(OAuth2PKCECodeGenerator::live());
        }));
        return std::nullopt;
    }

    void stop()
    {
        // Separate from the process check, since start() can fail after launching the process but
        // before the scope exists. The scope goes first, then the address it was built on.
        if (m_scope) {
            m_scope.reset();
            AppEnvironment::setDevelopmentBaseURLOverride(std::nullopt);
        }
        if (m_stopped)
            return;
        m_stopped = true;
        devservicetest::stopAndRequireCleanExit(m_service, __FILE__, __LINE__);
    }

    QUrl baseURL() const { return m_baseURL; }

    // A live client of the service in English: the live chain, without the pause
    // between its own retries.
    V3APIClient liveClient() const
    {
        V3APIClientLive::Configuration configuration;
        // The lambda holds a copy of the address instead of this object, so a client doesn't
        // depend on the session's lifetime for it.
        const QUrl url = m_baseURL;
        configuration.baseURL = [url] { return url; };
        configuration.preferredLanguage = [] { return QStringLiteral("en"); };
        configuration.retryDelay = V3RetryingMiddleware::DelayPolicy::none();
        return V3APIClientLive::makeLiveV3APIClient(configuration);
    }

    // What the browser does on the sign-in page: posts the form, and is sent to the callback with a code.
    QString authorizationCode(const OAuth2PKCEAuthenticatorRequest &request)
    {
        // The form carries the code challenge; the matching verifier is held back until signIn()
        // asks for the token.
        const QList<std::pair<QString, QString>> fields{{"client_id", request.parameters.clientID},
                                                        {"redirect_uri", request.parameters.redirectURI},
                                                        {"response_type", request.parameters.responseType},
                                                        {"code_challenge", request.codeChallenge},
                                                        {"code_challenge_method", request.codeChallengeMethod},
                                                        {"scope", request.parameters.scope},
                                                        {"email", email},
                                                        {"password", password}};
        QStringList pairs;
        // Encoding keeps characters such as & and = inside a value from splitting the form; an @
        // becomes %40 and a space %20. The result is pure ASCII, so Latin-1 loses nothing.
        for (const auto &[name, value] : fields)
            pairs << name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
        QNetworkRequest post(m_baseURL.resolved(QUrl(QStringLiteral("/oauth/authorize"))));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        // The code is in the redirect's Location header, so the redirect must be handed back and
        // not followed.
        post.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QByteArray location;
        send(post, "POST", pairs.join(u'&').toLatin1(),
             [&](QNetworkReply &reply) { location = reply.rawHeader("Location"); });
        const QUrl callback(QString::fromLatin1(location));
        // No answer, no Location header or a redirect to some other page all end here with an
        // empty code, which signIn() takes as failure.
        if (!callback.toString().startsWith(request.parameters.redirectURI))
            return {};
        return QUrlQuery(callback).queryItemValue(QStringLiteral("code"));
    }

    // A whole sign-in with a fresh PKCE pair; the token goes to the keychain.
    bool signIn(const V3APIClient &client)
    {
        // One attempt object serves both steps, because the verifier sent for the token must
        // belong to the challenge posted for the code.
        const OAuth2PKCEAuthenticatorRequest attempt(OAuth2Parameter(AppEnvironment::development()));
        const QString code = authorizationCode(attempt);
        std::optional<V3TokenResponse> token;
        // An empty code stops here without a token request, and either failure leaves the keychain
        // as it was.
        if (code.isEmpty()
            || !outcomeOf(client.token({code, attempt.parameters.redirectURI, attempt.codeVerifier,
                                        attempt.parameters.clientID, attempt.parameters.scope}),
                          &token)
                    .succeeded)
            return false;
        runTask([&]() -> QCoro::Task<int> {
            co_await keyChain.client().saveToken(token);
            co_return 0;
        }());
        return true;
    }

    // A test-control request (path under /__test/); gives the status, 0 when unanswered.
    int control(const QByteArray &method, const QString &path, const QJsonObject &body = {},
                QJsonObject *answer = nullptr)
    {
        // The leading slash makes the path absolute, so "faults" becomes /__test/faults.
        QNetworkRequest request(m_baseURL.resolved(QUrl(QStringLiteral("/__test/") + path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        int status = 0;
        // A GET is sent without a body, whatever was passed in.
        send(request, method, method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
             [&](QNetworkReply &reply) {
                 // A reply that ended without an HTTP status gives an invalid value, which
                 // converts to 0, the same as a timeout.
                 status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                 // Filled only when a reply arrived; a body that isn't a JSON object gives an
                 // empty one.
                 if (answer)
                     *answer = QJsonDocument::fromJson(reply.readAll()).object();
             });
        return status;
    }

    // The service answers the next save as a project deleted under its key (410); gives the
    // control request's status.
    int refuseNextSaveAsGone()
    {
        return control("POST", QStringLiteral("faults"),
                       {{"method", "POST"},
                        {"path", "/api/internal/v3/mobile/projects/save"},
                        {"status", 410},
                        {"body", R"({"error":"The project saved under this key has been deleted."})"},
                        {"content_type", "application/json"}});
    }

    // A request as the signed-in user (the keychain's token), for what another
    // client does; gives the status, 0 when unanswered.
    int signedRequest(const QByteArray &method, const QString &path, const QByteArray &body,
                      const QList<std::pair<QByteArray, QByteArray>> &headers = {}, QJsonObject *answer = nullptr)
    {
        QNetworkRequest request(m_baseURL.resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
        // Without a stored access token the request still goes out, just without the header.
        if (*keyChain.stored && (*keyChain.stored)->accessToken)
            request.setRawHeader("Authorization", "Bearer " + (*keyChain.stored)->accessToken->toUtf8());
        // Set last, so a caller's header replaces a default of the same name, including the
        // content type and the authorization.
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        int status = 0;
        send(request, method, body, [&](QNetworkReply &reply) {
            status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (answer)
                *answer = QJsonDocument::fromJson(reply.readAll()).object();
        });
        return status;
    }

    // Shared by the app's dependencies and signedRequest(), so both see the token that signIn()
    // saved; tests can reach it too.
    FakeKeyChain keyChain;

private:
    // Sends and waits up to 10 seconds. The reader is called once if the reply finished, even with
    // an error status, and not at all on a timeout, so callers set their fallback value
    // beforehand.
    template <typename Read>
    void send(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body, Read read)
    {
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context object, so a timer still pending when the loop is
        // destroyed has no effect.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        if (reply->isFinished())
            read(*reply);
        // The reply is freed later by the event loop, so the reader must copy what it needs during
        // its call.
        reply->deleteLater();
    }

    // Declared before the process, so it is destroyed after it: the data directory is removed once
    // the process object is gone.
    QTemporaryDir m_home;
    QProcess m_service;
    // True until a launch, so destroying a session that was never started doesn't demand a clean
    // exit.
    bool m_stopped = true;
    QUrl m_baseURL;
    QNetworkAccessManager m_network;
    std::optional<Dependencies::Scope> m_scope;
};

#include "app/Auth/SplashViewModel.h"

#include "AuthCore/OAuth2PKCEAuthenticatorRequest.h"
#include "Core/Environment/Localized.h"
#include "Core/Error/UserText.h"
#include "Core/ServerRoute/ServerRoute.h"
#include "Core/Task/TaskScope.h"
#include "V3APIClient/V3APICancellation.h"
#include "V3APIClientLive/V3APIClientLive.h"
#include "app/Auth/WebAuthenticator.h"

#include <QDateTime>

namespace {
const QString signedOutMarker = QStringLiteral("_");
const QString loggedIn = QStringLiteral("logged_in");
const QString loggedOut = QStringLiteral("logged_out");

// A token without a creation time is taken as valid.
bool isExpired(const V3TokenResponse &token)
{
    return token.createdAt && QDateTime::currentSecsSinceEpoch() > *token.createdAt + token.expiresIn.value_or(0);
}

// A failure that means the service did not answer (no connection, or its gateway
// could not reach it), as opposed to an answer that refused the session.
bool isUnreachable(const std::exception_ptr &error)
{
    const std::optional<V3APIError> api = V3APIClientLive::apiError(error);
    return api && (api->kind() == V3APIError::Case::networkError || api->kind() == V3APIError::Case::serverError);
}
} // namespace

SplashViewModel::SplashViewModel(QObject *parent)
    : QObject(parent)
    , m_api(Dependencies::current().get<V3APIClient>())
    , m_keyChain(Dependencies::current().get<KeyChainClient>())
    , m_userDefaults(Dependencies::current().get<UserDefaultsClient>())
    , m_environment(Dependencies::current().get<AppEnvironment>())
    , m_analytics(Dependencies::current().get<AnalyticsClient>())
{
}

void SplashViewModel::setIsLogin(bool value)
{
    if (m_isLogin == value)
        return;
    m_isLogin = value;
    emit isLoginChanged();
}

void SplashViewModel::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    emit isLoadingChanged();
}

void SplashViewModel::setClearSession(bool value)
{
    if (m_clearSession == value)
        return;
    m_clearSession = value;
    emit clearSessionChanged();
}

void SplashViewModel::setServiceUnreachable(bool value)
{
    if (m_serviceUnreachable == value)
        return;
    m_serviceUnreachable = value;
    emit isServiceUnreachableChanged();
}

void SplashViewModel::setSessionExpired(bool value)
{
    if (m_sessionExpired == value)
        return;
    m_sessionExpired = value;
    emit isSessionExpiredChanged();
}

void SplashViewModel::sessionExpired()
{
    // A restore, a sign-in or a sign-out handles its own refusals.
    if (!m_isLogin || m_isLoading || m_logoutTask.isRunning())
        return;
    setSessionExpired(true);
}

void SplashViewModel::dismissSessionExpired()
{
    if (!m_isLoading)
        setSessionExpired(false);
}

void SplashViewModel::setLoginError(const std::optional<QString> &error)
{
    if (m_loginError == error)
        return;
    m_loginError = error;
    emit loginErrorChanged();
}

void SplashViewModel::setLoginErrorText(const QString &text)
{
    setLoginError(text.isEmpty() ? std::nullopt : std::optional(text));
}

QCoro::Task<> SplashViewModel::restoreSession(CancellationToken cancellation)
{
    if (m_isLoading)
        co_return;
    setIsLoading(true);
    setServiceUnreachable(false);

    const std::optional<QString> storedUserID = m_userDefaults.userID();
    setClearSession(storedUserID == signedOutMarker);

    const std::optional<V3TokenResponse> token = co_await m_keyChain.loadToken();
    cancellation.throwIfCancelled();
    if (!token || isExpired(*token)) {
        setIsLogin(false);
        setIsLoading(false);
        co_return;
    }

    std::optional<V3UserResponse> user;
    bool unreachable = false;
    try {
        user = co_await withAPICancellation(cancellation, [&] { return m_api.getUserStatus(); });
    } catch (...) {
        if (isCancellation(std::current_exception()))
            throw;
        // Any other failure only means the user signs in again; the screen says
        // so when the service could not be reached.
        unreachable = isUnreachable(std::current_exception());
    }
    cancellation.throwIfCancelled();
    // After a sign-out the account that answers is taken; otherwise it must be the stored one.
    if (!user || (storedUserID != signedOutMarker && storedUserID != user->id)) {
        setClearSession(true);
        setServiceUnreachable(unreachable);
        setIsLogin(false);
        setIsLoading(false);
        co_return;
    }
    if (storedUserID == signedOutMarker)
        m_userDefaults.setUserID(user->id);
    m_analytics.setUserID(user->id);
    m_analytics.setUserProperty(AnalyticsUserProperty::loginState, loggedIn);
    setClearSession(false);
    setIsLogin(true);
    setIsLoading(false);
}

void SplashViewModel::login(Authenticate authenticate)
{
    if (m_isLoading)
        return;
    setIsLoading(true);
    setServiceUnreachable(false);

    const OAuth2PKCEAuthenticatorRequest request{OAuth2Parameter(m_environment)};
    const AuthenticateRequest authorize{
        .clientID = request.parameters.clientID,
        .callbackURLScheme = request.parameters.callbackURLScheme,
        .codeChallenge = request.codeChallenge,
        .codeChallengeMethod = request.codeChallengeMethod,
        .redirectURI = request.parameters.redirectURI,
        .responseType = request.parameters.responseType,
        .scope = request.parameters.scope,
    };
    const QUrl url = ServerRouter().url(ServerRoute::oAuth2(ServerRoute::OAuth2::authorize(authorize)));
    m_loginTask.start([this, authenticate = std::move(authenticate), url, request](CancellationToken cancellation) {
        return runLogin(cancellation, authenticate, url, request.parameters.callbackURLScheme,
                        request.parameters.redirectURI, request.parameters.clientID, request.codeVerifier);
    });
}

QCoro::Task<> SplashViewModel::runLogin(CancellationToken cancellation, Authenticate authenticate, QUrl url,
                                        QString callbackScheme, QString redirectURI, QString clientID,
                                        QString codeVerifier)
{
    // Caught here, handled below: fail() is awaited, which a handler cannot do.
    std::exception_ptr failure;
    try {
        const std::optional<QUrl> callback = co_await authenticate(url, callbackScheme);
        cancellation.throwIfCancelled();
        if (!callback) {
            setIsLoading(false);
            co_return;
        }
        const QList<URLQueryItem> items = queryItems(*callback);
        // The service sends the browser back with an OAuth error in place of a code.
        if (const std::optional<QString> error = queryItemValue(QStringLiteral("error"), items))
            throw SignInRefusedError(*error, queryItemValue(QStringLiteral("error_description"), items));
        const std::optional<QString> code = queryItemValue(QStringLiteral("code"), items);
        if (!code)
            throw OAuth2AuthenticatorError::authorizeResponseNoCode;
        co_await completeLogin(cancellation, *code, redirectURI, clientID, codeVerifier);
    } catch (...) {
        failure = std::current_exception();
    }
    cancellation.throwIfCancelled();
    if (failure && !isCancellation(failure)) {
        co_await fail(cancellation, failure);
        co_return;
    }
    setIsLoading(false);
}

QCoro::Task<> SplashViewModel::completeLogin(CancellationToken cancellation, QString code, QString redirectURI,
                                             QString clientID, QString codeVerifier)
{
    // Named, not a temporary inside co_await: g++ 12 mishandles those.
    const V3TokenRequest request{
        .code = code,
        .redirectURI = redirectURI,
        .codeVerifier = codeVerifier,
        .clientID = clientID,
        .scope = QStringLiteral("write"),
    };
    const V3TokenResponse token = co_await withAPICancellation(cancellation, [&] { return m_api.token(request); });
    // After every wait: the model may be gone, and a client may end a cancelled call normally.
    cancellation.throwIfCancelled();
    co_await m_keyChain.saveToken(token);
    cancellation.throwIfCancelled();
    const V3UserResponse user = co_await withAPICancellation(cancellation, [&] { return m_api.getUserStatus(); });
    cancellation.throwIfCancelled();
    const std::optional<QString> previousUserID = m_userDefaults.userID();
    m_userDefaults.setUserID(user.id);
    m_analytics.setUserID(user.id);
    m_analytics.setUserProperty(AnalyticsUserProperty::loginState, loggedIn);
    m_analytics.track(AnalyticsEvent::Login{});
    setClearSession(false);
    // Signed in again: the content stays for the same account; another account's
    // sign-in starts afresh, without the first one's open work.
    if (m_sessionExpired && previousUserID != user.id)
        setIsLogin(false);
    setSessionExpired(false);
    setIsLogin(true);
    if (!m_userDefaults.hasCompletedFirstLogin()) {
        m_analytics.track(AnalyticsEvent::FirstLogin{});
        m_userDefaults.setHasCompletedFirstLogin(true);
    }
}

QCoro::Task<> SplashViewModel::fail(CancellationToken cancellation, std::exception_ptr error)
{
    if (m_sessionExpired) {
        // Signing in again failed: the content and its open work stay under the offer,
        // which reports why and can be tried again.
        setIsLoading(false);
        setLoginError(descriptionOf(error));
        co_return;
    }
    setClearSession(true);
    setIsLogin(false);
    setIsLoading(false);
    const std::optional<V3TokenResponse> nothing;
    co_await m_keyChain.saveToken(nothing);
    cancellation.throwIfCancelled();
    setLoginError(descriptionOf(error));
}

QCoro::Task<> SplashViewModel::logout(CancellationToken cancellation)
{
    try {
        co_await withAPICancellation(cancellation, [&] { return m_api.logout(); });
    } catch (...) {
        if (isCancellation(std::current_exception()))
            throw;
        // Signing out never depends on the service.
    }
    cancellation.throwIfCancelled();
    m_analytics.track(AnalyticsEvent::Logout{});
    m_analytics.setUserID(std::nullopt);
    m_analytics.setUserProperty(AnalyticsUserProperty::loginState, loggedOut);
    m_userDefaults.setUserID(signedOutMarker);
    const std::optional<V3TokenResponse> nothing;
    co_await m_keyChain.saveToken(nothing);
    cancellation.throwIfCancelled();
    setClearSession(true);
    setSessionExpired(false);
    setIsLogin(false);
}

void SplashViewModel::startRestore()
{
    if (m_isLoading || m_restoreTask.isRunning())
        return;
    m_restoreTask.start([this](CancellationToken cancellation) { return restoreSession(cancellation); });
}

void SplashViewModel::startLogout()
{
    m_logoutTask.start([this](CancellationToken cancellation) { return logout(cancellation); });
}

QString SplashViewModel::descriptionOf(const std::exception_ptr &error)
{
    // The authenticator's one failure is a bare code, not an error with a text of its own.
    try {
        std::rethrow_exception(error);
    } catch (const OAuth2AuthenticatorError &) {
        return Localization::localized(QStringLiteral("The sign-in answer did not include an authorization code."),
                                       QStringLiteral("サインインの応答に認可コードが含まれていませんでした。"));
    } catch (...) {
    }
    return userText(error);
}

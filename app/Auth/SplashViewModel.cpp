#include "app/Auth/SplashViewModel.h"

#include "AuthCore/OAuth2PKCEAuthenticatorRequest.h"
#include "Core/ServerRoute/ServerRoute.h"
#include "V3APIClientLive/V3APIClientLive.h"
#include "app/Auth/WebAuthenticator.h"

#include <QDateTime>
#include <QPointer>

namespace {
const QString signedOutMarker = QStringLiteral("_");
const QString loggedIn = QStringLiteral("logged_in");
const QString loggedOut = QStringLiteral("logged_out");

// A token without a creation time is taken as valid.
bool isExpired(const V3TokenResponse &token)
{
    return token.createdAt && QDateTime::currentSecsSinceEpoch() > *token.createdAt + token.expiresIn.value_or(0);
}
} // namespace

SplashViewModel::SplashViewModel(QObject *parent)
    : QObject(parent),
      m_api(Dependencies::current().get<V3APIClient>()),
      m_keyChain(Dependencies::current().get<KeyChainClient>()),
      m_userDefaults(Dependencies::current().get<UserDefaultsClient>()),
      m_environment(Dependencies::current().get<AppEnvironment>()),
      m_analytics(Dependencies::current().get<AnalyticsClient>())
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

QCoro::Task<> SplashViewModel::restoreSession()
{
    if (m_isLoading)
        co_return;
    setIsLoading(true);
    QPointer<SplashViewModel> self(this);

    const std::optional<QString> storedUserID = m_userDefaults.userID();
    setClearSession(storedUserID == signedOutMarker);

    const std::optional<V3TokenResponse> token = co_await m_keyChain.loadToken();
    if (!self)
        co_return;
    if (!token || isExpired(*token)) {
        setIsLogin(false);
        setIsLoading(false);
        co_return;
    }

    std::optional<V3UserResponse> user;
    try {
        user = co_await m_api.getUserStatus();
    } catch (...) {
        // Any failure (offline, 401, ...) only means the user signs in again.
    }
    if (!self)
        co_return;
    // After a sign-out the account that answers is taken; otherwise it must be the stored one.
    if (!user || (storedUserID != signedOutMarker && storedUserID != user->id)) {
        setClearSession(true);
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
    // Not kept: the attempt runs to its end even when the screen goes away.
    runLogin(std::move(authenticate), url, request.parameters.callbackURLScheme, request.parameters.redirectURI,
             request.parameters.clientID, request.codeVerifier);
}

QCoro::Task<> SplashViewModel::runLogin(Authenticate authenticate, QUrl url, QString callbackScheme,
                                        QString redirectURI, QString clientID, QString codeVerifier)
{
    QPointer<SplashViewModel> self(this);
    // Caught here, handled below: fail() is awaited, which a handler cannot do.
    std::exception_ptr failure;
    try {
        const std::optional<QUrl> callback = co_await authenticate(url, callbackScheme);
        if (!self)
            co_return;
        if (!callback) {
            setIsLoading(false);
            co_return;
        }
        const std::optional<QString> code = queryItemValue(QStringLiteral("code"), queryItems(*callback));
        if (!code)
            throw OAuth2AuthenticatorError::authorizeResponseNoCode;
        co_await completeLogin(*code, redirectURI, clientID, codeVerifier);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        co_await fail(failure);
        co_return;
    }
    setIsLoading(false);
}

QCoro::Task<> SplashViewModel::completeLogin(QString code, QString redirectURI, QString clientID,
                                             QString codeVerifier)
{
    // Named, not a temporary inside co_await: g++ 12 mishandles those.
    const V3TokenRequest request{
        .code = code,
        .redirectURI = redirectURI,
        .codeVerifier = codeVerifier,
        .clientID = clientID,
        .scope = QStringLiteral("write"),
    };
    const V3TokenResponse token = co_await m_api.token(request);
    co_await m_keyChain.saveToken(token);
    const V3UserResponse user = co_await m_api.getUserStatus();
    m_userDefaults.setUserID(user.id);
    m_analytics.setUserID(user.id);
    m_analytics.setUserProperty(AnalyticsUserProperty::loginState, loggedIn);
    m_analytics.track(AnalyticsEvent::Login{});
    setClearSession(false);
    setIsLogin(true);
    if (!m_userDefaults.hasCompletedFirstLogin()) {
        m_analytics.track(AnalyticsEvent::FirstLogin{});
        m_userDefaults.setHasCompletedFirstLogin(true);
    }
}

QCoro::Task<> SplashViewModel::fail(std::exception_ptr error)
{
    QPointer<SplashViewModel> self(this);
    setClearSession(true);
    setIsLogin(false);
    setIsLoading(false);
    const std::optional<V3TokenResponse> nothing;
    co_await m_keyChain.saveToken(nothing);
    if (!self)
        co_return;
    setLoginError(descriptionOf(error));
}

QCoro::Task<> SplashViewModel::logout()
{
    QPointer<SplashViewModel> self(this);
    try {
        co_await m_api.logout();
    } catch (...) {
        // Signing out never depends on the service.
    }
    if (!self)
        co_return;
    m_analytics.track(AnalyticsEvent::Logout{});
    m_analytics.setUserID(std::nullopt);
    m_analytics.setUserProperty(AnalyticsUserProperty::loginState, loggedOut);
    m_userDefaults.setUserID(signedOutMarker);
    const std::optional<V3TokenResponse> nothing;
    co_await m_keyChain.saveToken(nothing);
    if (!self)
        co_return;
    setClearSession(true);
    setIsLogin(false);
}

void SplashViewModel::startRestore() { restoreSession(); }

void SplashViewModel::startLogout() { logout(); }

QString SplashViewModel::descriptionOf(const std::exception_ptr &error)
{
    if (const std::optional<V3APIError> api = V3APIClientLive::apiError(error))
        return api->errorDescription();
    try {
        std::rethrow_exception(error);
    } catch (const OAuth2AuthenticatorError &) {
        return QStringLiteral("The sign-in answer did not include an authorization code.");
    } catch (const WebSignInError &e) {
        return e.message();
    } catch (...) {
    }
    // Other errors may carry request details; they are not shown.
    return QStringLiteral("An unknown error occurred.");
}

#pragma once
// The one owner of the signed-in state: restores a stored session at start,
// signs in through the browser with PKCE, and signs out. Lives on the main
// thread for the life of the process.
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/KeyChainClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/Environment/AppEnvironment.h"
#include "Core/Task/Cancellation.h"
#include "V3APIClient/V3APIClient.h"
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <optional>

class SplashViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLogin READ isLogin NOTIFY isLoginChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool clearSession READ clearSession NOTIFY clearSessionChanged)
    // QML reads the text ("" when none) and whether there is one; writing "" clears it.
    Q_PROPERTY(QString loginErrorText READ loginErrorText WRITE setLoginErrorText NOTIFY loginErrorChanged)
    Q_PROPERTY(bool hasLoginError READ hasLoginError NOTIFY loginErrorChanged)
    // The last restore could not reach the service; the stored session is kept.
    Q_PROPERTY(bool isServiceUnreachable READ isServiceUnreachable NOTIFY isServiceUnreachableChanged)
    // The service refused the session while signed in: the user is asked to sign in
    // again over the content, which stays as it is (isLogin stays true meanwhile).
    Q_PROPERTY(bool isSessionExpired READ isSessionExpired NOTIFY isSessionExpiredChanged)

public:
    // Presents the web sign-in for the authorisation URL and callback scheme;
    // gives the callback URL, or none when the user cancelled.
    using Authenticate = std::function<QCoro::Task<std::optional<QUrl>>(QUrl url, QString callbackScheme)>;

    explicit SplashViewModel(QObject *parent = nullptr);

    bool isLogin() const { return m_isLogin; }
    bool isLoading() const { return m_isLoading; }
    bool clearSession() const { return m_clearSession; }
    std::optional<QString> loginError() const { return m_loginError; }
    void setLoginError(const std::optional<QString> &error);
    QString loginErrorText() const { return m_loginError.value_or(QString()); }
    void setLoginErrorText(const QString &text);
    bool hasLoginError() const { return m_loginError.has_value(); }
    bool isServiceUnreachable() const { return m_serviceUnreachable; }
    bool isSessionExpired() const { return m_sessionExpired; }

    // An unauthorised answer arrived; counts only while signed in and not signing in or out.
    void sessionExpired();
    // "Not now": the content shows again; the next refused request asks again.
    Q_INVOKABLE void dismissSessionExpired();

    // Each asynchronous concern (restore, sign-in, sign-out) runs as its own
    // stored task; destroying the model cancels them, aborting their requests.
    QCoro::Task<> restoreSession(CancellationToken cancellation = {});
    // Returns at once; the outcome shows in isLogin, isLoading and loginError.
    void login(Authenticate authenticate);
    QCoro::Task<> logout(CancellationToken cancellation = {});

    // The stored forms for the screens. A restore is not started while one
    // runs or a sign-in is under way.
    Q_INVOKABLE void startRestore();
    Q_INVOKABLE void startLogout();

    // The text a failed sign-in shows, in the app language.
    static QString descriptionOf(const std::exception_ptr &error);

signals:
    void isLoginChanged();
    void isLoadingChanged();
    void clearSessionChanged();
    void loginErrorChanged();
    void isServiceUnreachableChanged();
    void isSessionExpiredChanged();

private:
    QCoro::Task<> runLogin(CancellationToken cancellation, Authenticate authenticate, QUrl url, QString callbackScheme,
                           QString redirectURI, QString clientID, QString codeVerifier);
    QCoro::Task<> completeLogin(CancellationToken cancellation, QString code, QString redirectURI, QString clientID,
                                QString codeVerifier);
    QCoro::Task<> fail(CancellationToken cancellation, std::exception_ptr error);
    void setIsLogin(bool value);
    void setIsLoading(bool value);
    void setClearSession(bool value);
    void setServiceUnreachable(bool value);
    void setSessionExpired(bool value);

    bool m_isLogin = false;
    bool m_isLoading = false;
    bool m_clearSession = false;
    std::optional<QString> m_loginError;
    bool m_serviceUnreachable = false;
    bool m_sessionExpired = false;

    V3APIClient m_api;
    KeyChainClient m_keyChain;
    UserDefaultsClient m_userDefaults;
    AppEnvironment m_environment;
    AnalyticsClient m_analytics;

    // Last, so they are cancelled before anything else of the model goes.
    TaskHandle m_restoreTask;
    TaskHandle m_loginTask;
    TaskHandle m_logoutTask;
};

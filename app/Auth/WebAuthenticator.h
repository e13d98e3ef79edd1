#pragma once
// Web sign-in through the user's browser. The authorisation page opens in the
// browser with a fresh random "state"; the service redirects the browser to
// the custom-scheme callback, which the desktop hands to a second start of the
// program, and that one forwards it here (SingleInstanceChannel). A callback
// is taken only while an attempt is pending, only on the attempt's redirect
// address (scheme, host and path) and only with the attempt's state.
//
// A system browser cannot be asked for a private session, and closing its tab
// cannot be seen: the screen offers cancel() instead.

#include "Core/Error/UserText.h"
#include "V3APIClient/V3APIError.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <coroutine>
#include <functional>
#include <optional>
#include <vector>

// A failure of the web sign-in itself; the message is shown to the user.
class WebSignInError : public std::exception, public UserFacingError {
public:
    explicit WebSignInError(QString message)
        : m_message(std::move(message))
        , m_what(m_message.toStdString())
    {
    }
    QString message() const { return m_message; }
    QString userText() const override { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// The service sent the browser back with an OAuth error ("access_denied", ...)
// in place of an authorization code.
class SignInRefusedError : public std::exception, public UserFacingError {
public:
    SignInRefusedError(QString code, std::optional<QString> description)
        : m_code(std::move(code))
        , m_description(std::move(description))
    {
    }
    QString code() const { return m_code; }
    std::optional<QString> description() const { return m_description; }
    const char *what() const noexcept override { return "the sign-in was refused"; }
    QString userText() const override { return V3APIError::oauthRefusalText(m_code, m_description); }

private:
    QString m_code;
    std::optional<QString> m_description;
};

class WebAuthenticator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pending READ isPending NOTIFY pendingChanged)

public:
    // Opens a URL outside the program; false when it could not.
    using Opener = std::function<bool(const QUrl &)>;
    static Opener systemBrowser();

    explicit WebAuthenticator(Opener opener = systemBrowser(), QObject *parent = nullptr);
    // A waiting authenticate() ends here at the latest: as cancelled when its attempt is
    // still pending, with its callback when that had come.
    ~WebAuthenticator() override;

    // Opens `url` with an added "state" and waits for its callback. Gives the
    // callback URL, or none when cancelled, replaced by a newer attempt or when the
    // authenticator goes first.
    // Throws WebSignInError when the browser cannot be opened or `url` names
    // no redirect address of `callbackScheme`.
    QCoro::Task<std::optional<QUrl>> authenticate(QUrl url, QString callbackScheme);

    // A callback from outside: true when it completed the pending attempt.
    Q_INVOKABLE bool deliverCallback(const QUrl &url);
    Q_INVOKABLE void cancel();
    bool isPending() const { return m_pending.has_value(); }

    static QString makeState();

signals:
    void pendingChanged();

private:
    struct Pending {
        quint64 attempt = 0;
        QString state;
        QUrl redirect; // scheme, host and path a callback must have
    };
    // An authenticate() suspended until its attempt ends.
    struct Waiter {
        quint64 attempt = 0;
        bool ended = false;
        std::optional<QUrl> result;
        std::coroutine_handle<> handle;
    };
    void finish(std::optional<QUrl> result);
    void resumeEnded();

    Opener m_opener;
    quint64 m_nextAttempt = 1;
    std::optional<Pending> m_pending;
    std::optional<QUrl> m_lastResult;
    quint64 m_lastAttempt = 0;
    std::vector<Waiter *> m_waiters; // each lives in its suspended authenticate()
};

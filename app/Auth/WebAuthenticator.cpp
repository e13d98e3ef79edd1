/*
 * Runs one browser sign-in at a time as a coroutine that ends when its callback arrives.
 * authenticate() checks the redirect address, records the attempt in m_pending, opens the browser
 * and suspends with a Waiter listed in m_waiters. deliverCallback(), cancel() or a newer
 * authenticate() ends the attempt through finish(), which stores the result and queues
 * resumeEnded() to wake the coroutine from the event loop.
 */
#include "app/Auth/WebAuthenticator.h"

#include "Core/Environment/Localized.h"
#include "Core/ServerRoute/ServerRoute.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcWebSignIn, "com.melvaron.mac.web-sign-in")

WebAuthenticator::Opener WebAuthenticator::systemBrowser()
{
    return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

WebAuthenticator::WebAuthenticator(Opener opener, QObject *parent)
    : QObject(parent)
    , m_opener(std::move(opener))
{
}

WebAuthenticator::~WebAuthenticator()
{
    // The queued resume goes with this object: whoever still waits is resumed now, or its
    // caller would wait for good.
    const std::vector<Waiter *> waiters = std::exchange(m_waiters, {});
    // A waiter that has ended keeps the callback it was given. The member list is already empty,
    // so code run by a resumed caller cannot meet these waiters again.
    for (Waiter *waiter : waiters) {
        if (!waiter->ended)
            waiter->result.reset();
        waiter->handle.resume();
    }
}

QString WebAuthenticator::makeState()
{
    // 32 bytes are filled as eight 32-bit words and give 43 URL-safe characters: 44 in Base64,
    // less one padding sign.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QCoro::Task<std::optional<QUrl>> WebAuthenticator::authenticate(QUrl url, QString callbackScheme)
{
    // Without a redirect_uri the URL is empty, hence invalid, and fails the check below. That
    // check comes before the older attempt is replaced, so a bad URL leaves that attempt waiting.
    const std::optional<QString> redirectText = queryItemValue(QStringLiteral("redirect_uri"), queryItems(url));
    const QUrl redirect(redirectText.value_or(QString()));
    if (!redirect.isValid() || redirect.scheme().compare(callbackScheme, Qt::CaseInsensitive) != 0)
        throw WebSignInError(Localization::localized(
            QStringLiteral("The sign-in page has no callback address of this app."),
            QStringLiteral("サインインページにこのアプリのコールバックアドレスがありません。")));

    // A newer attempt replaces an older one; the older one ends as cancelled.
    if (m_pending)
        finish(std::nullopt);

    // Attempts count from 1 while m_lastAttempt starts at 0, so no attempt looks finished before
    // one has ended.
    Pending pending{.attempt = m_nextAttempt++, .state = makeState(), .redirect = redirect};
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(pending.state)));
    url.setQuery(query);

    const quint64 attempt = pending.attempt;
    // Set before the opener runs, because the callback may arrive inside that call and is refused
    // when nothing is pending.
    m_pending = pending;
    emit pendingChanged();
    if (!m_opener(url)) {
        m_pending.reset();
        emit pendingChanged();
        throw WebSignInError(Localization::localized(QStringLiteral("The browser could not be opened for signing in."),
                                                     QStringLiteral("サインインのためにブラウザを開けませんでした。")));
    }
    qCInfo(lcWebSignIn) << "waiting for the sign-in callback";

    // finish() ran before a waiter was listed, so suspending now would wait for an end already
    // past.
    if (m_lastAttempt == attempt) // the opener delivered at once
        co_return std::optional<QUrl>(m_lastResult);
    // Resumed through this object, never from inside finish(): the one that ends an attempt
    // (a callback, cancel(), a newer attempt) carries on before the waiting caller does.
    struct Suspend {
        Waiter &waiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { waiter.handle = handle; }
        void await_resume() const noexcept {}
    };
    Waiter waiter{.attempt = attempt};
    m_waiters.push_back(&waiter);
    co_await Suspend{waiter};
    // Reads only this coroutine's own frame: the destructor may have done the resuming, so members
    // are off limits here.
    co_return std::move(waiter.result);
}

bool WebAuthenticator::deliverCallback(const QUrl &url)
{
    if (!m_pending) {
        qCWarning(lcWebSignIn) << "callback refused: no sign-in is pending";
        return false;
    }
    const QUrl &expected = m_pending->redirect;
    if (url.scheme().compare(expected.scheme(), Qt::CaseInsensitive) != 0
        || url.host().compare(expected.host(), Qt::CaseInsensitive) != 0 || url.path() != expected.path()
        || !url.userInfo().isEmpty() || url.port() != expected.port()) {
        qCWarning(lcWebSignIn) << "callback refused: not the sign-in callback address";
        return false;
    }
    const QList<URLQueryItem> items = queryItems(url);
    int states = 0;
    for (const URLQueryItem &item : items)
        states += item.name == QLatin1String("state") ? 1 : 0;
    // A repeated state is refused even when one copy matches. A refusal leaves the attempt
    // pending, so the right callback can still complete it.
    if (states != 1 || queryItemValue(QStringLiteral("state"), items) != m_pending->state) {
        qCWarning(lcWebSignIn) << "callback refused: state does not match the pending sign-in";
        return false;
    }
    finish(url);
    return true;
}

void WebAuthenticator::cancel()
{
    if (m_pending)
        finish(std::nullopt);
}

void WebAuthenticator::finish(std::optional<QUrl> result)
{
    // Callers check m_pending first; it must be set here.
    const quint64 attempt = m_pending->attempt;
    m_pending.reset();
    m_lastAttempt = attempt;
    m_lastResult = std::move(result);
    // Each waiter gets its own copy, since a newer attempt may overwrite m_lastResult before the
    // queued resume runs.
    for (Waiter *waiter : m_waiters) {
        if (waiter->attempt == attempt) {
            waiter->ended = true;
            waiter->result = m_lastResult;
        }
    }
    emit pendingChanged();
    QMetaObject::invokeMethod(this, &WebAuthenticator::resumeEnded, Qt::QueuedConnection);
}

void WebAuthenticator::resumeEnded()
{
    std::vector<Waiter *> ended;
    // Ended waiters leave the list before any is resumed: a resumed caller may call authenticate()
    // again and change m_waiters, and its old waiter goes with its frame.
    std::erase_if(m_waiters, [&](Waiter *waiter) {
        if (waiter->ended)
            ended.push_back(waiter);
        return waiter->ended;
    });
    for (Waiter *waiter : ended)
        waiter->handle.resume();
}

/*
 * Turns typed usage events into named backend calls, and delays bursts of repeated actions on the
 * main thread. A client is five std::function fields that over() fills with closures around one
 * shared backend; live() passes it a backend that writes to a logging category. The debouncer is
 * independent of the client: it keeps one single-shot timer and one action per key in m_pending,
 * and an entry leaves that map before its action runs.
 */
#include "Core/Client/AnalyticsClient.h"

#include "Core/Dependencies/Unimplemented.h"
#include "Core/Task/MainThread.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAnalytics, "com.melvaron.core.analytics", QtInfoMsg)

AnalyticsClient AnalyticsClient::over(Backend backend)
{
    // One shared, immutable backend serves all the closures, so copies of the client use the same
    // backend object and keep it alive after over() returns.
    auto b = std::make_shared<const Backend>(std::move(backend));
    return {
        .track = [b](const AnalyticsEvent &event) { b->logEvent(event.name(), event.parameters()); },
        .setUserID = [b](const std::optional<QString> &id) { b->setUserID(id); },
        .setUserProperty = [b](AnalyticsUserProperty property,
                               const std::optional<QString> &value) { b->setUserProperty(rawValue(property), value); },
        .logScreenView =
            [b](AnalyticsScreen screen) {
                b->logEvent(QStringLiteral("screen_view"),
                            QVariantMap{{QStringLiteral("screen_name"), rawValue(screen)}});
            },
        .appInstanceID = [b] { return b->appInstanceID(); },
    };
}

AnalyticsClient AnalyticsClient::live()
{
    // The local backend: events go to the debug log (off unless enabled by a
    // logging rule). The user id is never written out.
    return over({
        .logEvent =
            [](const QString &name, const std::optional<QVariantMap> &parameters) {
                if (parameters)
                    qCDebug(lcAnalytics).noquote() << "event" << name << *parameters;
                else
                    qCDebug(lcAnalytics).noquote() << "event" << name;
            },
        .setUserID =
            [](const std::optional<QString> &id) { qCDebug(lcAnalytics) << "user id" << (id ? "set" : "cleared"); },
        .setUserProperty =
            [](const QString &name, const std::optional<QString> &value) {
                qCDebug(lcAnalytics).noquote()
                    << "user property" << name << value.value_or(QStringLiteral("(cleared)"));
            },
        .appInstanceID = []() -> std::optional<QString> { return std::nullopt; },
    });
}

AnalyticsClient AnalyticsClient::unimplemented()
{
    AnalyticsClient c;
    // The leading :: picks the free template, since inside this method the plain name finds the
    // static member; decltype gives each field a value of its exact signature.
    c.track = ::unimplemented<decltype(c.track)>("AnalyticsClient.track");
    c.setUserID = ::unimplemented<decltype(c.setUserID)>("AnalyticsClient.setUserID");
    c.setUserProperty = ::unimplemented<decltype(c.setUserProperty)>("AnalyticsClient.setUserProperty");
    c.logScreenView = ::unimplemented<decltype(c.logScreenView)>("AnalyticsClient.logScreenView");
    c.appInstanceID = ::unimplemented<decltype(c.appInstanceID)>("AnalyticsClient.appInstanceID");
    return c;
}

AnalyticsDebouncer::AnalyticsDebouncer(std::chrono::milliseconds delay)
    : m_delay(delay)
{
}

AnalyticsDebouncer::~AnalyticsDebouncer()
{
    // The timer slots hold a raw this, so no pending timer may outlive the debouncer.
    cancelAll();
}

void AnalyticsDebouncer::debounce(const QString &key, std::function<void()> action)
{
    MELVARON_ASSERT_MAIN_THREAD();
    Pending &pending = m_pending[key];
    // The timer is made once per pending key. A later call only swaps the action and restarts the
    // countdown: with a 300 ms delay, calls at 0 and 200 ms give one run at about 500 ms.
    if (!pending.timer) {
        pending.timer = std::make_unique<QTimer>();
        pending.timer->setSingleShot(true);
        pending.timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(pending.timer.get(), &QTimer::timeout, [this, key] {
            auto it = m_pending.find(key);
            if (it == m_pending.end())
                return;
            // The action is moved out and the entry erased before it runs, so the action may
            // debounce the same key again or cancel everything without disturbing an iterator
            // still in use.
            std::function<void()> run = std::move(it->second.action);
            // The timer is the sender: drop it after this slot returns.
            it->second.timer.release()->deleteLater();
            m_pending.erase(it);
            if (run)
                run();
        });
    }
    pending.action = std::move(action);
    pending.timer->start(m_delay);
}

void AnalyticsDebouncer::cancelAll()
{
    MELVARON_ASSERT_MAIN_THREAD();
    for (auto &[key, pending] : m_pending)
        pending.timer->stop();
    m_pending.clear();
}

bool AnalyticsDebouncer::hasPending(const QString &key) const
{
    return m_pending.contains(key);
}

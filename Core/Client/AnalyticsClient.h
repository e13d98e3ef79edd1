#pragma once

// The usage-analytics client: five synchronous operations that may be called
// from any thread and never fail.

#include "Core/Client/AnalyticsEvent.h"
#include "Core/Dependencies/Dependencies.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

struct AnalyticsClient {
    std::function<void(const AnalyticsEvent &)> track;
    std::function<void(const std::optional<QString> &)> setUserID;
    std::function<void(AnalyticsUserProperty, const std::optional<QString> &)> setUserProperty;
    std::function<void(AnalyticsScreen)> logScreenView;
    std::function<std::optional<QString>()> appInstanceID;

    // What reaches an analytics backend: events by name with optional parameters
    // (none: no parameter map at all), the user id and text user properties.
    struct Backend {
        std::function<void(const QString &name, const std::optional<QVariantMap> &parameters)> logEvent;
        std::function<void(const std::optional<QString> &)> setUserID;
        std::function<void(const QString &name, const std::optional<QString> &value)> setUserProperty;
        std::function<std::optional<QString>()> appInstanceID;
    };
    // The client over a backend: events by AnalyticsEvent::name()/parameters(),
    // screen views as "screen_view" with the one parameter "screen_name".
    static AnalyticsClient over(Backend backend);

    // The local backend (the debug log) until the application registers its own.
    static AnalyticsClient live();
    static AnalyticsClient unimplemented();
};

template <> struct DependencyKey<AnalyticsClient> : ClientDependencyKey<AnalyticsClient> {
};

// Runs the latest action of each key once `delay` has passed without a newer
// one for that key. Lives on the main thread, where the actions run.
class AnalyticsDebouncer {
public:
    explicit AnalyticsDebouncer(std::chrono::milliseconds delay);
    AnalyticsDebouncer(const AnalyticsDebouncer &) = delete;
    AnalyticsDebouncer &operator=(const AnalyticsDebouncer &) = delete;
    ~AnalyticsDebouncer(); // pending actions never run

    void debounce(const QString &key, std::function<void()> action);
    void cancelAll();
    bool hasPending(const QString &key) const;

private:
    struct Pending {
        std::unique_ptr<QTimer> timer;
        std::function<void()> action;
    };
    std::chrono::milliseconds m_delay;
    std::map<QString, Pending> m_pending;
};

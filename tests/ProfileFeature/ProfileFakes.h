/*
 * Tests queue answers and failures on a ScriptedOperation, and its operation() turns that script
 * into a callable that fits a V3APIClient slot. The script, the last step and the call count sit
 * behind shared pointers, so a step queued after the client is built still reaches it, and calls()
 * sees every call made through it. RecordedAnalytics shares its lists with its client in the same
 * way.
 */
#pragma once
// Scripted answers of one service operation, and an analytics client that
// writes down what it is given, for the profile model's tests.

#include "Core/Client/AnalyticsClient.h"
#include "Core/Task/Cancellation.h"
#include "V3APIClient/V3APICancellation.h"
#include "V3APIClient/V3APIClient.h"

#include <QList>

#include <chrono>
#include <memory>
#include <optional>

// Each call takes the next step (with none left, the last one taken again),
// waits its delay, then answers or fails. Calls are counted.
template <typename T> class ScriptedOperation {
public:
    struct Step {
        int delayMs = 0;
        std::optional<T> value;
        std::exception_ptr error;
    };

    ScriptedOperation &answer(T value, int delayMs = 0)
    {
        m_steps->append({delayMs, std::move(value), {}});
        return *this;
    }
    template <typename E> ScriptedOperation &fail(E error, int delayMs = 0)
    {
        m_steps->append({delayMs, std::nullopt, std::make_exception_ptr(std::move(error))});
        return *this;
    }
    int calls() const { return *m_calls; }

    template <typename... Args> std::function<QCoro::Task<T>(Args...)> operation() const
    {
        // Captures the shared pointers rather than this, so the callable may outlive the
        // ScriptedOperation. The cancellation token is read here, in the caller's context, before
        // the coroutine starts.
        return [steps = m_steps, last = m_last, calls = m_calls](Args...) {
            return run(steps, last, calls, V3APICancellation::current());
        };
    }

private:
    // Static with by-value parameters: the coroutine frame owns its state even if the callable is
    // destroyed during the delay.
    static QCoro::Task<T> run(std::shared_ptr<QList<Step>> steps, std::shared_ptr<Step> last,
                              std::shared_ptr<int> calls, CancellationToken token)
    {
        ++*calls;
        // With A and B queued, three calls get A, B and B.
        if (!steps->isEmpty())
            *last = steps->takeFirst();
        // Copied because an overlapping call may replace the shared last step during the sleep: a
        // slow A still answers A after a quick B.
        const Step step = *last;
        co_await cancellableSleep(std::chrono::milliseconds(step.delayMs), token);
        if (step.error)
            std::rethrow_exception(step.error);
        co_return T(*step.value);
    }

    std::shared_ptr<QList<Step>> m_steps = std::make_shared<QList<Step>>();
    // Holds neither value nor error at first, so a step must be queued before the first call.
    std::shared_ptr<Step> m_last = std::make_shared<Step>();
    std::shared_ptr<int> m_calls = std::make_shared<int>(0);
};

// A client whose three account operations answer from their scripts; every other
// operation is unimplemented.
inline V3APIClient accountClient(const ScriptedOperation<V3UserResponse> &user,
                                 const ScriptedOperation<V3VorlDownloadUsageResponse> &usage,
                                 const ScriptedOperation<V3ProjectListResponse> &list)
{
    V3APIClient api = V3APIClient::unimplemented();
    api.getUserStatus = user.operation();
    api.getVorlDownloadUsage = usage.operation();
    // The argument types are spelled out because they cannot be deduced from the assignment.
    api.listProjects = list.operation<std::optional<qint64>, std::optional<qint64>, std::optional<ProjectSortField>,
                                      std::optional<ProjectSortOrder>, std::optional<QDateTime>>();
    return api;
}

struct RecordedAnalytics {
    std::shared_ptr<QList<AnalyticsEvent>> events = std::make_shared<QList<AnalyticsEvent>>();
    std::shared_ptr<QList<std::pair<AnalyticsUserProperty, std::optional<QString>>>> properties =
        std::make_shared<QList<std::pair<AnalyticsUserProperty, std::optional<QString>>>>();

    AnalyticsClient client() const
    {
        AnalyticsClient c = AnalyticsClient::unimplemented();
        c.track = [events = events](const AnalyticsEvent &event) { events->append(event); };
        c.setUserProperty = [properties = properties](AnalyticsUserProperty property,
                                                      const std::optional<QString> &value) {
            properties->append({property, value});
        };
        // Screen views are accepted but not recorded.
        c.logScreenView = [](AnalyticsScreen) {};
        return c;
    }
};

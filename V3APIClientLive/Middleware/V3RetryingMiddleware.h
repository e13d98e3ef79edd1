#pragma once

// Sends a request again when the service answers with a server error or the
// transport fails in a way that may pass: at most `count` sends in all, with a
// pause before each further one. The pause is a cancellable wait, so cancelling
// the call ends it at once.
//
// Only what is safe to repeat is repeated: GET, HEAD, OPTIONS, PUT and DELETE,
// and POST or PATCH requests that carry an "Idempotency-Key". Any other request
// (a token exchange, a project creation, a sign-out, a download without a key)
// is sent again only when the transport failed before it could reach the
// service (cannot connect, host not found, DNS failure), since then the service
// cannot have acted on it.

#include "V3APIClientLive/Contract/Runtime/Errors.h"
#include "V3APIClientLive/Contract/Runtime/Middleware.h"

#include <QLoggingCategory>

#include <chrono>
#include <set>
#include <variant>

class V3RetryingMiddleware : public OpenAPIRuntime::ClientMiddleware {
public:
    using URLErrorCode = OpenAPIRuntime::URLErrorCode;

    // What makes an outcome worth another attempt.
    struct RetryableSignal {
        struct Code {
            int value = 0;
            bool operator==(const Code &) const = default;
        };
        struct Range { // lower bound included, upper bound excluded
            int lower = 0;
            int upper = 0;
            bool operator==(const Range &) const = default;
        };
        struct ErrorThrown {
            std::set<URLErrorCode> codes;
            bool operator==(const ErrorThrown &) const = default;
        };
        std::variant<Code, Range, ErrorThrown> value;

        static RetryableSignal code(int status) { return {Code{status}}; }
        static RetryableSignal range(int lower, int upper) { return {Range{lower, upper}}; }
        static RetryableSignal errorThrown(std::set<URLErrorCode> codes) { return {ErrorThrown{std::move(codes)}}; }
        bool operator==(const RetryableSignal &) const = default;
    };

    struct RetryingPolicy {
        int count = 1; // sends in all, the first included; at least 1
        static RetryingPolicy upToAttempts(int count) { return {count}; }
        bool operator==(const RetryingPolicy &) const = default;
    };

    struct DelayPolicy {
        std::chrono::milliseconds duration{0}; // zero: go on at once
        static DelayPolicy constant(std::chrono::milliseconds d) { return {d}; }
        static DelayPolicy none() { return {}; }
        bool operator==(const DelayPolicy &) const = default;
    };

    V3RetryingMiddleware(const QLoggingCategory &logger, QList<RetryableSignal> retrySignals, RetryingPolicy policy,
                         DelayPolicy delay);

    // The eighteen transient transport failures.
    static const std::set<URLErrorCode> &retryableURLErrorCodes();
    // The failures that happen before a request reaches the service.
    static const std::set<URLErrorCode> &notSentURLErrorCodes();
    // The live settings: 500 to 599 and the transient failures, 3 sends, 1 s apart.
    static std::shared_ptr<V3RetryingMiddleware>
    live(const QLoggingCategory &logger, DelayPolicy delay = DelayPolicy::constant(std::chrono::seconds(1)));

    // GET, HEAD, OPTIONS, PUT, DELETE, and POST or PATCH with an idempotency key.
    static bool isSafeToRepeat(const OpenAPIRuntime::HTTPRequest &request);

    QCoro::Task<OpenAPIRuntime::HTTPResult> intercept(OpenAPIRuntime::HTTPRequest request,
                                                      std::optional<OpenAPIRuntime::HTTPBody> body, QUrl baseURL,
                                                      QString operationID, OpenAPIRuntime::Next next,
                                                      CancellationToken cancellation) override;

private:
    bool isRetryableStatus(int status) const;
    bool isRetryableError(URLErrorCode code) const;

    const QLoggingCategory &m_logger;
    const QList<RetryableSignal> m_signals;
    const RetryingPolicy m_policy;
    const DelayPolicy m_delay;
};

/*
 * Repeats a request while its outcome matches one of the configured signals and attempts remain.
 * intercept loops over sends: a response is tested by isRetryableStatus, a thrown ClientError by
 * isRetryableError, and both tests are tightened when isSafeToRepeat says no. The last outcome
 * reaches the caller as it came, as a result or as the original exception.
 */
#include "V3APIClientLive/Middleware/V3RetryingMiddleware.h"

#include "V3APIClientLive/Contract/Runtime/HTTPTransport.h"

using namespace OpenAPIRuntime;

// A count of 0 or less becomes 1, so intercept sends at least once.
V3RetryingMiddleware::V3RetryingMiddleware(const QLoggingCategory &logger, QList<RetryableSignal> retrySignals,
                                           RetryingPolicy policy, DelayPolicy delay)
    : m_logger(logger)
    , m_signals(std::move(retrySignals))
    , m_policy{std::max(policy.count, 1)}
    , m_delay(delay)
{
}

const std::set<URLErrorCode> &V3RetryingMiddleware::retryableURLErrorCodes()
{
    static const std::set<URLErrorCode> codes{
        URLErrorCode::backgroundSessionInUseByAnotherProcess,
        URLErrorCode::backgroundSessionWasDisconnected,
        URLErrorCode::badServerResponse,
        URLErrorCode::callIsActive,
        URLErrorCode::cannotConnectToHost,
        URLErrorCode::cannotFindHost,
        URLErrorCode::cannotLoadFromNetwork,
        URLErrorCode::dataNotAllowed,
        URLErrorCode::dnsLookupFailed,
        URLErrorCode::downloadDecodingFailedMidStream,
        URLErrorCode::downloadDecodingFailedToComplete,
        URLErrorCode::internationalRoamingOff,
        URLErrorCode::networkConnectionLost,
        URLErrorCode::notConnectedToInternet,
        URLErrorCode::secureConnectionFailed,
        URLErrorCode::serverCertificateHasBadDate,
        URLErrorCode::serverCertificateNotYetValid,
        URLErrorCode::timedOut,
    };
    return codes;
}

// These codes also stand in retryableURLErrorCodes, and must: intercept asks for a match with the
// signals first. timedOut is absent because a request that timed out may already have been acted
// on.
const std::set<URLErrorCode> &V3RetryingMiddleware::notSentURLErrorCodes()
{
    static const std::set<URLErrorCode> codes{URLErrorCode::cannotConnectToHost, URLErrorCode::cannotFindHost,
                                              URLErrorCode::dnsLookupFailed};
    return codes;
}

std::shared_ptr<V3RetryingMiddleware> V3RetryingMiddleware::live(const QLoggingCategory &logger, DelayPolicy delay)
{
    // The upper bound is excluded, so 599 matches and 600 does not. A GET that keeps getting 503
    // is sent three times, with two pauses between.
    return std::make_shared<V3RetryingMiddleware>(
        logger,
        QList<RetryableSignal>{RetryableSignal::range(500, 600),
                               RetryableSignal::errorThrown(retryableURLErrorCodes())},
        RetryingPolicy::upToAttempts(3), delay);
}

bool V3RetryingMiddleware::isSafeToRepeat(const HTTPRequest &request)
{
    // The transport's rule: what it lets Qt send again is what may be retried here.
    return HTTPTransport::isSafeToRepeat(request);
}

// Signals of another kind give a null pointer from get_if and are passed over; one match is
// enough.
bool V3RetryingMiddleware::isRetryableStatus(int status) const
{
    for (const RetryableSignal &signal : m_signals) {
        if (const auto *code = std::get_if<RetryableSignal::Code>(&signal.value); code && code->value == status)
            return true;
        if (const auto *range = std::get_if<RetryableSignal::Range>(&signal.value);
            range && status >= range->lower && status < range->upper)
            return true;
    }
    return false;
}

bool V3RetryingMiddleware::isRetryableError(URLErrorCode code) const
{
    for (const RetryableSignal &signal : m_signals) {
        if (const auto *thrown = std::get_if<RetryableSignal::ErrorThrown>(&signal.value);
            thrown && thrown->codes.count(code))
            return true;
    }
    return false;
}

QCoro::Task<HTTPResult> V3RetryingMiddleware::intercept(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL,
                                                        QString, Next next, CancellationToken cancellation)
{
    // Worked out once, since the request stays the same for all attempts.
    const bool safe = isSafeToRepeat(request);
    const int count = m_policy.count;
    // Bodies are immutable bytes: every attempt sends the same request and body.
    for (int attempt = 1;; ++attempt) {
        std::optional<HTTPResult> result;
        std::optional<URLErrorCode> failure;
        QString failureText;
        try {
            // Passed as copies, not moved, because a further attempt needs them again.
            result = co_await next(request, body, baseURL);
        } catch (const ClientError &error) {
            failure = error.transportErrorCode();
            // The empty case is tested first, as the later tests read the code. A POST without a
            // key that fails with timedOut is rethrown here, but one with dnsLookupFailed goes on.
            if (!failure || attempt >= count || !isRetryableError(*failure)
                || (!safe && !notSentURLErrorCodes().count(*failure)))
                throw;
            // co_await is not allowed inside a handler, so only the text is kept and the pause
            // comes after the block.
            failureText = error.localizedDescription();
        }

        if (result) {
            const int status = result->response.status;
            // A response shows that the request arrived, so an unsafe one is not repeated whatever
            // the status. On the last attempt a 503 is returned, not thrown.
            if (!safe || attempt >= count || !isRetryableStatus(status))
                co_return std::move(*result);
            // The number is that of the attempt just ended: with three sends the log shows 1/3 and
            // 2/3.
            qCDebug(m_logger).noquote()
                << QStringLiteral("Retrying Attempt %1/%2 with code: %3").arg(attempt).arg(count).arg(status);
        } else {
            qCDebug(m_logger).noquote()
                << QStringLiteral("Retrying Attempt %1/%2 with error: %3").arg(attempt).arg(count).arg(failureText);
        }

        // Without a pause, cancellation still has to be checked, or a cancelled call would be sent
        // again.
        if (m_delay.duration.count() > 0)
            co_await cancellableSleep(m_delay.duration, cancellation);
        else
            cancellation.throwIfCancelled();
    }
}

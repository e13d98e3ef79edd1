/*
 * Awaits the rest of the chain and turns its outcome into domain errors: transport failures first,
 * then selected status codes. Results with any other status pass through unchanged, so this step
 * does not treat a 500 as an error.
 */
#include "V3APIClientLive/Middleware/V3APIErrorHandlingMiddleware.h"

#include "Core/Notification/NotificationCenter.h"
#include "V3APIClient/V3APIError.h"
#include "V3APIClientLive/Contract/Runtime/Errors.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace OpenAPIRuntime;

namespace {
// The sign-in service answers a refused token request with an OAuth error body
// ({"error", "error_description"?}); the refusal keeps both for the screen.
V3APIError badRequest(const QString &operationID, const std::optional<HTTPBody> &body)
{
    // A body is parsed only for the token operation, and only if it arrived within its limit,
    // since a cut-off body would not be complete JSON.
    if (operationID != QLatin1String("post/oauth/token") || !body || body->exceededLimit())
        return V3APIError(V3APIError::Case::invalidRequest);
    // Text that is not a JSON object yields an empty object, so the check on "error" below also
    // covers malformed bodies.
    const QJsonObject object = QJsonDocument::fromJson(body->bytes()).object();
    const QJsonValue error = object.value(QLatin1String("error"));
    if (!error.isString() || error.toString().isEmpty())
        return V3APIError(V3APIError::Case::invalidRequest);
    const QJsonValue description = object.value(QLatin1String("error_description"));
    // A description of another type is dropped without losing the error code.
    return V3APIError::oauthRefused(error.toString(),
                                    description.isString() ? std::optional(description.toString()) : std::nullopt);
}
} // namespace

QCoro::Task<HTTPResult> V3APIErrorHandlingMiddleware::intercept(HTTPRequest request, std::optional<HTTPBody> body,
                                                                QUrl baseURL, QString operationID, Next next,
                                                                CancellationToken cancellation)
{
    std::optional<HTTPResult> result;
    std::optional<URLErrorCode> transportFailure;
    try {
        result = co_await next(std::move(request), std::move(body), std::move(baseURL));
    } catch (const ClientError &error) {
        // Only a ClientError with a transport code is translated; one without it is rethrown
        // whole, and other exception types are not caught here.
        transportFailure = error.transportErrorCode();
        if (!transportFailure)
            throw;
    }
    if (transportFailure) {
        // The token is checked as well as the code, so a transport failure during a cancelled call
        // counts as cancellation, not as a network error.
        if (*transportFailure == URLErrorCode::cancelled || cancellation.isCancelled())
            throw CancelledError();
        throw V3APIError(V3APIError::Case::networkError);
    }

    // The result is set here, because each path without one has already thrown.
    switch (result->response.status) {
    case 400: throw badRequest(operationID, result->body);
    case 401:
        // Whoever made the request shows its own failure; the shell offers to sign in again.
        NotificationCenter::defaultCenter().post(Notifications::sessionExpired);
        throw V3APIError(V3APIError::Case::unauthorized);
    case 426: throw V3APIError(V3APIError::Case::needUpdateVersion);
    default: co_return std::move(*result);
    }
}

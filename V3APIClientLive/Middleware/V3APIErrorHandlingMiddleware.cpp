#include "V3APIClientLive/Middleware/V3APIErrorHandlingMiddleware.h"

#include "V3APIClient/V3APIError.h"
#include "V3APIClientLive/Contract/Runtime/Errors.h"

using namespace OpenAPIRuntime;

QCoro::Task<HTTPResult> V3APIErrorHandlingMiddleware::intercept(HTTPRequest request, std::optional<HTTPBody> body,
                                                                QUrl baseURL, QString, Next next,
                                                                CancellationToken cancellation)
{
    std::optional<HTTPResult> result;
    std::optional<URLErrorCode> transportFailure;
    try {
        result = co_await next(std::move(request), std::move(body), std::move(baseURL));
    } catch (const ClientError &error) {
        transportFailure = error.transportErrorCode();
        if (!transportFailure)
            throw;
    }
    if (transportFailure) {
        if (*transportFailure == URLErrorCode::cancelled || cancellation.isCancelled())
            throw CancelledError();
        throw V3APIError(V3APIError::Case::networkError);
    }

    switch (result->response.status) {
    case 400: throw V3APIError(V3APIError::Case::invalidRequest);
    case 401: throw V3APIError(V3APIError::Case::unauthorized);
    case 426: throw V3APIError(V3APIError::Case::needUpdateVersion);
    default: co_return std::move(*result);
    }
}

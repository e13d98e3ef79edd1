/*
 * Lets a request take one of two ways: the token operation goes straight to the next step, while
 * any other waits for the stored token and continues with an Authorization header.
 */
#include "V3APIClientLive/Middleware/AuthorizationMiddleware.h"

#include "Core/Client/KeyChainClient.h"
#include "V3APIClient/V3APIError.h"

using namespace OpenAPIRuntime;

QCoro::Task<HTTPResult> AuthorizationMiddleware::intercept(HTTPRequest request, std::optional<HTTPBody> body,
                                                           QUrl baseURL, QString operationID, Next next,
                                                           CancellationToken cancellation)
{
    // This operation obtains the token, so requiring one here would make signing in impossible.
    if (operationID == QLatin1String(tokenOperationID))
        co_return co_await next(std::move(request), std::move(body), std::move(baseURL));

    const KeyChainClient keyChain = Dependencies::current().get<KeyChainClient>();
    const std::optional<V3TokenResponse> token = co_await keyChain.loadToken();
    // Checked before the token is judged, so a call cancelled during the load reports cancellation
    // and not a missing sign-in.
    cancellation.throwIfCancelled();
    // A half-filled record counts as none. Type "Bearer" and token "abc" give "Bearer abc".
    if (!token || !token->accessToken || !token->tokenType)
        throw V3APIError(V3APIError::Case::unauthorized);

    // Taken as stored: no change of case, no trimming.
    request.headerFields.set(QStringLiteral("Authorization"),
                             *token->tokenType + QLatin1Char(' ') + *token->accessToken);
    co_return co_await next(std::move(request), std::move(body), std::move(baseURL));
}

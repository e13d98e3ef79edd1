#pragma once

// Attaches the signed-in user's access token to every request but the token
// exchange. The token is read from the keychain client on each request, so
// signing in or out takes effect from the next request on. Without a usable
// token record the request fails with V3APIError::unauthorized and nothing is sent.

#include "V3APIClientLive/Contract/Runtime/Middleware.h"

class AuthorizationMiddleware : public OpenAPIRuntime::ClientMiddleware {
public:
    static constexpr const char *tokenOperationID = "post/oauth/token";

    QCoro::Task<OpenAPIRuntime::HTTPResult> intercept(OpenAPIRuntime::HTTPRequest request,
                                                      std::optional<OpenAPIRuntime::HTTPBody> body, QUrl baseURL,
                                                      QString operationID, OpenAPIRuntime::Next next,
                                                      CancellationToken cancellation) override;
};

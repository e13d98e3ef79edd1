#pragma once

// Turns the statuses that mean the same for every operation into V3APIError
// values: 400 invalidRequest (carrying the OAuth refusal of a token request),
// 401 unauthorized, 426 needUpdateVersion. A transport failure (after the
// retries) becomes networkError, except an aborted request, which stays a
// cancellation: the caller asked for it, and it is not the network's fault.
// Every other status goes on to the operation.

#include "V3APIClientLive/Contract/Runtime/Middleware.h"

class V3APIErrorHandlingMiddleware : public OpenAPIRuntime::ClientMiddleware {
public:
    QCoro::Task<OpenAPIRuntime::HTTPResult> intercept(OpenAPIRuntime::HTTPRequest request,
                                                      std::optional<OpenAPIRuntime::HTTPBody> body, QUrl baseURL,
                                                      QString operationID, OpenAPIRuntime::Next next,
                                                      CancellationToken cancellation) override;
};

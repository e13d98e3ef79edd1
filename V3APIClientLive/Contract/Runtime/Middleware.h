#pragma once

// The middleware and transport interfaces of the contract runtime.
//
// A middleware sees the request, its body, the server URL and the operation id,
// and a continuation `next` that runs the rest of the chain (the following
// middlewares, then the transport). It may call `next` any number of times: bodies
// are immutable and can be sent again. The first middleware of a client's list is
// the outermost. The call's cancellation token is handed along so that a
// middleware that waits (between retries, say) can stop early; the transport uses
// it to abort the pending reply.

#include "Core/Task/Cancellation.h"
#include "V3APIClientLive/Contract/Runtime/HTTPTypes.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace OpenAPIRuntime {

using Next = std::function<QCoro::Task<HTTPResult>(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL)>;

class ClientMiddleware {
public:
    virtual ~ClientMiddleware() = default;

    virtual QCoro::Task<HTTPResult> intercept(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL,
                                              QString operationID, Next next, CancellationToken cancellation) = 0;

    // The name given in "Middleware of type '…' threw an error."; by default the
    // class name without its namespaces.
    virtual QString typeName() const;
};

class ClientTransport {
public:
    virtual ~ClientTransport() = default;

    // Sends one request to baseURL followed by request.path. Every HTTP status is
    // a response; only transport failures throw (TransportError), and a fired
    // cancellation token ends the call with CancelledError.
    virtual QCoro::Task<HTTPResult> send(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL,
                                         QString operationID, CancellationToken cancellation) = 0;
};

} // namespace OpenAPIRuntime

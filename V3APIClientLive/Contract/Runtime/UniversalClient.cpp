/*
 * Runs a call through the middleware list and then the transport, and turns failures into a
 * ClientError that carries the call's context. runChain() handles one index at a time: a
 * middleware gets a `next` that starts runChain() at the following index, and the index past the
 * last middleware reaches the transport. The state is shared and const, so a running chain keeps
 * it alive. CancelledError passes every level unchanged, while a ClientError from further in only
 * has its gaps filled.
 */
#include "V3APIClientLive/Contract/Runtime/UniversalClient.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace OpenAPIRuntime {

QString ClientMiddleware::typeName() const
{
    // typeid on a polymorphic object gives the derived class, so a middleware that does not
    // override this still gets its own name.
    const char *mangled = typeid(*this).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free below; on failure it returns
    // null, the mangled name is used and freeing null does nothing.
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
    return colon >= 0 ? name.mid(colon + 2) : name;
}

UniversalClient::UniversalClient(QUrl serverURL, std::shared_ptr<ClientTransport> transport,
                                 QList<std::shared_ptr<ClientMiddleware>> middlewares, InputPrinting printing)
    : m_state(std::make_shared<const State>(
        State{std::move(serverURL), std::move(transport), std::move(middlewares), printing}))
{
}

ClientError UniversalClient::makeError(const CallContext &context, const QString &cause, std::exception_ptr underlying,
                                       const std::optional<HTTPRequest> &request,
                                       const std::optional<HTTPBody> &requestBody, const std::optional<QUrl> &baseURL,
                                       const std::optional<HTTPResponse> &response,
                                       const std::optional<HTTPBody> &responseBody)
{
    ClientError error;
    error.causeDescription = cause;
    error.underlyingError = std::move(underlying);
    fillMissing(error, context, request, requestBody, baseURL, response, responseBody);
    return error;
}

// Writes only what is still unset, so the level nearest the failure wins: if a middleware changed
// the path before calling `next`, the error keeps the changed request when outer levels pass it
// on. An empty string counts as unset.
void UniversalClient::fillMissing(ClientError &error, const CallContext &context,
                                  const std::optional<HTTPRequest> &request, const std::optional<HTTPBody> &requestBody,
                                  const std::optional<QUrl> &baseURL, const std::optional<HTTPResponse> &response,
                                  const std::optional<HTTPBody> &responseBody)
{
    if (error.operationID.isEmpty())
        error.operationID = context.operationID;
    if (error.operationInput.isEmpty())
        error.operationInput = context.describeInput();
    if (!error.request)
        error.request = request;
    if (!error.requestBody)
        error.requestBody = requestBody;
    if (!error.baseURL)
        error.baseURL = baseURL;
    if (!error.response)
        error.response = response;
    if (!error.responseBody)
        error.responseBody = responseBody;
}

QString UniversalClient::causeOf(const std::exception_ptr &error)
{
    // An exception_ptr shows its type only when rethrown. It must not be null here.
    try {
        std::rethrow_exception(error);
    } catch (const RuntimeError &e) {
        return e.text();
    } catch (...) {
    }
    return QStringLiteral("Unknown");
}

QCoro::Task<HTTPResult> UniversalClient::runChain(std::shared_ptr<const State> state, qsizetype index,
                                                  HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL,
                                                  CallContext context, CancellationToken cancellation)
{
    // With two middlewares, indexes 0 and 1 run them and index 2 sends; an empty list sends at
    // once.
    if (index == state->middlewares.size()) {
        try {
            // The request and body are copied, not moved, because the handler below still puts
            // them into the error.
            co_return co_await state->transport->send(request, body, baseURL, context.operationID, cancellation);
        } catch (const CancelledError &) {
            // Must come before the catch-all, which would wrap a cancellation as a transport
            // failure.
            throw;
        } catch (...) {
            throw makeError(context, QStringLiteral("Transport threw an error."), std::current_exception(), request,
                            body, baseURL, {}, {});
        }
    }

    const std::shared_ptr<ClientMiddleware> middleware = state->middlewares.at(index);
    // Not a coroutine itself: it hands its copies to runChain, whose frame keeps them.
    Next next = [state, index, context, cancellation](HTTPRequest r, std::optional<HTTPBody> b, QUrl u) {
        // Each call of `next` starts a fresh run of the remaining chain, so a repeat passes the
        // later middlewares again.
        return runChain(state, index + 1, std::move(r), std::move(b), std::move(u), context, cancellation);
    };
    try {
        co_return co_await middleware->intercept(request, body, baseURL, context.operationID, std::move(next),
                                                 cancellation);
    } catch (const CancelledError &) {
        throw;
    } catch (ClientError &error) {
        // Caught by reference, so the bare throw passes on the same object with the added fields.
        fillMissing(error, context, request, body, baseURL, {}, {});
        throw;
    } catch (...) {
        throw makeError(context, QStringLiteral("Middleware of type '%1' threw an error.").arg(middleware->typeName()),
                        std::current_exception(), request, body, baseURL, {}, {});
    }
}

} // namespace OpenAPIRuntime

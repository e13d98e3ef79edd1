/*
 * Each call goes through three guarded stages in order: building the request, awaiting the chain,
 * and reading the response. Each stage has its own catch clauses, so an error carries only the
 * request and response known at that point, while a CancelledError leaves every stage unwrapped.
 * send() itself only forwards to the static coroutine run() with a shared pointer to the constant
 * state, so a suspended call does not depend on the client object staying alive.
 */
#pragma once

// The client core: runs one operation call through the request builder, the
// middlewares and the transport, and the response reader, and wraps every
// failure into a ClientError.

#include "Core/Task/Cancellation.h"
#include "V3APIClientLive/Contract/Runtime/Coding.h"
#include "V3APIClientLive/Contract/Runtime/Errors.h"
#include "V3APIClientLive/Contract/Runtime/Middleware.h"

#include <QCoroTask>
#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

namespace OpenAPIRuntime {

struct SerializedRequest {
    HTTPRequest request;
    std::optional<HTTPBody> body;
};

class UniversalClient {
public:
    // How an input appears in error descriptions. The token exchange carries an
    // authorisation code and a PKCE verifier, which never go into a description.
    enum class InputPrinting { full, redacted };

    // `printing` applies to every operation; redacted there overrides an operation's own full.
    UniversalClient(QUrl serverURL, std::shared_ptr<ClientTransport> transport,
                    QList<std::shared_ptr<ClientMiddleware>> middlewares, InputPrinting printing = InputPrinting::full);

    const QUrl &serverURL() const { return m_state->serverURL; }

    template <typename Input, typename Output>
    QCoro::Task<Output> send(Input input, QString operationID,
                             std::function<SerializedRequest(const Input &)> serializer,
                             std::function<Output(const HTTPResponse &, const std::optional<HTTPBody> &)> deserializer,
                             CancellationToken cancellation, InputPrinting printing = InputPrinting::full) const
    {
        return run<Input, Output>(m_state, std::move(input), std::move(operationID), std::move(serializer),
                                  std::move(deserializer), std::move(cancellation), printing);
    }

    // Shared as const by the client and its calls in flight; nothing may change it after
    // construction, because no lock guards it.
    struct State {
        QUrl serverURL;
        std::shared_ptr<ClientTransport> transport;
        QList<std::shared_ptr<ClientMiddleware>> middlewares;
        InputPrinting printing;
    };

private:
    // Travels by value with the call, so that an error raised at any depth can name the operation
    // and describe its input.
    struct CallContext {
        QString operationID;
        // Printed only when an error needs it: a large body is not encoded twice.
        std::function<QString()> describeInput;
    };

    static ClientError makeError(const CallContext &context, const QString &cause, std::exception_ptr underlying,
                                 const std::optional<HTTPRequest> &request, const std::optional<HTTPBody> &requestBody,
                                 const std::optional<QUrl> &baseURL, const std::optional<HTTPResponse> &response,
                                 const std::optional<HTTPBody> &responseBody);
    // Serves errors that are already a ClientError: run() passes what it knows, and the error is
    // completed in place instead of being wrapped a second time.
    static void fillMissing(ClientError &error, const CallContext &context, const std::optional<HTTPRequest> &request,
                            const std::optional<HTTPBody> &requestBody, const std::optional<QUrl> &baseURL,
                            const std::optional<HTTPResponse> &response, const std::optional<HTTPBody> &responseBody);
    static QString causeOf(const std::exception_ptr &error);

    // run() enters at index 0. The parameters are values, not references, because a coroutine may
    // resume after its caller's arguments are gone.
    static QCoro::Task<HTTPResult> runChain(std::shared_ptr<const State> state, qsizetype index, HTTPRequest request,
                                            std::optional<HTTPBody> body, QUrl baseURL, CallContext context,
                                            CancellationToken cancellation);

    template <typename Input, typename Output> static QCoro::Task<Output>
    run(std::shared_ptr<const State> state, Input input, QString operationID,
        std::function<SerializedRequest(const Input &)> serializer,
        std::function<Output(const HTTPResponse &, const std::optional<HTTPBody> &)> deserializer,
        CancellationToken cancellation, InputPrinting printing)
    {
        // Shared ownership lets describeInput keep the input readable even in a copy of the
        // context that outlives this frame.
        const auto sharedInput = std::make_shared<const Input>(std::move(input));
        // Redaction wins from either side: a full client with a redacted operation, or the
        // reverse, still gives redacted.
        const bool redacted = printing == InputPrinting::redacted || state->printing == InputPrinting::redacted;
        const CallContext context{operationID, [sharedInput, redacted] {
                                      return redacted ? QStringLiteral("<redacted>") : describeValue(*sharedInput);
                                  }};
        // Declared outside the try block because the later stages put the request and body into
        // their errors.
        std::optional<SerializedRequest> serialized;
        try {
            // A call cancelled before it starts never reaches the serializer.
            cancellation.throwIfCancelled();
            serialized = serializer(*sharedInput);
        } catch (const CancelledError &) {
            // This clause must stand before the catch-all, which would otherwise turn a
            // cancellation into a ClientError.
            throw;
        } catch (...) {
            // No request exists yet, so the error holds only the context, the cause and the server
            // URL.
            throw makeError(context, QStringLiteral("Unknown"), std::current_exception(), {}, {}, state->serverURL, {},
                            {});
        }

        std::optional<HTTPResult> result;
        try {
            // The request and body are passed as copies, not moved, since the handlers below and
            // the last stage still need them.
            result = co_await runChain(state, 0, serialized->request, serialized->body, state->serverURL, context,
                                       cancellation);
        } catch (const CancelledError &) {
            throw;
        } catch (ClientError &error) {
            // Caught by non-const reference, so the plain throw that follows carries the filled-in
            // fields onward in the same exception object.
            fillMissing(error, context, serialized->request, serialized->body, state->serverURL, {}, {});
            throw;
        } catch (...) {
            throw makeError(context, QStringLiteral("Unknown"), std::current_exception(), serialized->request,
                            serialized->body, state->serverURL, {}, {});
        }

        try {
            // A cancellation that arrived while the response was under way discards the result
            // before it is deserialised.
            cancellation.throwIfCancelled();
            co_return deserializer(result->response, result->body);
        } catch (const CancelledError &) {
            throw;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // Here the cause comes from the caught exception itself, and both response parts are
            // attached, as they are known by now.
            throw makeError(context, causeOf(error), error, serialized->request, serialized->body, state->serverURL,
                            result->response, result->body);
        }
    }

    std::shared_ptr<const State> m_state;
};

} // namespace OpenAPIRuntime

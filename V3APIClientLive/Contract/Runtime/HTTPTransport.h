#pragma once

// The HTTP transport over QNetworkAccessManager.
//
// Every HTTP status comes back as a response (4xx and 5xx included, and a 3xx
// that is not followed); only failures to get a response throw, as a
// TransportError with a URL-error-like code. Redirects are followed within the
// same origin only, so an "Authorization" header never leaves the service's host.
// Bodies beyond the size limit are not held: the response comes back with a body
// marked as too large, which fails when a reader tries to decode it. A header beyond
// its own limit fails the call as soon as it is in. A body shorter
// than its Content-Length is a lost connection, not a response; so that the length
// can be counted, bodies are asked for uncompressed unless the request names an
// "Accept-Encoding" itself (its body then comes back as sent).
//
// The transport belongs to the thread that creates it (its network access manager
// does); call it from that thread.

#include "V3APIClientLive/Contract/Runtime/Converter.h"
#include "V3APIClientLive/Contract/Runtime/Middleware.h"

#include <QNetworkAccessManager>

#include <chrono>
#include <memory>

namespace OpenAPIRuntime {

class HTTPTransport : public ClientTransport {
public:
    struct Options {
        // From sending the request to the last byte of the response.
        std::chrono::milliseconds timeout{60000};
        qint64 maximumResponseBodySize = Converter::maximumResponseBodySize;
        // The header fields together, names and values; a larger header fails the call.
        qint64 maximumResponseHeaderSize = 64 * 1024;
        // How far Qt's network thread reads a response body ahead of the transport.
        qint64 readBufferSize = 64 * 1024;
    };

    HTTPTransport();
    explicit HTTPTransport(Options options);
    ~HTTPTransport() override;

    QCoro::Task<HTTPResult> send(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL, QString operationID,
                                 CancellationToken cancellation) override;

    // GET, HEAD, OPTIONS, PUT, DELETE, and POST or PATCH with an "Idempotency-Key".
    // Any other request is sent so that Qt cannot send it again by itself.
    static bool isSafeToRepeat(const HTTPRequest &request);

    // The absolute URL of a request: the server URL (its own path first) followed
    // by the request's path and query, kept exactly as encoded.
    static QUrl requestURL(const QUrl &baseURL, const QString &path);

private:
    Options m_options;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace OpenAPIRuntime

#pragma once

// The errors of the contract runtime. Every failure of an operation call reaches
// the caller as a ClientError; its underlying error is one of the errors below, a
// Json::DecodingError, or a middleware's own error.

#include "Core/Error/WrappingError.h"
#include "V3APIClientLive/Contract/Runtime/HTTPTypes.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <stdexcept>

namespace OpenAPIRuntime {

// Transport failure codes, named after the usual URL-loading error kinds, so that
// the retrying middleware can tell a transient failure from a permanent one.
// Some kinds never come from this transport (Qt does not tell them apart) but
// are named so that retry policies can list them.
enum class URLErrorCode {
    unknown,
    cancelled,
    badURL,
    unsupportedURL,
    timedOut,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    dnsLookupFailed,
    httpTooManyRedirects,
    notConnectedToInternet,
    badServerResponse,
    // An answer the transport refuses to read on (a header past its limit): never retried.
    cannotParseResponse,
    secureConnectionFailed,
    serverCertificateUntrusted,
    cannotLoadFromNetwork,
    serverCertificateHasBadDate,
    serverCertificateNotYetValid,
    dataNotAllowed,
    internationalRoamingOff,
    callIsActive,
    backgroundSessionInUseByAnotherProcess,
    backgroundSessionWasDisconnected,
    downloadDecodingFailedMidStream,
    downloadDecodingFailedToComplete,
};

QString urlErrorCodeName(URLErrorCode code);

class TransportError : public std::runtime_error {
public:
    TransportError(URLErrorCode code, const QString &detail);
    URLErrorCode code() const { return m_code; }
    const QString &detail() const { return m_detail; }
    QString localizedDescription() const;

private:
    URLErrorCode m_code;
    QString m_detail;
};

// Checks of the runtime itself.
class RuntimeError : public std::runtime_error {
public:
    enum class Kind {
        unexpectedContentType,
        missingRequiredResponseBody,
        unexpectedResponseStatus,
        responseBodyTooLarge,
    };

    static RuntimeError unexpectedContentType(const QString &expected, const QString &received);
    static RuntimeError missingRequiredResponseBody();
    // A body the transport stopped reading at `limit` bytes, read as JSON.
    static RuntimeError responseBodyTooLarge(qint64 limit);
    // Thrown by a throwing case accessor of an output: "ok" expected, `output` printed.
    static RuntimeError unexpectedResponseStatus(const QString &expectedCase, const QString &output);

    Kind kind() const { return m_kind; }
    QString text() const { return QString::fromStdString(what()); }

private:
    RuntimeError(Kind kind, const QString &text)
        : std::runtime_error(text.toStdString())
        , m_kind(kind)
    {
    }
    Kind m_kind;
};

// The one error an operation call throws (besides CancelledError when the call's
// cancellation token fires).
class ClientError : public std::exception, public WrappingError {
public:
    QString operationID;
    QString operationInput; // printed input; credentials redacted
    std::optional<HTTPRequest> request;
    std::optional<HTTPBody> requestBody;
    std::optional<QUrl> baseURL;
    std::optional<HTTPResponse> response;
    std::optional<HTTPBody> responseBody;
    QString causeDescription;
    std::exception_ptr underlyingError;

    // "Client error - cause description: '...', underlying error: ..., operationID: ..., ..."
    QString description() const;
    // "Client encountered an error invoking the operation "...", caused by "...", underlying error: ...."
    QString localizedDescription() const;
    const char *what() const noexcept override;

    std::exception_ptr wrappedError() const override { return underlyingError; }

    // The transport failure under this error, if that is what it is.
    std::optional<URLErrorCode> transportErrorCode() const;

private:
    mutable std::string m_what;
};

// The description and localized description of any caught error.
QString describeError(const std::exception_ptr &error);
QString localizedDescriptionOfError(const std::exception_ptr &error);

} // namespace OpenAPIRuntime

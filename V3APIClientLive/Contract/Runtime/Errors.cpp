/*
 * Gives the runtime's errors their texts and lets callers look inside a stored exception. Each
 * error has a technical text for logs, and TransportError and ClientError also have a shorter one
 * for display. ClientError joins the call's context with the text of its underlying error, which
 * it gets from the free functions at the end; those call back into ClientError when the stored
 * error is itself one, so nested errors are printed all the way down.
 */
#include "V3APIClientLive/Contract/Runtime/Errors.h"

namespace OpenAPIRuntime {

QString urlErrorCodeName(URLErrorCode code)
{
    switch (code) {
    case URLErrorCode::unknown: return QStringLiteral("unknown");
    case URLErrorCode::cancelled: return QStringLiteral("cancelled");
    case URLErrorCode::badURL: return QStringLiteral("badURL");
    case URLErrorCode::unsupportedURL: return QStringLiteral("unsupportedURL");
    case URLErrorCode::timedOut: return QStringLiteral("timedOut");
    case URLErrorCode::cannotFindHost: return QStringLiteral("cannotFindHost");
    case URLErrorCode::cannotConnectToHost: return QStringLiteral("cannotConnectToHost");
    case URLErrorCode::networkConnectionLost: return QStringLiteral("networkConnectionLost");
    case URLErrorCode::dnsLookupFailed: return QStringLiteral("dnsLookupFailed");
    case URLErrorCode::httpTooManyRedirects: return QStringLiteral("httpTooManyRedirects");
    case URLErrorCode::notConnectedToInternet: return QStringLiteral("notConnectedToInternet");
    case URLErrorCode::badServerResponse: return QStringLiteral("badServerResponse");
    case URLErrorCode::cannotParseResponse: return QStringLiteral("cannotParseResponse");
    case URLErrorCode::secureConnectionFailed: return QStringLiteral("secureConnectionFailed");
    case URLErrorCode::serverCertificateUntrusted: return QStringLiteral("serverCertificateUntrusted");
    case URLErrorCode::cannotLoadFromNetwork: return QStringLiteral("cannotLoadFromNetwork");
    case URLErrorCode::serverCertificateHasBadDate: return QStringLiteral("serverCertificateHasBadDate");
    case URLErrorCode::serverCertificateNotYetValid: return QStringLiteral("serverCertificateNotYetValid");
    case URLErrorCode::dataNotAllowed: return QStringLiteral("dataNotAllowed");
    case URLErrorCode::internationalRoamingOff: return QStringLiteral("internationalRoamingOff");
    case URLErrorCode::callIsActive: return QStringLiteral("callIsActive");
    case URLErrorCode::backgroundSessionInUseByAnotherProcess:
        return QStringLiteral("backgroundSessionInUseByAnotherProcess");
    case URLErrorCode::backgroundSessionWasDisconnected: return QStringLiteral("backgroundSessionWasDisconnected");
    case URLErrorCode::downloadDecodingFailedMidStream: return QStringLiteral("downloadDecodingFailedMidStream");
    case URLErrorCode::downloadDecodingFailedToComplete: return QStringLiteral("downloadDecodingFailedToComplete");
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer. Leaving
    // out a default label lets the compiler warn when a new code has no name here.
    return QStringLiteral("unknown");
}

// The base class holds the combined text, so timedOut with detail "no reply" gives what() as
// "URLError(timedOut): no reply". The two-argument arg() fills both places in one pass, so a "%1"
// inside the detail stays as it is. The detail is also kept alone, because localizedDescription()
// may show it without the prefix.
TransportError::TransportError(URLErrorCode code, const QString &detail)
    : std::runtime_error(QStringLiteral("URLError(%1): %2").arg(urlErrorCodeName(code), detail).toStdString())
    , m_code(code)
    , m_detail(detail)
{
}

QString TransportError::localizedDescription() const
{
    switch (m_code) {
    case URLErrorCode::timedOut: return QStringLiteral("The request timed out.");
    case URLErrorCode::cannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case URLErrorCode::cannotConnectToHost: return QStringLiteral("Could not connect to the server.");
    case URLErrorCode::networkConnectionLost: return QStringLiteral("The network connection was lost.");
    case URLErrorCode::cancelled: return QStringLiteral("cancelled");
    case URLErrorCode::secureConnectionFailed:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
    case URLErrorCode::notConnectedToInternet: return QStringLiteral("The Internet connection appears to be offline.");
    case URLErrorCode::badServerResponse: return QStringLiteral("The server returned a bad response.");
    // Codes without a sentence of their own, such as dnsLookupFailed, show the detail given to the
    // constructor; if that was empty, so is this text.
    default: return m_detail;
    }
}

// The constructor is private, so these factories keep each kind paired with its wording. Callers
// should branch on kind() and leave the text for people to read.
RuntimeError RuntimeError::unexpectedContentType(const QString &expected, const QString &received)
{
    return RuntimeError(Kind::unexpectedContentType,
                        QStringLiteral("Unexpected content type, expected: %1, received: %2").arg(expected, received));
}

RuntimeError RuntimeError::missingRequiredResponseBody()
{
    return RuntimeError(Kind::missingRequiredResponseBody, QStringLiteral("Missing required response body"));
}

RuntimeError RuntimeError::responseBodyTooLarge(qint64 limit)
{
    return RuntimeError(Kind::responseBodyTooLarge, QStringLiteral("Response body is larger than %1 bytes").arg(limit));
}

RuntimeError RuntimeError::unexpectedResponseStatus(const QString &expectedCase, const QString &output)
{
    // Both values go into a single arg() call because the printed output may hold percent signs,
    // for example from an encoded path; chained calls could take "%2F" in the first value for a
    // placeholder.
    return RuntimeError(
        Kind::unexpectedResponseStatus,
        QStringLiteral("Unexpected response, expected status code: %1, response: %2").arg(expectedCase, output));
}

namespace {
// Picks the describe() overload for the held type. An unset optional prints as "<nil>", which
// tells a call that failed before it had a response from one that received an empty one.
template <typename T> QString orNil(const std::optional<T> &value)
{
    return value ? describe(*value) : QStringLiteral("<nil>");
}
} // namespace

QString ClientError::description() const
{
    // Joined with + instead of placeholders, so percent-encoded text in the request is copied
    // literally. The base URL is handled inline because it prints through QUrl::toString() and not
    // describe(). Unset parts keep their label, so the layout is the same however far the call
    // got.
    return QStringLiteral("Client error - cause description: '") + causeDescription
           + QStringLiteral("', underlying error: ") + describeError(underlyingError)
           + QStringLiteral(", operationID: ") + operationID + QStringLiteral(", operationInput: ") + operationInput
           + QStringLiteral(", request: ") + orNil(request) + QStringLiteral(", requestBody: ") + orNil(requestBody)
           + QStringLiteral(", baseURL: ") + (baseURL ? baseURL->toString() : QStringLiteral("<nil>"))
           + QStringLiteral(", response: ") + orNil(response) + QStringLiteral(", responseBody: ")
           + orNil(responseBody);
}

QString ClientError::localizedDescription() const
{
    // The underlying error is asked for its display text, so a timeout ends in "underlying error:
    // The request timed out.." with the template's own full stop after the sentence's.
    return QStringLiteral(
               "Client encountered an error invoking the operation \"%1\", caused by \"%2\", underlying error: %3.")
        .arg(operationID, causeDescription, localizedDescriptionOfError(underlyingError));
}

const char *ClientError::what() const noexcept
{
    try {
        // The text is rebuilt on each call, so it follows later changes to the public fields. It
        // is stored in the object because the returned pointer must outlive this function; the
        // next call to what() may invalidate that pointer.
        m_what = description().toStdString();
    } catch (...) {
        // Building the text can throw, for instance when memory runs out, and an exception leaving
        // a noexcept function would end the program. A literal needs no allocation.
        return "Client error";
    }
    return m_what.c_str();
}

std::optional<URLErrorCode> ClientError::transportErrorCode() const
{
    // Rethrowing a null exception_ptr is undefined behaviour, so it has to be ruled out first.
    if (!underlyingError)
        return std::nullopt;
    try {
        // An exception_ptr hides its type, and rethrowing it into typed handlers is the standard
        // way to find out. Only the direct cause is examined: a ClientError that wraps another
        // ClientError gives nullopt, even if a TransportError lies deeper.
        std::rethrow_exception(underlyingError);
    } catch (const TransportError &e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

QString describeError(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("<nil>");
    try {
        // The ClientError handler must stand before the std::exception one, which would match it
        // too and go through what() with its shortened fallback. Anything not derived from
        // std::exception ends as "unknown error".
        std::rethrow_exception(error);
    } catch (const ClientError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

QString localizedDescriptionOfError(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("<nil>");
    try {
        // Handlers run from specific to general: with std::exception first, a timeout would read
        // "URLError(timedOut): ..." instead of its display sentence. A RuntimeError has no display
        // text of its own and falls through to what().
        std::rethrow_exception(error);
    } catch (const ClientError &e) {
        return e.localizedDescription();
    } catch (const TransportError &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace OpenAPIRuntime

#pragma once

// Writes each request and its outcome to the log at debug level (failures at
// the error level), with bodies summarised under a size limit. Secrets never
// reach the log: no "Authorization" field is written (the middleware logs only
// "If-Match" and "ETag" of the headers), the bodies of the token exchange and of
// the account ("/me") are never logged, whatever their shape, and elsewhere JSON
// fields named like a token, secret, password or verifier (and the authorisation
// code), an e-mail address or an account are replaced by "<redacted>".

#include "V3APIClientLive/Contract/Runtime/Middleware.h"

#include <QLoggingCategory>

// How bodies are summarised.
class V3BodyLoggingPolicy {
public:
    // A body of at most maxBytes bytes is logged as text; a longer one by its length.
    static V3BodyLoggingPolicy upTo(qint64 maxBytes) { return V3BodyLoggingPolicy(maxBytes); }
    // No body is logged; a present one is "<redacted>".
    static V3BodyLoggingPolicy never() { return V3BodyLoggingPolicy(std::nullopt); }

    std::optional<qint64> maxBytes() const { return m_maxBytes; }
    bool operator==(const V3BodyLoggingPolicy &) const = default;

    // The log text of a body: "<none>", "<redacted>", "<40961 bytes>" or the
    // bytes as UTF-8 text (invalid sequences replaced), secrets and personal
    // fields masked.
    // Bodies here are always in memory with a known length, so the kind
    // "<unknown length>" never arises and nothing needs to be read again.
    QString summary(const std::optional<OpenAPIRuntime::HTTPBody> &body, const QString &operationID) const;

private:
    explicit V3BodyLoggingPolicy(std::optional<qint64> maxBytes)
        : m_maxBytes(maxBytes)
    {
    }
    std::optional<qint64> m_maxBytes;
};

class V3LoggingMiddleware : public OpenAPIRuntime::ClientMiddleware {
public:
    V3LoggingMiddleware(const QLoggingCategory &logger, V3BodyLoggingPolicy policy);

    QCoro::Task<OpenAPIRuntime::HTTPResult> intercept(OpenAPIRuntime::HTTPRequest request,
                                                      std::optional<OpenAPIRuntime::HTTPBody> body, QUrl baseURL,
                                                      QString operationID, OpenAPIRuntime::Next next,
                                                      CancellationToken cancellation) override;

    // True for a JSON key whose value must not be logged.
    static bool isSecretKey(const QString &key);
    // True for an operation whose bodies are never logged.
    static bool isUnloggedBody(const QString &operationID);
    // The JSON text with the values of secret keys replaced, or nothing when the
    // bytes are not a JSON object or array.
    static std::optional<QString> maskedJSON(const QByteArray &bytes);
    static QString reasonPhrase(int status);

private:
    const QLoggingCategory &m_logger;
    const V3BodyLoggingPolicy m_policy;
};

/*
 * Wraps the next step of a call in log lines: one for the request before it runs, then one for the
 * response, the cancellation or the failure. The result or the exception itself goes on unchanged.
 * Body texts come from V3BodyLoggingPolicy::summary, which tests presence, operation and size
 * before it lets maskedJSON parse the bytes. maskedJSON walks the JSON tree with masked, which
 * asks isSecretKey about object keys.
 */
#include "V3APIClientLive/Middleware/V3LoggingMiddleware.h"

#include "V3APIClientLive/Contract/Operations.h"
#include "V3APIClientLive/Contract/Runtime/Errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace OpenAPIRuntime;

namespace {
// Stands both for one masked field and for a whole withheld body.
const QString redactedText = QStringLiteral("<redacted>");

// Returns a masked copy and sets changed once a value was replaced; it is not reset, so one flag
// serves the whole recursion. {"data":[{"access_token":"x","n":1}]} becomes
// {"data":[{"access_token":"<redacted>","n":1}]}.
QJsonValue masked(const QJsonValue &value, bool &changed)
{
    if (value.isObject()) {
        // toObject gives a copy, so edits reach the caller only through the returned value.
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A secret key hides its whole value without a descent: {"account":{"id":7}} becomes
            // {"account":"<redacted>"}.
            if (V3LoggingMiddleware::isSecretKey(it.key())) {
                // A null holds nothing to hide; keeping it lets the log show that the field was
                // empty.
                if (!it.value().isNull()) {
                    it.value() = redactedText;
                    changed = true;
                }
            } else {
                it.value() = masked(it.value(), changed);
            }
        }
        return object;
    }
    if (value.isArray()) {
        // Elements have no key of their own, so plain strings in a list stay as they are; a list
        // under a secret key was already replaced as a whole.
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = masked(*it, changed);
        return array;
    }
    return value;
}

QString pathText(const HTTPRequest &request)
{
    return request.path.isEmpty() ? QStringLiteral("<nil>") : request.path;
}
} // namespace

// Matches by substring, so "refreshToken" is caught by "token" and "email" by "mail". Harmless
// neighbours such as "token_type" are hidden too.
bool V3LoggingMiddleware::isSecretKey(const QString &key)
{
    const QString k = key.toLower();
    // Secrets, and what names a person or an account.
    static const QStringList parts{
        QStringLiteral("token"),    QStringLiteral("secret"),        QStringLiteral("password"),
        QStringLiteral("verifier"), QStringLiteral("authorization"), QStringLiteral("cookie"),
        QStringLiteral("mail"),     QStringLiteral("account"),       QStringLiteral("user_id")};
    // Compared whole: as a substring it would also hide fields like "status_code".
    if (k == u"code")
        return true;
    for (const QString &part : parts) {
        if (k.contains(part))
            return true;
    }
    return false;
}

// Unmasked JSON comes back with its own spacing and key order; masked JSON is written anew in
// compact form, with the keys in QJsonObject's sorted order.
std::optional<QString> V3LoggingMiddleware::maskedJSON(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Empty bytes are no JSON document, so they end here and summary shows them as an empty text.
    if (error.error != QJsonParseError::NoError || document.isNull())
        return std::nullopt;
    bool changed = false;
    const QJsonValue value =
        masked(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()), changed);
    if (!changed)
        return QString::fromUtf8(bytes);
    // masked keeps the outer kind, so the value is still an object or an array here.
    return QString::fromUtf8(value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                                              : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
}

bool V3LoggingMiddleware::isUnloggedBody(const QString &operationID)
{
    // The token exchange carries an authorisation code and tokens, the account its
    // e-mail address and id, in whatever shape the service sends them.
    namespace Ops = V3APIContract::Operations;
    return operationID == QLatin1String(Ops::post_sol_oauth_sol_token::id)
           || operationID == QLatin1String(Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me::id);
}

QString V3BodyLoggingPolicy::summary(const std::optional<HTTPBody> &body, const QString &operationID) const
{
    if (!body)
        return QStringLiteral("<none>");
    // Tested before the size, so that not even the length of a withheld body is logged.
    if (!m_maxBytes || V3LoggingMiddleware::isUnloggedBody(operationID))
        return redactedText;
    // The limit counts bytes and is inclusive: with 40960, a body of 40960 bytes is shown and one
    // of 40961 is not. A value in exceededLimit() withholds the text whatever size() says, and is
    // the number printed.
    if (body->exceededLimit() || body->size() > *m_maxBytes)
        return QStringLiteral("<%1 bytes>").arg(body->exceededLimit().value_or(body->size()));
    if (std::optional<QString> json = V3LoggingMiddleware::maskedJSON(body->bytes()))
        return *json;
    return QString::fromUtf8(body->bytes());
}

// The phrase is chosen here from the number alone. Codes without a name of their own fall back to
// their class: 418 gives "Client Error", 206 "Success", 600 "Unknown".
QString V3LoggingMiddleware::reasonPhrase(int status)
{
    switch (status) {
    case 200: return QStringLiteral("OK");
    case 201: return QStringLiteral("Created");
    case 202: return QStringLiteral("Accepted");
    case 204: return QStringLiteral("No Content");
    case 301: return QStringLiteral("Moved Permanently");
    case 302: return QStringLiteral("Found");
    case 304: return QStringLiteral("Not Modified");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 402: return QStringLiteral("Payment Required");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 409: return QStringLiteral("Conflict");
    case 410: return QStringLiteral("Gone");
    case 412: return QStringLiteral("Precondition Failed");
    case 422: return QStringLiteral("Unprocessable Content");
    case 426: return QStringLiteral("Upgrade Required");
    case 429: return QStringLiteral("Too Many Requests");
    case 500: return QStringLiteral("Internal Server Error");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    case 504: return QStringLiteral("Gateway Timeout");
    default: break;
    }
    if (status >= 100 && status < 200)
        return QStringLiteral("Informational");
    if (status >= 200 && status < 300)
        return QStringLiteral("Success");
    if (status >= 300 && status < 400)
        return QStringLiteral("Redirection");
    if (status >= 400 && status < 500)
        return QStringLiteral("Client Error");
    if (status >= 500 && status < 600)
        return QStringLiteral("Server Error");
    return QStringLiteral("Unknown");
}

// The category is kept by reference and must outlive the middleware; the policy is copied.
V3LoggingMiddleware::V3LoggingMiddleware(const QLoggingCategory &logger, V3BodyLoggingPolicy policy)
    : m_logger(logger)
    , m_policy(policy)
{
}

QCoro::Task<HTTPResult> V3LoggingMiddleware::intercept(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL,
                                                       QString operationID, Next next, CancellationToken)
{
    // Taken now because the request and the body are moved into next below, while the later log
    // lines still need these texts.
    const QString method = request.method, path = pathText(request);
    const QString requestBody = m_policy.summary(body, operationID);
    if (const std::optional<QString> ifMatch = request.headerFields.value(QStringLiteral("If-Match")))
        qCDebug(m_logger).noquote() << QStringLiteral("[DEBUG] Actual HTTP If-Match header: [%1]").arg(*ifMatch);
    qCDebug(m_logger).noquote() << QStringLiteral("V3 Request: %1 %2 body: %3").arg(method, path, requestBody);

    // Declared outside the try block because the response is logged after it; both handlers
    // rethrow, so it holds a value from there on.
    std::optional<HTTPResult> result;
    QString failure;
    try {
        result = co_await next(std::move(request), std::move(body), std::move(baseURL));
    } catch (const CancelledError &) {
        // This handler must stand before the catch-all, or a cancelled call would be logged as a
        // critical failure.
        qCDebug(m_logger).noquote() << QStringLiteral("V3 Request cancelled: %1 %2").arg(method, path);
        throw;
    } catch (...) {
        // The client error's localized text names the operation and the cause,
        // never a body or a header value.
        qCCritical(m_logger).noquote() << QStringLiteral("V3 Request failed. Error: %1")
                                              .arg(localizedDescriptionOfError(std::current_exception()));
        // A bare throw passes on the same exception object, so outer layers can still tell its
        // type.
        throw;
    }

    const QString responseBody = m_policy.summary(result->body, operationID);
    if (const std::optional<QString> etag = result->response.headerFields.value(QStringLiteral("ETag")))
        qCDebug(m_logger).noquote() << QStringLiteral("[DEBUG] Response ETag header: [%1]").arg(*etag);
    qCDebug(m_logger).noquote() << QStringLiteral("V3 Response: %1 %2 %3 %4 body: %5")
                                       .arg(method, path, QString::number(result->response.status),
                                            reasonPhrase(result->response.status), responseBody);
    co_return std::move(*result);
}

/*
 * Works on both sides of next(): "If-Match" is rewritten before the request goes on, "ETag" after
 * the result returns. A value that cannot be decoded is left as it was, and the call continues.
 */
#include "V3APIClientLive/Middleware/HeaderDecodingMiddleware.h"

using namespace OpenAPIRuntime;

namespace {
// Gives 0 to 15, or -1 for any other character; 'B' is 1 + 10 = 11.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}
} // namespace

std::optional<QString> HeaderDecodingMiddleware::percentDecoded(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'%') {
            // Such a character does not fit into one byte.
            if (c.unicode() > 0xFF)
                return std::nullopt;
            bytes.append(char(c.unicode()));
            continue;
        }
        // Two digits must follow: "%4" has size 2 and fails at i = 0, since 0 + 2 >= 2, while
        // "%41" passes.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text.at(i + 1)), low = hexValue(text.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%22" gives 2 * 16 + 2 = 34, the double quote.
        bytes.append(char(high * 16 + low));
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    // Header values are bytes on the wire; a decoded line break would split the field.
    const QString decoded = QString::fromLatin1(bytes);
    // The validator reports by throwing, so its exception is turned into an empty result here.
    try {
        HTTPFields::validate(QStringLiteral("If-Match"), decoded);
    } catch (const InvalidHeaderFieldError &) {
        return std::nullopt;
    }
    return decoded;
}

QCoro::Task<HTTPResult> HeaderDecodingMiddleware::intercept(HTTPRequest request, std::optional<HTTPBody> body,
                                                            QUrl baseURL, QString, Next next, CancellationToken)
{
    const QString ifMatch = QStringLiteral("If-Match");
    if (const std::optional<QString> value = request.headerFields.value(ifMatch)) {
        const std::optional<QString> decoded = percentDecoded(*value);
        if (decoded && *decoded != *value)
            request.headerFields.set(ifMatch, *decoded);
    }

    HTTPResult result = co_await next(std::move(request), std::move(body), std::move(baseURL));

    const QString etag = QStringLiteral("ETag");
    if (const std::optional<QString> value = result.response.headerFields.value(etag);
        value && value->startsWith(QStringLiteral("W/")))
        result.response.headerFields.set(etag, value->mid(2));
    co_return result;
}

/*
 * Builds HTTP requests out of plain values and checks the responses that come back. Path segments
 * and header parameters pass through the same percent-encoding, and the setters write straight
 * into the caller's HTTPRequest, so nothing is kept here between calls. On the way back,
 * jsonBodyBytes checks the content type, then that a body is present and within its limit, before
 * it hands out bytes for decoding. Input or responses that break a rule are reported by exception.
 */
#include "V3APIClientLive/Contract/Runtime/Converter.h"

#include <QUrl>

namespace OpenAPIRuntime {

AcceptableContentType AcceptableContentType::fromRawValue(const QString &raw)
{
    // Folding the case here lets isJson() and == compare exact text: "Application/JSON" becomes
    // json(), while "Text/Plain" keeps its letters and differs from "text/plain".
    if (raw.toLower() == u"application/json")
        return json();
    return AcceptableContentType(raw);
}

QString AcceptHeaderContentType::rendered() const
{
    if (quality == 1000)
        return contentType.rawValue();
    // The divisor is a double because %f needs one: 500 / 1000.0 prints as "; q=0.500".
    return contentType.rawValue() + QStringLiteral("; q=") + QString::asprintf("%0.3f", quality / 1000.0);
}

QList<AcceptHeaderContentType> defaultAccept()
{
    QList<AcceptHeaderContentType> result;
    for (const AcceptableContentType &type : AcceptableContentType::allCases())
        result.append({type, 1000});
    return result;
}

namespace Converter {

namespace {

struct MediaType {
    QString type;
    QString subtype;
};

std::optional<MediaType> parseMediaType(const QString &text)
{
    const QString essence = text.section(QLatin1Char(';'), 0, 0).trimmed();
    const qsizetype slash = essence.indexOf(QLatin1Char('/'));
    // Without a slash indexOf gives -1, and with an empty type 0, so the first test catches both;
    // "text/" fails the second and "a/b/c" the third. "application/json; charset=utf-8" has lost
    // its parameter by now and splits at index 11.
    if (slash <= 0 || slash == essence.size() - 1 || essence.indexOf(QLatin1Char('/'), slash + 1) >= 0)
        return std::nullopt;
    return MediaType{essence.left(slash).trimmed(), essence.mid(slash + 1).trimmed()};
}

} // namespace

QString percentEncode(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString renderPath(const QString &pathTemplate, const QStringList &parameters)
{
    QString path = pathTemplate;
    for (const QString &parameter : parameters) {
        // Tested before the placeholder search, so an empty value throws even when no "{}" is left
        // for it.
        if (parameter.isEmpty() || parameter == u"." || parameter == u"..")
            throw std::invalid_argument(
                QStringLiteral("Path parameter '%1' cannot fill a path segment").arg(parameter).toStdString());
        const qsizetype at = path.indexOf(QStringLiteral("{}"));
        if (at < 0)
            break;
        // Braces in a value become %7B%7D, so the next search from the start cannot hit text
        // inserted earlier: "/a/{}/b/{}" with "x y" and "{}" gives "/a/x%20y/b/%7B%7D".
        path.replace(at, 2, percentEncode(parameter));
    }
    return path;
}

HTTPRequest makeRequest(const QString &method, const QString &path)
{
    return HTTPRequest{method, path, {}};
}

void setHeaderText(HTTPRequest &request, const QString &name, const QString &text)
{
    // Encoding would make a line break harmless here, but a later middleware
    // decodes "If-Match" again before sending; refuse it at the source.
    for (QChar c : text) {
        // A tab passes this test and is then encoded as %09. The message names the field but
        // leaves out its value.
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F)
            throw InvalidHeaderFieldError(QStringLiteral("Header field '%1' holds a control character").arg(name));
    }
    request.headerFields.set(name, percentEncode(text));
}

void setAcceptHeader(HTTPRequest &request, const QList<AcceptHeaderContentType> &accept)
{
    QStringList items;
    for (const AcceptHeaderContentType &item : accept)
        items.append(item.rendered());
    request.headerFields.set(QStringLiteral("Accept"), items.join(QStringLiteral(", ")));
}

HTTPBody setJsonBody(HTTPRequest &request, const QJsonValue &json)
{
    QByteArray bytes;
    if (json.isObject())
        bytes = QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented);
    else if (json.isArray())
        bytes = QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented);
    else
        throw std::invalid_argument("A JSON body must be an object or an array");
    // Indented output ends with a newline, dropped before Content-Length is taken so that the
    // header matches the returned bytes.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    request.headerFields.set(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    request.headerFields.set(QStringLiteral("Content-Length"), QString::number(bytes.size()));
    return HTTPBody(std::move(bytes));
}

void validateJsonContentType(const HTTPResponse &response)
{
    const auto header = response.headerFields.value(QStringLiteral("Content-Type"));
    if (!header)
        return;
    const auto media = parseMediaType(*header);
    if (!media || media->type == u"*" || media->subtype == u"*")
        return;
    // Both halves must match in full, so "application/problem+json" is refused.
    if (media->type.compare(u"application", Qt::CaseInsensitive) == 0
        && media->subtype.compare(u"json", Qt::CaseInsensitive) == 0)
        return;
    throw RuntimeError::unexpectedContentType(QStringLiteral("application/json"),
                                              media->type + QLatin1Char('/') + media->subtype);
}

QByteArray jsonBodyBytes(const HTTPResponse &response, const std::optional<HTTPBody> &body)
{
    validateJsonContentType(response);
    if (!body)
        throw RuntimeError::missingRequiredResponseBody();
    // A body cut off at the limit is turned away here, so partial JSON is not handed to the
    // decoder.
    if (const auto limit = body->exceededLimit())
        throw RuntimeError::responseBodyTooLarge(*limit);
    return body->bytes();
}

std::optional<QString> headerText(const HTTPResponse &response, const QString &name)
{
    return response.headerFields.value(name);
}

} // namespace Converter
} // namespace OpenAPIRuntime

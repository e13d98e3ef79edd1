#pragma once

// The request builder and response reader pieces shared by every operation:
// path, query and header coding, the Accept header, JSON bodies and the
// content-type rule.

#include "V3APIClientLive/Contract/Runtime/Coding.h"
#include "V3APIClientLive/Contract/Runtime/Errors.h"
#include "V3APIClientLive/Contract/Runtime/HTTPTypes.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QList>
#include <QString>

#include <optional>

namespace OpenAPIRuntime {

// A media type an operation accepts: `json` ("application/json") or any other
// text, carried unchanged. Equal when the texts are equal.
class AcceptableContentType {
public:
    static AcceptableContentType json() { return AcceptableContentType(QStringLiteral("application/json")); }
    static AcceptableContentType other(const QString &raw) { return fromRawValue(raw); }
    // "application/json" in any letter case gives json; anything else `other`.
    static AcceptableContentType fromRawValue(const QString &raw);
    static QList<AcceptableContentType> allCases() { return {json()}; }

    bool isJson() const { return m_raw == u"application/json"; }
    const QString &rawValue() const { return m_raw; }
    bool operator==(const AcceptableContentType &) const = default;

private:
    explicit AcceptableContentType(QString raw)
        : m_raw(std::move(raw))
    {
    }
    QString m_raw;
};

// One item of the Accept header; quality in thousandths (1000 is 1.0).
struct AcceptHeaderContentType {
    AcceptableContentType contentType = AcceptableContentType::json();
    quint16 quality = 1000;

    // "application/json", or "text/plain; q=0.500" when the quality is not 1.0.
    QString rendered() const;
    bool operator==(const AcceptHeaderContentType &) const = default;
};

// Every case at full quality: for this contract, "application/json" alone.
QList<AcceptHeaderContentType> defaultAccept();

template <> struct Coder<AcceptHeaderContentType> {
    static QJsonValue encode(const AcceptHeaderContentType &v) { return v.rendered(); }
};

namespace Converter {

inline constexpr qint64 maximumResponseBodySize = 32 * 1024 * 1024;

// RFC 3986 unreserved characters stay; everything else becomes %XX of its UTF-8 bytes.
QString percentEncode(const QString &text);

// Text of a parameter value, before percent-encoding.
inline QString parameterText(const QString &v)
{
    return v;
}
inline QString parameterText(qint64 v)
{
    return QString::number(v);
}
inline QString parameterText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
inline QString parameterText(const QDateTime &v)
{
    return Dates::encode(v);
}
template <StringEnum E> QString parameterText(E v)
{
    return rawValue(v);
}

// Replaces each "{}" of the template, in order, by an encoded path segment. A
// segment that is empty, "." or ".." is refused: it would name another resource.
QString renderPath(const QString &pathTemplate, const QStringList &parameters);

HTTPRequest makeRequest(const QString &method, const QString &path);

template <typename T> void appendQueryItem(HTTPRequest &request, const QString &name, const std::optional<T> &value)
{
    if (!value)
        return;
    request.path += (request.path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?'));
    request.path += name + QLatin1Char('=') + percentEncode(parameterText(*value));
}

// Header parameters are encoded like path parameters. A value holding a
// control character is refused outright rather than encoded.
void setHeaderText(HTTPRequest &request, const QString &name, const QString &text);
template <typename T> void setHeaderField(HTTPRequest &request, const QString &name, const std::optional<T> &value)
{
    if (value)
        setHeaderText(request, name, parameterText(*value));
}
template <typename T> void setHeaderField(HTTPRequest &request, const QString &name, const T &value)
{
    setHeaderText(request, name, parameterText(value));
}

void setAcceptHeader(HTTPRequest &request, const QList<AcceptHeaderContentType> &accept);

// Pretty-printed with sorted keys; sets Content-Type and Content-Length.
HTTPBody setJsonBody(HTTPRequest &request, const QJsonValue &json);
template <typename T> HTTPBody setJsonBody(HTTPRequest &request, const T &schema)
{
    return setJsonBody(request, encode(schema));
}

// A missing or unparsable Content-Type, or a wildcard, counts as JSON;
// parameters are ignored; any other type fails with the runtime error.
void validateJsonContentType(const HTTPResponse &response);

// Checks the content type, then reads the whole body and decodes it. The body
// of a 2xx answer (the service did the work) is read tolerantly, any other strictly.
QByteArray jsonBodyBytes(const HTTPResponse &response, const std::optional<HTTPBody> &body);
template <typename T> T decodeJsonBody(const HTTPResponse &response, const std::optional<HTTPBody> &body)
{
    const QByteArray bytes = jsonBodyBytes(response, body);
    const TolerantDecoding tolerant(response.status >= 200 && response.status <= 299);
    return decodeDocument<T>(bytes);
}

// Response headers are read as received: an entity tag is opaque and goes back
// byte for byte, so no percent-decoding happens here.
std::optional<QString> headerText(const HTTPResponse &response, const QString &name);
// A value outside the enumeration counts as absent: such headers only inform,
// and an answer must not fail over one.
template <StringEnum E> std::optional<E> headerEnum(const HTTPResponse &response, const QString &name)
{
    const auto text = headerText(response, name);
    if (!text)
        return std::nullopt;
    return fromRawValue<E>(*text);
}

} // namespace Converter
} // namespace OpenAPIRuntime

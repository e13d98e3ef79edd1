/*
 * Checks, stores and prints the header fields and bodies that requests and responses carry.
 * append() and set() both run validate() before they touch the list, so a refused field throws and
 * leaves the list as it was. Lookups scan in insertion order and ignore the case of names. The
 * describe() overloads for requests and responses go through the one for fields, which is where
 * credential values are hidden.
 */
#include "V3APIClientLive/Contract/Runtime/HTTPTypes.h"

#include <algorithm>

namespace OpenAPIRuntime {

namespace {

bool isTokenCharacter(QChar c)
{
    // DEL and everything above it is refused along with space and the controls, so "X-Id" passes
    // while "X Id", "X:Id" and a name with "é" (0xE9) do not.
    const char16_t u = c.unicode();
    if (u >= 0x7F || u <= 0x20)
        return false;
    return !QStringView(u"\"(),/:;<=>?@[\\]{}").contains(c);
}

bool isSensitive(const QString &name)
{
    return name.compare(u"Authorization", Qt::CaseInsensitive) == 0
           || name.compare(u"Proxy-Authorization", Qt::CaseInsensitive) == 0
           || name.compare(u"Cookie", Qt::CaseInsensitive) == 0
           || name.compare(u"Set-Cookie", Qt::CaseInsensitive) == 0;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

bool HTTPField::operator==(const HTTPField &other) const
{
    // "ETag: a" equals "etag: a" but not "ETag: A".
    return sameName(name, other.name) && value == other.value;
}

void HTTPFields::validate(const QString &name, const QString &value)
{
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenCharacter))
        throw InvalidHeaderFieldError(QStringLiteral("Invalid header field name '%1'").arg(name));
    for (QChar c : value) {
        // Tab is the one control character let through. 0x80 to 0xFF pass because each fits one
        // Latin-1 byte; "€" (0x20AC) does not and throws. An empty value is accepted.
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F)
            throw InvalidHeaderFieldError(QStringLiteral("Header field '%1' holds a control character").arg(name));
        if (u > 0xFF)
            throw InvalidHeaderFieldError(
                QStringLiteral("Header field '%1' holds a character that cannot be sent").arg(name));
    }
}

void HTTPFields::append(const QString &name, const QString &value)
{
    validate(name, value);
    m_fields.append({name, value});
}

void HTTPFields::set(const QString &name, const QString &value)
{
    validate(name, value);
    qsizetype at = -1;
    // The index stays put after a removal, since removeAt() moves the next field into slot i and
    // it would be skipped otherwise. Setting "a" on the names A, B, a rewrites slot 0, drops slot
    // 2 and leaves a, B.
    for (qsizetype i = 0; i < m_fields.size();) {
        if (sameName(m_fields[i].name, name)) {
            if (at < 0) {
                at = i;
                m_fields[i] = {name, value};
                ++i;
            } else {
                m_fields.removeAt(i);
            }
        } else {
            ++i;
        }
    }
    if (at < 0)
        m_fields.append({name, value});
}

void HTTPFields::remove(const QString &name)
{
    m_fields.removeIf([&](const HTTPField &f) { return sameName(f.name, name); });
}

bool HTTPFields::contains(const QString &name) const
{
    return value(name).has_value();
}

std::optional<QString> HTTPFields::value(const QString &name) const
{
    for (const HTTPField &f : m_fields) {
        if (sameName(f.name, name))
            return f.value;
    }
    return std::nullopt;
}

QStringList HTTPFields::values(const QString &name) const
{
    QStringList result;
    for (const HTTPField &f : m_fields) {
        if (sameName(f.name, name))
            result.append(f.value);
    }
    return result;
}

HTTPBody::HTTPBody(QByteArray bytes)
    : m_storage(std::make_shared<const Storage>(Storage{std::move(bytes), {}}))
{
}

HTTPBody HTTPBody::exceedingLimit(qint64 limit)
{
    // The result holds no bytes, so size() is 0 as for an empty body; only exceededLimit() tells
    // the two apart.
    HTTPBody body{QByteArray()};
    body.m_storage = std::make_shared<const Storage>(Storage{{}, limit});
    return body;
}

QString describe(const HTTPFields &fields)
{
    QStringList parts;
    for (const HTTPField &f : fields.fields())
        parts.append(
            QStringLiteral("%1: %2").arg(f.name, isSensitive(f.name) ? QStringLiteral("<redacted>") : f.value));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString describe(const HTTPRequest &request)
{
    // One arg() call fills the three markers in a single pass. Chained calls would take the "%20"
    // of a path such as "/a%20b" for a marker.
    return QStringLiteral("%1 %2 %3").arg(request.method, request.path, describe(request.headerFields));
}

QString describe(const HTTPResponse &response)
{
    return QStringLiteral("%1 %2").arg(response.status).arg(describe(response.headerFields));
}

QString describe(const HTTPBody &body)
{
    if (const auto limit = body.exceededLimit())
        return QStringLiteral("<body above %1 bytes, not kept>").arg(*limit);
    return QStringLiteral("<body of %1 bytes>").arg(body.size());
}

} // namespace OpenAPIRuntime

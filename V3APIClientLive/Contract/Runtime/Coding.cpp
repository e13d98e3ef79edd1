/*
 * Runtime half of the JSON coding: date text, number and unknown-key handling that the header's
 * templates call for each field. Decoders either return a value or throw a DecodingError that
 * carries the path. The one piece of shared state is a per-thread tolerance flag, set by scoped
 * TolerantDecoding objects and read when dates and undeclared keys are judged.
 */
#include "V3APIClientLive/Contract/Runtime/Coding.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace OpenAPIRuntime {

// An empty parent is the document root, so the key stands alone there; otherwise "a" and "b" give
// "a.b".
QString childPath(const QString &parent, const QString &key)
{
    return parent.isEmpty() ? key : parent + QLatin1Char('.') + key;
}

namespace {
thread_local bool tolerantDecoding = false;
}

// Keeps the flag it replaces, so nested scopes must end in reverse order for the outer setting to
// return.
TolerantDecoding::TolerantDecoding(bool tolerant)
    : m_previous(tolerantDecoding)
{
    tolerantDecoding = tolerant;
}

TolerantDecoding::~TolerantDecoding()
{
    tolerantDecoding = m_previous;
}

bool TolerantDecoding::active()
{
    return tolerantDecoding;
}

namespace Dates {

QString encode(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// Returns nullopt on bad syntax or an out-of-range part. A fraction is padded to three digits, so
// ".5" becomes 500 ms and no fraction becomes 0.
std::optional<QDateTime> decode(const QString &text, bool fractionalSeconds)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch() || (!fractionalSeconds && match.hasCaptured(7)))
        return std::nullopt;
    auto number = [&](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const int hour = number(4), minute = number(5), second = number(6);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Milliseconds are all QTime holds; further digits are dropped.
    const int milliseconds = (match.captured(7) + QStringLiteral("00")).left(3).toInt();
    int offsetSeconds = 0;
    // No "Z" was captured, so the pattern guarantees a numeric offset in groups 9 to 11.
    if (match.captured(8).isEmpty()) {
        const int offsetHours = number(10), offsetMinutes = number(11);
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // "-02:30" gives -9000, and toUTC() then moves 12:00 local to 14:30.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (match.captured(9) == u"-" ? -1 : 1);
    }
    const QDateTime local(date, QTime(hour, minute, second, milliseconds), Qt::OffsetFromUTC, offsetSeconds);
    return local.toUTC();
}

} // namespace Dates

void checkAdditionalProperties(const Json::Reader &object, const QStringList &known)
{
    qsizetype unknown = 0;
    for (auto it = object.object().constBegin(); it != object.object().constEnd(); ++it) {
        if (!known.contains(it.key()))
            ++unknown;
    }
    // Throws once with the total rather than at the first unknown key.
    if (unknown > 0)
        throw Json::DecodingError(
            Json::DecodingError::Kind::unknownKey, object.path(),
            QStringLiteral("Additional properties are disabled, but found %1 unknown keys during decoding")
                .arg(unknown));
}

qint64 Coder<qint64>::decode(const Json::Value &v)
{
    // The parser keeps whole numbers that fit in 64 bits exactly; a double is
    // accepted only when it has no fraction.
    const QVariant variant = v.raw().toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    return v.toInteger();
}

QJsonValue Coder<float>::encode(float v)
{
    if (!std::isfinite(v))
        return double(v);
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, v);
    // to_chars writes no terminating null, so the text is bounded by result.ptr before strtod
    // reads it.
    return std::strtod(std::string(text, result.ptr).c_str(), nullptr);
}

QDateTime Coder<QDateTime>::decode(const Json::Value &v)
{
    if (auto date = Dates::decode(v.toString(), TolerantDecoding::active()))
        return *date;
    v.fail(Json::DecodingError::Kind::invalidValue, QString::fromLatin1(Dates::decodingFailure));
}

} // namespace OpenAPIRuntime

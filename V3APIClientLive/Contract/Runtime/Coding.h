#pragma once

// JSON coding of the contract's schemas, on top of the strict reader of Core.
//
// A record declares its fields once, as (JSON key, member) pairs in declared
// order; its coding follows from the member types:
//   T                 required: a missing or null key, or another JSON type, fails
//   std::optional<T>  optional: missing or null is absent; never written as null
//   a oneOf wrapper   required as a key, but null is a value (the untyped case)
// A record with `static constexpr bool additionalPropertiesDisabled = true;`
// fails on keys it does not declare, after its own fields have decoded.
// A record with a member `QJsonObject additionalProperties` keeps the keys it
// does not declare there, and writes them back (its declared fields win).
// A map record (`using isMapRecord = void;`) is a JSON object whose every member
// is an entry of its one field `additionalProperties`.
// String enumerations are those with RawValues<E>; their texts match exactly.

#include "Core/Entity/RawValue.h"
#include "Core/Json/StrictJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>

namespace OpenAPIRuntime {

// Any JSON value, null included: the payload of a oneOf wrapper's untyped case.
using AnyValue = QJsonValue;

template <typename R, typename M> struct Field {
    const char *key;
    M R::*member;
};
template <typename R, typename M> constexpr Field<R, M> field(const char *key, M R::*member)
{
    return {key, member};
}

// Tolerant reading, for the answers of calls the service reports done (2xx):
// a strict record passes over keys it does not declare, and dates may carry
// fractional seconds. Missing, null or wrong-typed required keys still fail.
// In force on this thread while an instance lives; one made with false
// restores strict reading inside (the typed case of a oneOf wrapper is always
// tried strictly, so that what does not fit it exactly is kept whole).
class TolerantDecoding {
public:
    explicit TolerantDecoding(bool tolerant = true);
    ~TolerantDecoding();
    TolerantDecoding(const TolerantDecoding &) = delete;
    TolerantDecoding &operator=(const TolerantDecoding &) = delete;
    static bool active();

private:
    bool m_previous;
};

namespace Dates {
// Internet date-time in UTC without fractional seconds: "2024-05-01T12:30:00Z".
QString encode(const QDateTime &date);
// Accepts "YYYY-MM-DDTHH:MM:SS" with "Z" or "+HH:MM"/"-HH:MM"; with
// `fractionalSeconds` also a fraction after the seconds (kept to milliseconds).
std::optional<QDateTime> decode(const QString &text, bool fractionalSeconds = false);
inline constexpr const char *decodingFailure = "Expected date string to be ISO8601-formatted.";
} // namespace Dates

// "Additional properties are disabled, but found N unknown keys during decoding"
void checkAdditionalProperties(const Json::Reader &object, const QStringList &known);

template <typename T> struct Coder;

template <typename T> struct IsOptional : std::false_type {
};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {
};

template <typename T>
concept RecordSchema = requires
{
    T::fields();
};
template <typename T>
concept MapSchema = requires
{
    typename T::isMapRecord;
};
template <typename T>
concept StringEnum = std::is_enum_v<T> && requires
{
    RawValues<T>::cases;
};
template <typename T>
concept Nullable = requires
{
    Coder<T>::acceptsNull;
};
template <typename T>
concept KeepsUnknownKeys = RecordSchema<T> && std::is_same_v<decltype(T::additionalProperties), QJsonObject>;

template <typename T> T decode(const Json::Value &value)
{
    return Coder<T>::decode(value);
}
template <typename T> QJsonValue encode(const T &value)
{
    return Coder<T>::encode(value);
}

// Decodes a whole body; its top level must be an object.
template <typename T> T decodeDocument(const QByteArray &bytes)
{
    const Json::Reader reader = Json::Reader::parse(bytes);
    return decode<T>(Json::Value(QJsonValue(reader.object()), QString()));
}

QString childPath(const QString &parent, const QString &key);

template <> struct Coder<QString> {
    static QString decode(const Json::Value &v) { return v.toString(); }
    static QJsonValue encode(const QString &v) { return v; }
};
template <> struct Coder<qint64> {
    static qint64 decode(const Json::Value &v);
    static QJsonValue encode(qint64 v) { return v; }
};
template <> struct Coder<double> {
    static double decode(const Json::Value &v) { return v.toDouble(); }
    static QJsonValue encode(double v) { return v; }
};
// A 32-bit float goes out as its shortest decimal form, so 0.8f is written 0.8.
template <> struct Coder<float> {
    static float decode(const Json::Value &v) { return static_cast<float>(v.toDouble()); }
    static QJsonValue encode(float v);
};
template <> struct Coder<bool> {
    static bool decode(const Json::Value &v) { return v.toBool(); }
    static QJsonValue encode(bool v) { return v; }
};
template <> struct Coder<QDateTime> {
    static QDateTime decode(const Json::Value &v);
    static QJsonValue encode(const QDateTime &v) { return Dates::encode(v); }
};
template <> struct Coder<AnyValue> {
    static constexpr bool acceptsNull = true;
    static AnyValue decode(const Json::Value &v)
    {
        return v.raw().isUndefined() ? QJsonValue(QJsonValue::Null) : v.raw();
    }
    static QJsonValue encode(const AnyValue &v) { return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v; }
};

template <typename T> struct Coder<QList<T>> {
    static QList<T> decode(const Json::Value &v)
    {
        return v.toList<T>([](const Json::Value &e) { return Coder<T>::decode(e); });
    }
    static QJsonValue encode(const QList<T> &v)
    {
        QJsonArray array;
        for (const T &e : v)
            array.append(Coder<T>::encode(e));
        return array;
    }
};

template <StringEnum E> struct Coder<E> {
    static E decode(const Json::Value &v)
    {
        const QString text = v.toString();
        if (auto e = fromRawValue<E>(text))
            return *e;
        v.fail(Json::DecodingError::Kind::invalidValue,
               QStringLiteral("Cannot initialize enumeration from invalid String value %1").arg(text));
    }
    static QJsonValue encode(E v) { return rawValue(v); }
};

namespace detail {
template <typename R, typename M> void decodeField(const Json::Reader &object, R &record, const Field<R, M> &f)
{
    const QString key = QString::fromLatin1(f.key);
    if constexpr (IsOptional<M>::value) {
        if (auto v = object.optional(key))
            record.*(f.member) = Coder<typename M::value_type>::decode(*v);
    } else if constexpr (Nullable<M>) {
        const auto it = object.object().constFind(key);
        if (it == object.object().constEnd())
            throw Json::DecodingError(Json::DecodingError::Kind::missingKey, childPath(object.path(), key),
                                      QStringLiteral("required key is missing"));
        record.*(f.member) = Coder<M>::decode(Json::Value(*it, childPath(object.path(), key)));
    } else {
        record.*(f.member) = Coder<M>::decode(object.required(key));
    }
}
template <typename R, typename M> void encodeField(QJsonObject &object, const R &record, const Field<R, M> &f)
{
    const QString key = QString::fromLatin1(f.key);
    if constexpr (IsOptional<M>::value) {
        if (const auto &v = record.*(f.member))
            object.insert(key, Coder<typename M::value_type>::encode(*v));
    } else {
        object.insert(key, Coder<M>::encode(record.*(f.member)));
    }
}
template <typename R> constexpr bool rejectsUnknownKeys()
{
    if constexpr (requires { R::additionalPropertiesDisabled; })
        return R::additionalPropertiesDisabled;
    else
        return false;
}
} // namespace detail

template <RecordSchema R> struct Coder<R> {
    static R decode(const Json::Value &v)
    {
        const Json::Reader object = v.toObject();
        R record{};
        const auto fields = R::fields();
        std::apply([&](const auto &...f) { (detail::decodeField(object, record, f), ...); }, fields);
        if constexpr (detail::rejectsUnknownKeys<R>() || KeepsUnknownKeys<R>) {
            QStringList known;
            std::apply([&](const auto &...f) { (known.append(QString::fromLatin1(f.key)), ...); }, fields);
            if constexpr (KeepsUnknownKeys<R>) {
                for (auto it = object.object().constBegin(); it != object.object().constEnd(); ++it) {
                    if (!known.contains(it.key()))
                        record.additionalProperties.insert(it.key(), it.value());
                }
            } else if (!TolerantDecoding::active()) {
                checkAdditionalProperties(object, known);
            }
        }
        return record;
    }
    static QJsonValue encode(const R &record)
    {
        QJsonObject object;
        if constexpr (KeepsUnknownKeys<R>)
            object = record.additionalProperties;
        std::apply([&](const auto &...f) { (detail::encodeField(object, record, f), ...); }, R::fields());
        return object;
    }
};

template <MapSchema R> struct Coder<R> {
    using Value = typename decltype(R::additionalProperties)::mapped_type;
    static R decode(const Json::Value &v)
    {
        const Json::Reader object = v.toObject();
        R record{};
        for (auto it = object.object().constBegin(); it != object.object().constEnd(); ++it)
            record.additionalProperties.insert(
                it.key(), Coder<Value>::decode(Json::Value(it.value(), childPath(object.path(), it.key()))));
        return record;
    }
    static QJsonValue encode(const R &record)
    {
        QJsonObject object;
        for (auto it = record.additionalProperties.constBegin(); it != record.additionalProperties.constEnd(); ++it)
            object.insert(it.key(), Coder<Value>::encode(it.value()));
        return object;
    }
};

// A oneOf of a typed first case and an untyped second case. The first case is
// tried first; whatever does not fit it is kept, exactly as read, in the second.
template <typename First> struct OneOfOrAny {
    std::variant<First, AnyValue> value;

    static OneOfOrAny case1(First v) { return {std::move(v)}; }
    static OneOfOrAny case2(AnyValue v)
    {
        return {std::variant<First, AnyValue>(std::in_place_index<1>, std::move(v))};
    }
    const First *asCase1() const { return std::get_if<0>(&value); }
    const AnyValue *asCase2() const { return std::get_if<1>(&value); }

    bool operator==(const OneOfOrAny &) const = default;
};

template <typename First> struct Coder<OneOfOrAny<First>> {
    static constexpr bool acceptsNull = true;
    static OneOfOrAny<First> decode(const Json::Value &v)
    {
        try {
            const TolerantDecoding strict(false);
            return OneOfOrAny<First>::case1(Coder<First>::decode(v));
        } catch (const Json::DecodingError &) {
        }
        // The any-value case accepts every JSON value, so nothing is left to fail.
        return OneOfOrAny<First>::case2(Coder<AnyValue>::decode(v));
    }
    static QJsonValue encode(const OneOfOrAny<First> &v)
    {
        if (const First *first = v.asCase1())
            return Coder<First>::encode(*first);
        return Coder<AnyValue>::encode(*v.asCase2());
    }
};

// Compact JSON text of a value, for descriptions.
template <typename T> QString describeValue(const T &value)
{
    const QJsonValue json = encode(value);
    if (json.isObject())
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    if (json.isArray())
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    return json.toVariant().toString();
}

} // namespace OpenAPIRuntime

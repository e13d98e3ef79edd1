/*
 * Decodes JSON by passing between two located types: Reader::parse turns bytes into a root Reader,
 * a key lookup yields a Value, and Value::toObject leads back to a Reader one level down. The key
 * path grows along the way, so a failure deep in the document can name its place. Conversions
 * check the type first, because QJsonValue answers a mismatch with a default instead of an error.
 * The first failure throws, so callers get no partial result. The functions at the end go the
 * other way, from Qt containers to JSON and bytes.
 */
#include "Core/Json/StrictJson.h"

#include <QJsonParseError>

#include <cmath>

namespace Json {

namespace {

QString describe(DecodingError::Kind kind)
{
    switch (kind) {
    case DecodingError::Kind::missingKey: return QStringLiteral("missing key");
    case DecodingError::Kind::wrongType: return QStringLiteral("wrong type");
    case DecodingError::Kind::invalidValue: return QStringLiteral("invalid value");
    case DecodingError::Kind::unknownKey: return QStringLiteral("unknown key");
    case DecodingError::Kind::malformed: return QStringLiteral("malformed JSON");
    }
    return {};
}

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("boolean");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::String: return QStringLiteral("string");
    case QJsonValue::Array: return QStringLiteral("array");
    case QJsonValue::Object: return QStringLiteral("object");
    case QJsonValue::Undefined: return QStringLiteral("nothing");
    }
    return {};
}

// At the root the parent is empty and the key stands alone, "tracks"; below it a dot joins them,
// so "tracks[2]" and "stem" give "tracks[2].stem".
QString childPath(const QString &parent, const QString &key)
{
    return parent.isEmpty() ? key : parent + QLatin1Char('.') + key;
}

} // namespace

// The base class is initialised before the members, so the message is built from path and detail
// before they are moved away. The three-argument arg() substitutes in one pass, so a "%1" inside a
// path is left as it is.
DecodingError::DecodingError(Kind kind, QString path, QString detail)
    : std::runtime_error(QStringLiteral("%1 at '%2': %3")
                             .arg(describe(kind), path.isEmpty() ? QStringLiteral("<root>") : path, detail)
                             .toStdString())
    , m_kind(kind)
    , m_path(std::move(path))
    , m_detail(std::move(detail))
{
}

// Does not return, which is why the conversions below read the value right after their check
// without an else.
void Value::fail(DecodingError::Kind kind, const QString &detail) const
{
    throw DecodingError(kind, m_path, detail);
}

QString Value::toString() const
{
    if (!m_value.isString())
        fail(DecodingError::Kind::wrongType, QStringLiteral("expected string, found %1").arg(typeName(m_value)));
    return m_value.toString();
}

qint64 Value::toInteger() const
{
    if (!m_value.isDouble())
        fail(DecodingError::Kind::wrongType, QStringLiteral("expected integer, found %1").arg(typeName(m_value)));
    // QJsonValue keeps whole numbers as 64-bit integers; read them without a trip
    // through double. Two defaults tell "not a whole qint64" apart from a real value.
    const qint64 a = m_value.toInteger(0);
    const qint64 b = m_value.toInteger(1);
    // For 2.5 the reads give 0 and 1, so it fails, as does a number outside the qint64 range. A
    // real 0 gives 0 twice and a real 1 gives 1 twice, so both pass; 3.0 passes as 3.
    if (a != b)
        fail(DecodingError::Kind::wrongType, QStringLiteral("expected integer, found %1").arg(m_value.toDouble()));
    return a;
}

double Value::toDouble() const
{
    // Whole numbers pass too, since QJsonValue reports them as Double as well; beyond 2^53 the
    // result may be rounded.
    if (!m_value.isDouble())
        fail(DecodingError::Kind::wrongType, QStringLiteral("expected number, found %1").arg(typeName(m_value)));
    return m_value.toDouble();
}

bool Value::toBool() const
{
    if (!m_value.isBool())
        fail(DecodingError::Kind::wrongType, QStringLiteral("expected boolean, found %1").arg(typeName(m_value)));
    return m_value.toBool();
}

Reader Value::toObject() const
{
    if (!m_value.isObject())
        fail(DecodingError::Kind::wrongType, QStringLiteral("expected object, found %1").arg(typeName(m_value)));
    // The path goes on unchanged; the Reader adds to it when a key is looked up.
    return Reader(m_value.toObject(), m_path);
}

QList<Value> Value::toArray() const
{
    if (!m_value.isArray())
        fail(DecodingError::Kind::wrongType, QStringLiteral("expected array, found %1").arg(typeName(m_value)));
    const QJsonArray array = m_value.toArray();
    QList<Value> result;
    result.reserve(array.size());
    // The index becomes part of the path: element 2 of "tracks" is located at "tracks[2]".
    for (qsizetype i = 0; i < array.size(); ++i)
        result.append(Value(array.at(i), QStringLiteral("%1[%2]").arg(m_path).arg(i)));
    return result;
}

// One element of another type fails the whole list, and the error names that element's index.
QStringList Value::toStringList() const
{
    return toList<QString>([](const Value &v) { return v.toString(); });
}

QList<qint64> Value::toIntegerList() const
{
    return toList<qint64>([](const Value &v) { return v.toInteger(); });
}

Reader::Reader(QJsonObject object, QString path)
    : m_object(std::move(object))
    , m_path(std::move(path))
{
}

Reader Reader::parse(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(DecodingError::Kind::malformed, {},
                            QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset));
    // A top-level array is well-formed JSON but is refused here; the empty path shows as "<root>"
    // in the message.
    if (!document.isObject())
        throw DecodingError(DecodingError::Kind::wrongType, {}, QStringLiteral("expected object at top level"));
    return Reader(document.object());
}

bool Reader::contains(const QString &key) const
{
    const auto it = m_object.constFind(key);
    // A key that is present but null counts as absent, in agreement with optional() and
    // required().
    return it != m_object.constEnd() && !it->isNull();
}

Value Reader::required(const QString &key) const
{
    const auto it = m_object.constFind(key);
    const QString path = childPath(m_path, key);
    if (it == m_object.constEnd())
        throw DecodingError(DecodingError::Kind::missingKey, path, QStringLiteral("required key is missing"));
    // Null has the same kind as an absent key, so callers can handle both alike; only the detail
    // text tells them apart.
    if (it->isNull())
        throw DecodingError(DecodingError::Kind::missingKey, path, QStringLiteral("required key is null"));
    return Value(*it, path);
}

std::optional<Value> Reader::optional(const QString &key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull())
        return std::nullopt;
    return Value(*it, childPath(m_path, key));
}

QMap<QString, QString> Reader::stringMap(const QString &key) const
{
    const Reader inner = object(key);
    QMap<QString, QString> result;
    // The map itself is required, and so is a string under each key. The values do not pass
    // through required(), so a null among them is reported as a wrong type, not as a missing key.
    for (auto it = inner.m_object.constBegin(); it != inner.m_object.constEnd(); ++it)
        result.insert(it.key(), Value(it.value(), childPath(inner.m_path, it.key())).toString());
    return result;
}

// Optional covers absence and null only: a present value of the wrong type still throws from the
// conversion. The same holds for the other opt readers below.
std::optional<QString> Reader::optString(const QString &key) const
{
    auto v = optional(key);
    return v ? std::optional(v->toString()) : std::nullopt;
}

std::optional<qint64> Reader::optInteger(const QString &key) const
{
    auto v = optional(key);
    return v ? std::optional(v->toInteger()) : std::nullopt;
}

std::optional<double> Reader::optNumber(const QString &key) const
{
    auto v = optional(key);
    return v ? std::optional(v->toDouble()) : std::nullopt;
}

std::optional<bool> Reader::optBoolean(const QString &key) const
{
    auto v = optional(key);
    return v ? std::optional(v->toBool()) : std::nullopt;
}

std::optional<QStringList> Reader::optStringList(const QString &key) const
{
    auto v = optional(key);
    return v ? std::optional(v->toStringList()) : std::nullopt;
}

std::optional<QList<qint64>> Reader::optIntegerList(const QString &key) const
{
    auto v = optional(key);
    return v ? std::optional(v->toIntegerList()) : std::nullopt;
}

// Checks this object's own keys only, so nested objects need a call on their own Reader. An
// unknown key is refused even when its value is null.
void Reader::rejectUnknownKeys(const QStringList &known) const
{
    for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
        if (!known.contains(it.key()))
            throw DecodingError(DecodingError::Kind::unknownKey, childPath(m_path, it.key()),
                                QStringLiteral("key is not part of the schema"));
    }
}

// The header declares toArray after Writer, so this body could not sit inside the class like the
// other overloads.
QJsonValue Writer::toJson(const QList<qint64> &v)
{
    return Json::toArray(v);
}

QJsonArray toArray(const QList<qint64> &values)
{
    QJsonArray array;
    // Appended as 64-bit integers, not doubles, so large values come back exact through
    // Value::toInteger.
    for (qint64 v : values)
        array.append(v);
    return array;
}

QJsonObject toObject(const QMap<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QByteArray encode(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so the order in which they were inserted does not affect
    // the bytes.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace Json

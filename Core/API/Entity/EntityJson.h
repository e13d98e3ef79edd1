#pragma once

// Small pieces shared by the JSON forms of the domain values.

#include "Core/Json/StrictJson.h"

#include <QJsonArray>
#include <QList>
#include <QUuid>

#include <optional>

namespace EntityJson {

// The standard 36-character form, upper case.
QString uuidText(const QUuid &id);

// Parses either case; anything else fails naming the value's path.
QUuid uuid(const Json::Value &value);

// Ids made on this machine: kept when the JSON carries one, fresh otherwise
// (data that came from the service has none).
QUuid localId(const Json::Reader &reader, const QString &key);

// Lists and optionals of values that have toJson() / fromJson(const Json::Reader &).
template <typename T> QJsonArray array(const QList<T> &values)
{
    QJsonArray result;
    for (const T &value : values)
        result.append(value.toJson());
    return result;
}

template <typename T> QList<T> objects(const Json::Reader &reader, const QString &key)
{
    return reader.list<T>(key, [](const Json::Value &v) { return T::fromJson(v.toObject()); });
}

template <typename T> std::optional<QList<T>> optObjects(const Json::Reader &reader, const QString &key)
{
    return reader.optList<T>(key, [](const Json::Value &v) { return T::fromJson(v.toObject()); });
}

template <typename T> std::optional<T> optObject(const Json::Reader &reader, const QString &key)
{
    if (const auto v = reader.optional(key))
        return T::fromJson(v->toObject());
    return std::nullopt;
}

} // namespace EntityJson

#pragma once

// Small pieces shared by the JSON forms of the domain values.

#include "Core/Json/StrictJson.h"

#include <QUuid>

namespace EntityJson {

// The standard 36-character form, upper case.
QString uuidText(const QUuid &id);

// Parses either case; anything else fails naming the value's path.
QUuid uuid(const Json::Value &value);

// Ids made on this machine: kept when the JSON carries one, fresh otherwise
// (data that came from the service has none).
QUuid localId(const Json::Reader &reader, const QString &key);

} // namespace EntityJson

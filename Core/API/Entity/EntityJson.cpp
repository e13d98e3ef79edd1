/*
 * Converts UUIDs to and from their JSON text, strict about form.
 */
#include "Core/API/Entity/EntityJson.h"

namespace EntityJson {

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QUuid uuid(const Json::Value &value)
{
    const QString text = value.toString();
    // QUuid also accepts braces; the JSON form never has them.
    const QUuid id = text.size() == 36 ? QUuid::fromString(text) : QUuid();
    // A failed parse and the real all-zero UUID both give a null id; comparing the text keeps the
    // latter valid.
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        value.fail(Json::DecodingError::Kind::invalidValue, QStringLiteral("\"%1\" is not a UUID").arg(text));
    return id;
}

QUuid localId(const Json::Reader &reader, const QString &key)
{
    // A malformed id that is present fails instead of being replaced.
    if (const auto v = reader.optional(key))
        return uuid(*v);
    return QUuid::createUuid();
}

} // namespace EntityJson

/*
 * Converts composition entries, and whole compositions keyed by track id, to and from JSON. A
 * composition is one JSON object with an array of entries per track, and each entry converts its
 * own effects.
 */
#include "Core/API/Entity/V3CompositionEntry.h"

#include "Core/API/Entity/EntityJson.h"

// These names are separate from the JSON form, which stores the raw number: high is "high" here
// but 1 in toJson().
QString strengthName(V3CompositionEntry::Strength strength)
{
    switch (strength) {
    case V3CompositionEntry::Strength::mute: return QStringLiteral("mute");
    case V3CompositionEntry::Strength::low: return QStringLiteral("low");
    case V3CompositionEntry::Strength::high: return QStringLiteral("high");
    case V3CompositionEntry::Strength::special: return QStringLiteral("special");
    }
    return {};
}

QJsonObject V3CompositionEntry::toJson() const
{
    return Json::Writer()
        .set("id", EntityJson::uuidText(id))
        .set("strength", rawValue(strength))
        .set("sampleIndex", sampleIndex)
        .set("effects", EntityJson::array(effects))
        .object();
}

V3CompositionEntry V3CompositionEntry::fromJson(const Json::Reader &r)
{
    // The Json::Value is kept so that an unknown number is reported against it.
    const Json::Value strengthValue = r.required("strength");
    const qint64 raw = strengthValue.toInteger();
    // Only -1 to 2 have a case; 3 fails with "unknown strength 3".
    const auto strength = fromRawValue<Strength>(raw);
    if (!strength)
        strengthValue.fail(Json::DecodingError::Kind::invalidValue, QStringLiteral("unknown strength %1").arg(raw));
    // sampleIndex is not checked against any track here, so users of the entry must do that.
    return V3CompositionEntry{
        .id = EntityJson::localId(r, "id"),
        .strength = *strength,
        .sampleIndex = r.integer("sampleIndex"),
        .effects = EntityJson::objects<V3CompositionEffect>(r, "effects"),
    };
}

QJsonObject compositionToJson(const V3Composition &composition)
{
    QJsonObject object;
    for (auto it = composition.constBegin(); it != composition.constEnd(); ++it)
        object.insert(it.key(), EntityJson::array(it.value()));
    return object;
}

V3Composition compositionFromJson(const Json::Value &value)
{
    const Json::Reader reader = value.toObject();
    V3Composition composition;
    // Every key is taken as a track id, so no name is refused.
    for (const QString &trackId : reader.object().keys())
        composition.insert(trackId, EntityJson::objects<V3CompositionEntry>(reader, trackId));
    return composition;
}

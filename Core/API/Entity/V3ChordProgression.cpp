/*
 * Converts a chord progression to and from JSON, leaving unset optionals out when writing.
 */
#include "Core/API/Entity/V3ChordProgression.h"

#include "Core/API/Entity/EntityJson.h"

QJsonObject V3ChordProgression::toJson() const
{
    return Json::Writer()
        .set("id", EntityJson::uuidText(id))
        .setIf("keyId", keyId)
        .set("key", key.toJson())
        .set("progression", progression)
        .setIf("keyDegrees", keyDegrees)
        .setIf("progressionDegrees", progressionDegrees)
        .object();
}

// Without an "id" each call makes a new one, so decoding the same JSON twice gives values that
// compare unequal, as operator== includes the id.
V3ChordProgression V3ChordProgression::fromJson(const Json::Reader &r)
{
    return V3ChordProgression{
        .id = EntityJson::localId(r, "id"),
        .keyId = r.optString("keyId"),
        .key = ScaleKey::fromJson(r.required("key")),
        .progression = r.string("progression"),
        .keyDegrees = r.optIntegerList("keyDegrees"),
        .progressionDegrees = r.optIntegerList("progressionDegrees"),
    };
}

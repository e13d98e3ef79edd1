/*
 * Converts tracks, and the list that holds them, to JSON and back. Track data hands each track to
 * V3Track, which in turn hands over its samples and effects.
 */
#include "Core/API/Entity/V3Track.h"

#include "Core/API/Entity/EntityJson.h"

QJsonObject V3Track::toJson() const
{
    Json::Writer w;
    w.set("id", id)
        .set("stem", rawValue(stem))
        .set("stemName", stemName)
        .set("samples", EntityJson::array(samples))
        .set("volume", volume)
        .set("outroEnabled", outroEnabled);
    // An empty list is written and an absent one is not, because the two compare as different even
    // though both mean no effects.
    if (effects)
        w.set("effects", EntityJson::array(*effects));
    if (!untypedJson.isEmpty())
        w.set("untypedJson", untypedJson);
    return w.object();
}

V3Track V3Track::fromJson(const Json::Reader &r)
{
    // Read as optional because toJson writes this key only when the object has content.
    const auto untyped = r.optional("untypedJson");
    return V3Track{
        .id = r.string("id"),
        .stem = stemFromJson(r.required("stem")),
        .stemName = r.string("stemName"),
        .samples = EntityJson::objects<V3Sample>(r, "samples"),
        .volume = r.number("volume"),
        .effects = EntityJson::optObjects<V3TrackEffect>(r, "effects"),
        .outroEnabled = r.boolean("outroEnabled"),
        .untypedJson = untyped ? untyped->toObject().object() : QJsonObject(),
    };
}

QJsonObject V3TrackData::toJson() const
{
    return Json::Writer().set("id", EntityJson::uuidText(id)).set("tracks", EntityJson::array(tracks)).object();
}

V3TrackData V3TrackData::fromJson(const Json::Reader &r)
{
    // The order of the array matters: a track's position in it is its index.
    return V3TrackData{
        .id = EntityJson::localId(r, "id"),
        .tracks = EntityJson::objects<V3Track>(r, "tracks"),
    };
}

#include "Core/API/Entity/V3Track.h"

#include "Core/API/Entity/EntityJson.h"

QJsonObject V3Track::toJson() const
{
    QJsonArray sampleArray;
    for (const auto &sample : samples)
        sampleArray.append(sample.toJson());
    Json::Writer w;
    w.set("id", id)
        .set("stem", rawValue(stem))
        .set("stemName", stemName)
        .set("samples", sampleArray)
        .set("volume", volume)
        .set("outroEnabled", outroEnabled);
    if (effects) {
        QJsonArray effectArray;
        for (const auto &effect : *effects)
            effectArray.append(effect.toJson());
        w.set("effects", effectArray);
    }
    return w.object();
}

V3Track V3Track::fromJson(const Json::Reader &r)
{
    return V3Track{
        .id = r.string("id"),
        .stem = stemFromJson(r.required("stem")),
        .stemName = r.string("stemName"),
        .samples = r.list<V3Sample>("samples", [](const Json::Value &v) { return V3Sample::fromJson(v.toObject()); }),
        .volume = r.number("volume"),
        .effects = r.optList<V3TrackEffect>(
            "effects", [](const Json::Value &v) { return V3TrackEffect::fromJson(v.toObject()); }),
        .outroEnabled = r.boolean("outroEnabled"),
    };
}

QJsonObject V3TrackData::toJson() const
{
    QJsonArray array;
    for (const auto &track : tracks)
        array.append(track.toJson());
    return Json::Writer().set("id", EntityJson::uuidText(id)).set("tracks", array).object();
}

V3TrackData V3TrackData::fromJson(const Json::Reader &r)
{
    return V3TrackData{
        .id = EntityJson::localId(r, "id"),
        .tracks = r.list<V3Track>("tracks", [](const Json::Value &v) { return V3Track::fromJson(v.toObject()); }),
    };
}

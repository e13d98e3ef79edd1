/*
 * Turns a project into JSON and back under the same seven keys, and counts its non-fill tracks.
 * Nested values are left to their own types, and reading from bytes only parses the document
 * before taking the same path as reading from a Reader.
 */
#include "Core/API/Entity/V3Project.h"

#include "Core/API/Entity/EntityJson.h"

#include <algorithm>

qint64 V3Project::analyticsTrackCount() const
{
    return std::count_if(trackData.tracks.cbegin(), trackData.tracks.cend(),
                         [](const V3Track &t) { return !isFill(t.stem); });
}

QJsonObject V3Project::toJson() const
{
    Json::Writer w;
    w.set("id", EntityJson::uuidText(id))
        .set("name", name)
        .set("key", key.toJson())
        .set("bpm", bpm)
        .set("trackData", trackData.toJson());
    // A composition that is present but empty is still written, since equality tells it apart from
    // an absent one.
    if (composition)
        w.set("composition", compositionToJson(*composition));
    if (compositionForExtension)
        w.set("compositionForExtension", compositionToJson(*compositionForExtension));
    return w.object();
}

V3Project V3Project::fromJson(const Json::Reader &r)
{
    std::optional<V3Composition> composition;
    if (const auto v = r.optional("composition"))
        composition = compositionFromJson(*v);
    std::optional<V3Composition> extension;
    if (const auto v = r.optional("compositionForExtension"))
        extension = compositionFromJson(*v);
    // A field added to the struct must be added both here and in toJson, or a save and reload
    // loses it.
    return V3Project{
        .id = EntityJson::localId(r, "id"),
        .name = r.string("name"),
        .key = ScaleKey::fromJson(r.required("key")),
        .bpm = r.integer("bpm"),
        .trackData = V3TrackData::fromJson(r.object("trackData")),
        .composition = std::move(composition),
        .compositionForExtension = std::move(extension),
    };
}

V3Project V3Project::fromJson(const QByteArray &document)
{
    return fromJson(Json::Reader::parse(document));
}

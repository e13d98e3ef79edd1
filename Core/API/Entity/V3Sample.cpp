/*
 * Converts a sample to and from JSON and works with its genres. Fills are samples themselves, so
 * conversion and genre filling both descend into them. Whatever toJson leaves out, fromJson reads
 * back as an absent value or an empty object.
 */
#include "Core/API/Entity/V3Sample.h"

#include "Core/API/Entity/EntityJson.h"

bool V3Sample::operator==(const V3Sample &) const = default;

std::optional<QString> V3Sample::analyticsGenres() const
{
    if (genres.isEmpty())
        return std::nullopt;
    // Sorting makes equal sets of genres give equal text: "pop" and "house" come out as
    // "house,pop".
    QStringList keys = genres.keys();
    keys.sort();
    return keys.join(QLatin1Char(','));
}

V3Sample V3Sample::recursivelyUpdated(const QMap<QString, QString> &newGenres) const
{
    // The check is on this sample alone: when it has genres, its fills are not visited, even those
    // without any.
    if (!genres.isEmpty())
        return *this;
    V3Sample copy = *this;
    copy.genres = newGenres;
    if (copy.fills) {
        // The loop works on the copy's list. QList shares its data until written to, and iterating
        // the non-const list detaches it first, so this sample's own fills stay as they were.
        for (V3Sample &fill : *copy.fills)
            fill = fill.recursivelyUpdated(newGenres);
    }
    return copy;
}

QJsonObject V3Sample::toJson() const
{
    Json::Writer w;
    w.set("id", id)
        .set("name", name)
        .set("stemId", rawValue(stemId))
        .set("stemName", stemName)
        .set("packId", packId)
        .set("packName", packName)
        .set("chordId", chordId)
        .set("instrumentId", instrumentId)
        .set("instrumentName", instrumentName)
        .set("phraseId", phraseId)
        .set("paths", QJsonArray::fromStringList(paths))
        .set("genres", Json::toObject(genres))
        .set("originalBpm", originalBpm)
        .set("bpmRange", Json::toArray(bpmRange))
        .setIf("outroPath", outroPath)
        .setIf("bpms", bpms);
    if (chordProgression)
        w.set("chordProgression", chordProgression->toJson());
    // An empty list of fills is written as an empty array; only an absent one leaves the key out.
    if (fills)
        w.set("fills", EntityJson::array(*fills));
    if (!untypedJson.isEmpty())
        w.set("untypedJson", untypedJson);
    return w.object();
}

V3Sample V3Sample::fromJson(const Json::Reader &r)
{
    // A missing key becomes an empty object below, which is the state toJson writes no key for.
    const auto untyped = r.optional("untypedJson");
    return V3Sample{
        .id = r.string("id"),
        .name = r.string("name"),
        .stemId = stemFromJson(r.required("stemId")),
        .stemName = r.string("stemName"),
        .packId = r.string("packId"),
        .packName = r.string("packName"),
        .chordId = r.string("chordId"),
        .instrumentId = r.string("instrumentId"),
        .instrumentName = r.string("instrumentName"),
        .phraseId = r.string("phraseId"),
        .paths = r.stringList("paths"),
        .genres = r.stringMap("genres"),
        .chordProgression = EntityJson::optObject<V3ChordProgression>(r, "chordProgression"),
        .originalBpm = r.integer("originalBpm"),
        .bpmRange = r.integerList("bpmRange"),
        .outroPath = r.optString("outroPath"),
        .bpms = r.optIntegerList("bpms"),
        .fills = EntityJson::optObjects<V3Sample>(r, "fills"),
        .untypedJson = untyped ? untyped->toObject().object() : QJsonObject(),
    };
}

/*
 * Gives track and block effects one shared JSON form through two templates, so both types keep the
 * same keys.
 */
#include "Core/API/Entity/V3Effect.h"

#include "Core/API/Entity/EntityJson.h"

namespace {

template <typename E> QJsonObject effectToJson(const E &e)
{
    return Json::Writer().set("id", EntityJson::uuidText(e.id)).set("name", e.name).set("value", e.value).object();
}

// Reads the id with uuid(), not localId(): an effect without an id is an error and gets no fresh
// one. The name is not checked against known codes here.
template <typename E> E effectFromJson(const Json::Reader &r)
{
    return E{
        .id = EntityJson::uuid(r.required("id")),
        .name = r.string("name"),
        .value = r.number("value"),
    };
}

} // namespace

QJsonObject V3TrackEffect::toJson() const
{
    return effectToJson(*this);
}
V3TrackEffect V3TrackEffect::fromJson(const Json::Reader &reader)
{
    return effectFromJson<V3TrackEffect>(reader);
}
QJsonObject V3CompositionEffect::toJson() const
{
    return effectToJson(*this);
}
V3CompositionEffect V3CompositionEffect::fromJson(const Json::Reader &reader)
{
    return effectFromJson<V3CompositionEffect>(reader);
}

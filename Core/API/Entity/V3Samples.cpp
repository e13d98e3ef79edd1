/*
 * Converts one page of samples, with its paging data and facets, to JSON and back. The response
 * hands each part to that part's own type, and reading from bytes parses first and then uses the
 * Reader overload.
 */
#include "Core/API/Entity/V3Samples.h"

#include "Core/API/Entity/EntityJson.h"

QJsonObject V3SamplesFacets::toJson() const
{
    return Json::Writer()
        .set("genres", QJsonArray::fromStringList(genres))
        .set("instruments", QJsonArray::fromStringList(instruments))
        .set("genreGroups", QJsonArray::fromStringList(genreGroups))
        .set("instrumentGroups", QJsonArray::fromStringList(instrumentGroups))
        .object();
}

V3SamplesFacets V3SamplesFacets::fromJson(const Json::Reader &r)
{
    return V3SamplesFacets{
        .genres = r.stringList("genres"),
        .instruments = r.stringList("instruments"),
        .genreGroups = r.stringList("genreGroups"),
        .instrumentGroups = r.stringList("instrumentGroups"),
    };
}

QJsonObject V3SamplesResponse::toJson() const
{
    return Json::Writer()
        .set("samples", EntityJson::array(samples))
        .set("pagination", pagination.toJson())
        .set("facets", facets.toJson())
        .object();
}

V3SamplesResponse V3SamplesResponse::fromJson(const Json::Reader &r)
{
    // Braced initialisers run in order, so samples are decoded before pagination and facets. The
    // first part that throws ends the call, and the caller never gets a half-filled response.
    return V3SamplesResponse{
        .samples = EntityJson::objects<V3Sample>(r, "samples"),
        .pagination = V3Pagination::fromJson(r.object("pagination")),
        .facets = V3SamplesFacets::fromJson(r.object("facets")),
    };
}

V3SamplesResponse V3SamplesResponse::fromJson(const QByteArray &document)
{
    return fromJson(Json::Reader::parse(document));
}

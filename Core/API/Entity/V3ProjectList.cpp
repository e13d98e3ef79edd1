/*
 * Writes the four paging numbers to JSON and reads them back under the same keys, so a key renamed
 * on one side must change on the other.
 */
#include "Core/API/Entity/V3ProjectList.h"

#include "Core/Json/StrictJson.h"

QJsonObject V3Pagination::toJson() const
{
    return Json::Writer().set("total", total).set("page", page).set("limit", limit).set("pages", pages).object();
}

V3Pagination V3Pagination::fromJson(const Json::Reader &r)
{
    return V3Pagination{
        .total = r.integer("total"),
        .page = r.integer("page"),
        .limit = r.integer("limit"),
        .pages = r.integer("pages"),
    };
}

/*
 * Converts a token record to and from JSON and judges whether it has run out. Each field is
 * optional in both directions, so an incomplete record keeps its gaps through storage.
 */
#include "Core/API/Entity/V3TokenResponse.h"

#include "Core/Json/StrictJson.h"

bool V3TokenResponse::isExpired(qint64 now) const
{
    if (!createdAt || !expiresIn)
        return false;
    // The comparison is strict: with createdAt 1000 and expiresIn 3600, the record is still good
    // at 4600 and expired at 4601.
    return *createdAt + *expiresIn < now;
}

QJsonObject V3TokenResponse::toJson() const
{
    return Json::Writer()
        .setIf("accessToken", accessToken)
        .setIf("tokenType", tokenType)
        .setIf("expiresIn", expiresIn)
        .setIf("refreshToken", refreshToken)
        .setIf("scope", scope)
        .setIf("createdAt", createdAt)
        .object();
}

V3TokenResponse V3TokenResponse::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    return V3TokenResponse{
        .accessToken = r.optString("accessToken"),
        .tokenType = r.optString("tokenType"),
        .expiresIn = r.optInteger("expiresIn"),
        .refreshToken = r.optString("refreshToken"),
        .scope = r.optString("scope"),
        .createdAt = r.optInteger("createdAt"),
    };
}

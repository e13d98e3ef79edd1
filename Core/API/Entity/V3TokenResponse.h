#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The token record of a sign-in. Kept in the secret store as its JSON.
struct V3TokenResponse {
    std::optional<QString> accessToken;
    std::optional<QString> tokenType;
    std::optional<qint64> expiresIn; // lifetime in seconds
    std::optional<QString> refreshToken;
    std::optional<QString> scope;
    std::optional<qint64> createdAt; // whole seconds since 1970-01-01 UTC

    bool operator==(const V3TokenResponse &) const = default;

    // True once createdAt + expiresIn lies in the past. A record without both
    // fields cannot be judged and counts as not expired.
    bool isExpired(qint64 nowSecondsSinceEpoch) const;

    QJsonObject toJson() const;
    static V3TokenResponse fromJson(const QJsonObject &object); // throws Json::DecodingError
};

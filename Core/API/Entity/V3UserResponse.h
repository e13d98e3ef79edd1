#pragma once

#include <QString>

#include <optional>

// The signed-in account.
struct V3UserResponse {
    std::optional<QString> id; // the account id as decimal text
    QString email;
    std::optional<QString> plan; // the service's plan tier code, e.g. "free"
    std::optional<QString> webPlan;

    bool operator==(const V3UserResponse &) const = default;

    // From the service's account, whose id is an integer.
    static V3UserResponse fromAccount(std::optional<qint64> accountId, QString email, std::optional<QString> plan,
                                      std::optional<QString> webPlan)
    {
        return V3UserResponse{
            .id = accountId ? std::optional(QString::number(*accountId)) : std::nullopt,
            .email = std::move(email),
            .plan = std::move(plan),
            .webPlan = std::move(webPlan),
        };
    }
};

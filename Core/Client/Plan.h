#pragma once

// The account's plan tier, as the account record reports it.

#include "Core/Entity/RawValue.h"

#include <QObject>
#include <QString>

#include <optional>

// In a namespace of its own so that the meta-object system (and a screen) can name the cases.
namespace PlanTier {
Q_NAMESPACE
enum class Plan { free, artistPro, artistUnlimited };
Q_ENUM_NS(Plan)
} // namespace PlanTier
using PlanTier::Plan;

template <> struct RawValues<Plan> {
    static constexpr std::array cases{std::pair{Plan::free, "free"}, std::pair{Plan::artistPro, "artist_pro"},
                                      std::pair{Plan::artistUnlimited, "artist_unlimited"}};
};

// None, "" and "free" give free; "artist_pro" and "artist_unlimited" their tiers
// (exact match); anything else is logged as an error and gives free.
Plan planFromAPIValue(const std::optional<QString> &apiValue);

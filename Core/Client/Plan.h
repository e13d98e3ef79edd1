#pragma once

// The account's plan tier, as the account record reports it.

#include "Core/Entity/RawValue.h"

#include <QString>

#include <optional>

enum class Plan { free, artistPro, artistUnlimited };

template <> struct RawValues<Plan> {
    static constexpr std::array cases{std::pair{Plan::free, "free"}, std::pair{Plan::artistPro, "artist_pro"},
                                      std::pair{Plan::artistUnlimited, "artist_unlimited"}};
};

// None, "" and "free" give free; "artist_pro" and "artist_unlimited" their tiers
// (exact match); anything else is logged as an error and gives free.
Plan planFromAPIValue(const std::optional<QString> &apiValue);

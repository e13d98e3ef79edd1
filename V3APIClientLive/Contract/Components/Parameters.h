#pragma once

// Components.Parameters: the shared request parameters of the service's API.

#include "Core/Entity/RawValue.h"

#include <array>
#include <utility>

namespace V3APIContract::Components::Parameters {

// "Accept-Language" of the five operations that send it.
enum class AcceptLanguage { en, ja };

// "sort_by" and "sort_order" of the project list.
enum class SortBy { created_at, updated_at, name };
enum class SortOrder { asc, desc };

} // namespace V3APIContract::Components::Parameters

template <> struct RawValues<V3APIContract::Components::Parameters::AcceptLanguage> {
    using E = V3APIContract::Components::Parameters::AcceptLanguage;
    static constexpr std::array cases{std::pair{E::en, "en"}, std::pair{E::ja, "ja"}};
};
template <> struct RawValues<V3APIContract::Components::Parameters::SortBy> {
    using E = V3APIContract::Components::Parameters::SortBy;
    static constexpr std::array cases{std::pair{E::created_at, "created_at"}, std::pair{E::updated_at, "updated_at"},
                                      std::pair{E::name, "name"}};
};
template <> struct RawValues<V3APIContract::Components::Parameters::SortOrder> {
    using E = V3APIContract::Components::Parameters::SortOrder;
    static constexpr std::array cases{std::pair{E::asc, "asc"}, std::pair{E::desc, "desc"}};
};

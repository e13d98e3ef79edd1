#pragma once

// Raw values of enumerations: the text (or number) each case has on the wire,
// in storage and in analytics. An enumeration opts in by specialising
// RawValues<E> with its cases in declared order:
//
//   template <> struct RawValues<V3Stem> {
//       static constexpr std::array cases{ std::pair{V3Stem::melody, "me"}, ... };
//   };
//
// fromRawValue matches exactly and gives nothing for any other text.

#include <QString>

#include <array>
#include <optional>
#include <utility>

template <typename E> struct RawValues;

template <typename E> QString rawValue(E value)
{
    for (const auto &[c, raw] : RawValues<E>::cases) {
        if (c == value)
            return QString::fromUtf8(raw);
    }
    return {};
}

template <typename E> std::optional<E> fromRawValue(const QString &raw)
{
    for (const auto &[c, text] : RawValues<E>::cases) {
        if (raw == QLatin1StringView(text))
            return c;
    }
    return std::nullopt;
}

// Every case, in declared order.
template <typename E> constexpr auto allCases()
{
    std::array<E, RawValues<E>::cases.size()> result{};
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = RawValues<E>::cases[i].first;
    return result;
}

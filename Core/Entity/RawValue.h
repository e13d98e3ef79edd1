#pragma once

// Raw values of enumerations: the text (or number) each case has on the wire,
// in storage and in analytics. An enumeration opts in by specialising
// RawValues<E> with its cases in declared order:
//
//   template <> struct RawValues<V3Stem> {
//       static constexpr std::array cases{ std::pair{V3Stem::melody, "me"}, ... };
//   };
//
// A table of texts gives QString raw values; a table of numbers (int, float)
// gives raw values of that number type.
// fromRawValue matches exactly and gives nothing for any other value.

#include <QString>

#include <array>
#include <optional>
#include <type_traits>
#include <utility>

template <typename E> struct RawValues;

template <typename E> using RawValueStorage = std::remove_cvref_t<decltype(RawValues<E>::cases[0].second)>;

template <typename E>
concept NumericRawValues = std::is_arithmetic_v<RawValueStorage<E>>;

template <typename E> auto rawValue(E value)
{
    if constexpr (NumericRawValues<E>) {
        for (const auto &[c, raw] : RawValues<E>::cases) {
            if (c == value)
                return raw;
        }
        return RawValueStorage<E>{};
    } else {
        for (const auto &[c, raw] : RawValues<E>::cases) {
            if (c == value)
                return QString::fromUtf8(raw);
        }
        return QString();
    }
}

template <typename E>
requires(!NumericRawValues<E>) std::optional<E> fromRawValue(const QString &raw)
{
    for (const auto &[c, text] : RawValues<E>::cases) {
        if (raw == QLatin1StringView(text))
            return c;
    }
    return std::nullopt;
}

template <typename E, typename N>
requires NumericRawValues<E> && std::is_arithmetic_v<N> std::optional<E> fromRawValue(N raw)
{
    for (const auto &[c, number] : RawValues<E>::cases) {
        if (number == raw)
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

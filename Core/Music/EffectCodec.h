#pragma once

#include "Core/API/Entity/V3Effect.h"
#include "Core/Entity/EffectSelectionType.h"
#include "Core/Entity/RawValue.h"

#include <QList>
#include <QMap>

#include <algorithm>

// Between a project's named effect lists and the map from effect kind to
// amount (0...1) that the effect panels and the audio engine use.
namespace EffectCodec {

// An amount not above this counts as off.
constexpr double tolerance = 0.0001;

// Known codes only, each amount bounded to 0...1; a later effect of a kind wins.
template <NamedEffect E> QMap<EffectSelectionType, double> values(const QList<E> &effects)
{
    QMap<EffectSelectionType, double> result;
    for (const E &effect : effects) {
        if (auto kind = fromRawValue<EffectSelectionType>(effect.name))
            result.insert(*kind, std::clamp(effect.value, 0.0, 1.0));
    }
    return result;
}

// One effect per kind above the tolerance, in the kinds' declared order, fresh ids.
template <NamedEffect E> QList<E> effects(const QMap<EffectSelectionType, double> &values)
{
    QList<E> result;
    for (EffectSelectionType kind : allCases<EffectSelectionType>()) {
        auto it = values.constFind(kind);
        if (it == values.constEnd())
            continue;
        const double amount = std::clamp(it.value(), 0.0, 1.0);
        if (amount > tolerance)
            result.append(E::make(rawValue(kind), amount));
    }
    return result;
}

} // namespace EffectCodec

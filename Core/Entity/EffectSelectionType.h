#pragma once

#include "Core/API/Entity/V3Stem.h"
#include "Core/Entity/RawValue.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

// The ten effects a user can put on a track or a block. The raw code is the
// effect's identity and the name of its V3TrackEffect / V3CompositionEffect.
enum class EffectSelectionType { highCut, lowCut, bitcrusher, distortion, chorus, phaser, delay, flanger, reverb, wah };

template <> struct RawValues<EffectSelectionType> {
    static constexpr std::array cases{
        std::pair{EffectSelectionType::highCut, "high_cut"},
        std::pair{EffectSelectionType::lowCut, "low_cut"},
        std::pair{EffectSelectionType::bitcrusher, "bitcrusher"},
        std::pair{EffectSelectionType::distortion, "distortion"},
        std::pair{EffectSelectionType::chorus, "chorus"},
        std::pair{EffectSelectionType::phaser, "phaser"},
        std::pair{EffectSelectionType::delay, "delay"},
        std::pair{EffectSelectionType::flanger, "flanger"},
        std::pair{EffectSelectionType::reverb, "reverb"},
        std::pair{EffectSelectionType::wah, "wah"},
    };
};

// The effects offered for a stem kind, in display order; never empty.
QList<EffectSelectionType> effectsFor(V3Stem stem);

// The effect's name in the app language ("High Cut" / "ハイカット").
QString title(EffectSelectionType effect);

// The name of the effect's single amount in the app language.
QString parameterLabel(EffectSelectionType effect);

// One sentence on what the effect does to this kind of stem, in the app
// language, beginning with the effect's title and a colon.
QString description(EffectSelectionType effect, V3Stem stem);

#pragma once

#include "Core/API/Entity/V3Effect.h"
#include "Core/Entity/RawValue.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace Json {
class Reader;
class Value;
} // namespace Json

// One block of one track.
struct V3CompositionEntry {
    // How the block plays. The raw value indexes a sample's paths (low 0, high 1,
    // special 2); mute plays nothing.
    enum class Strength { mute, low, high, special };

    QUuid id = QUuid::createUuid(); // made locally; never travels to the service
    Strength strength = Strength::low;
    qint64 sampleIndex = 0; // into the track's samples; may be out of range
    QList<V3CompositionEffect> effects;

    bool operator==(const V3CompositionEntry &) const = default;

    QJsonObject toJson() const;
    static V3CompositionEntry fromJson(const Json::Reader &reader); // throws Json::DecodingError
};

template <> struct RawValues<V3CompositionEntry::Strength> {
    static constexpr std::array cases{
        std::pair{V3CompositionEntry::Strength::mute, -1},
        std::pair{V3CompositionEntry::Strength::low, 0},
        std::pair{V3CompositionEntry::Strength::high, 1},
        std::pair{V3CompositionEntry::Strength::special, 2},
    };
};

// "mute", "low", "high", "special": the texts analytics reports.
QString strengthName(V3CompositionEntry::Strength strength);

// Blocks per track, keyed by track id; entry i of every list is block column i.
using V3Composition = QMap<QString, QList<V3CompositionEntry>>;

QJsonObject compositionToJson(const V3Composition &composition);
V3Composition compositionFromJson(const Json::Value &value); // throws Json::DecodingError

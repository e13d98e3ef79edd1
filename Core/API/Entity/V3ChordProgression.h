#pragma once

#include "Core/Entity/ScaleKey.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace Json {
class Reader;
}

// The chords of a sample and the key they are in.
struct V3ChordProgression {
    QUuid id = QUuid::createUuid(); // made locally; never travels to the service
    std::optional<QString> keyId;
    ScaleKey key;
    QString progression; // blocks joined by "+", the chords of one block by "-"
    std::optional<QList<qint64>> keyDegrees;
    std::optional<QList<qint64>> progressionDegrees;

    bool operator==(const V3ChordProgression &) const = default;

    QJsonObject toJson() const;
    static V3ChordProgression fromJson(const Json::Reader &reader); // throws Json::DecodingError
};

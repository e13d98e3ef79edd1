#pragma once

#include "Core/API/Entity/V3Effect.h"
#include "Core/API/Entity/V3Sample.h"
#include "Core/API/Entity/V3Stem.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace Json {
class Reader;
}

// One track of a project: one stem kind, its candidate samples and its mix.
struct V3Track {
    QString id; // unique within a project
    V3Stem stem = V3Stem::melody;
    QString stemName;
    QList<V3Sample> samples;                     // the first is the one played; blocks refer to them by index
    double volume = 0;                           // linear gain, 0...1; 0 is the muted state
    std::optional<QList<V3TrackEffect>> effects; // absent counts as empty
    bool outroEnabled = true;
    // Keys of the service's track that the client does not know, sent back unchanged.
    QJsonObject untypedJson;

    bool operator==(const V3Track &) const = default;

    QJsonObject toJson() const;
    static V3Track fromJson(const Json::Reader &reader); // throws Json::DecodingError
};

struct V3TrackData {
    QUuid id = QUuid::createUuid(); // made locally; never travels to the service
    QList<V3Track> tracks;          // in display order; a track's position is its index

    bool operator==(const V3TrackData &) const = default;

    QJsonObject toJson() const;
    static V3TrackData fromJson(const Json::Reader &reader); // throws Json::DecodingError
};

#pragma once

#include "Core/API/Entity/V3CompositionEntry.h"
#include "Core/API/Entity/V3Track.h"
#include "Core/Entity/ScaleKey.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace Json {
class Reader;
}

// One project (song). Equal when all seven fields are equal: that is how the
// editing state tells unsaved changes.
struct V3Project {
    QUuid id = QUuid::createUuid(); // made locally; the service's id is a separate remoteId
    QString name;
    ScaleKey key;
    qint64 bpm = 120; // beats per minute; one block is 16 beats, 960 / bpm seconds
    V3TrackData trackData;
    std::optional<V3Composition> composition; // absent: no arrangement at all
    std::optional<V3Composition> compositionForExtension;

    bool operator==(const V3Project &) const = default;

    // Tracks whose stem is neither fill start nor fill end.
    qint64 analyticsTrackCount() const;

    // A copy ready to play and edit: block effects moved to tracks that have
    // none, every track given blocks in both arrangements, entries of missing
    // tracks dropped. Defined with the project state (ProjectNormalization.cpp).
    V3Project normalizingCompositionLengths() const;
    // A copy whose fill tracks are rebuilt from the first drums track's fills.
    V3Project withDerivedFillTracks() const;

    QJsonObject toJson() const;
    static V3Project fromJson(const Json::Reader &reader); // throws Json::DecodingError
    static V3Project fromJson(const QByteArray &document);  // throws Json::DecodingError
};

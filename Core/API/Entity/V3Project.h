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

    // Calls visit(track, entry, sample) for each block of the arrangement that
    // plays: not muted, and naming a sample its track has. In track order.
    template <typename Visit> void forEachAudibleBlock(Visit &&visit) const
    {
        if (!composition)
            return;
        for (const V3Track &track : trackData.tracks) {
            const auto entries = composition->constFind(track.id);
            if (entries == composition->constEnd())
                continue;
            for (const V3CompositionEntry &entry : *entries) {
                if (entry.strength == V3CompositionEntry::Strength::mute)
                    continue;
                if (entry.sampleIndex < 0 || entry.sampleIndex >= track.samples.size())
                    continue;
                visit(track, entry, track.samples.at(entry.sampleIndex));
            }
        }
    }

    // A copy ready to play and edit: block effects moved to tracks that have
    // none, every track given blocks in both arrangements, entries of missing
    // tracks dropped. Defined with the project state (ProjectNormalization.cpp).
    V3Project normalizingCompositionLengths() const;
    // A copy whose fill tracks are rebuilt from the first drums track's fills.
    V3Project withDerivedFillTracks() const;

    QJsonObject toJson() const;
    static V3Project fromJson(const Json::Reader &reader); // throws Json::DecodingError
    static V3Project fromJson(const QByteArray &document); // throws Json::DecodingError
};

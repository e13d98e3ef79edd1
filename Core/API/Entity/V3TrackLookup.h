#pragma once

// A track of a project looked up by its id.

#include "Core/API/Entity/V3Track.h"

#include <QString>

// The track with this id, or null.
inline const V3Track *trackWithId(const V3TrackData &data, const QString &trackId)
{
    for (const V3Track &track : data.tracks)
        if (track.id == trackId)
            return &track;
    return nullptr;
}

inline V3Track *trackWithId(V3TrackData &data, const QString &trackId)
{
    for (V3Track &track : data.tracks)
        if (track.id == trackId)
            return &track;
    return nullptr;
}

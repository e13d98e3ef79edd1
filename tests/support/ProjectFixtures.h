#pragma once

#include "Core/API/Entity/V3Project.h"

#include <QStringList>

// The ids of the project's tracks, fill tracks included, in order.
inline QStringList trackIds(const V3Project &project)
{
    QStringList ids;
    for (const V3Track &track : project.trackData.tracks)
        ids << track.id;
    return ids;
}

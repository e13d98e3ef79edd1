#pragma once

#include "Core/API/Entity/V3Stem.h"

#include <QMap>
#include <QString>

// Instrument tags of the tonal stems, each a map of tag code to display name.
struct V3InstrumentTags {
    QMap<QString, QString> bs; // bass
    QMap<QString, QString> bc; // chords
    QMap<QString, QString> me; // melody

    bool operator==(const V3InstrumentTags &) const = default;

    static const V3InstrumentTags &empty();
    bool isEmpty() const { return bs.isEmpty() && bc.isEmpty() && me.isEmpty(); }

    // The map of a tonal stem; an empty map for the others.
    QMap<QString, QString> tags(V3Stem stem) const;
};

// The tags offered for project creation.
struct V3TagsResponse {
    QMap<QString, QString> genres; // genre code to display name
    V3InstrumentTags instruments;

    bool operator==(const V3TagsResponse &) const = default;
};

// One tempo range of a genre group, both bounds in beats per minute.
struct V3GenreGroupBpmRange {
    QString genreGroup;
    qint64 minBpm = 0;
    qint64 maxBpm = 0;

    bool operator==(const V3GenreGroupBpmRange &) const = default;
};

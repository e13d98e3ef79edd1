#pragma once

#include "Core/API/Entity/V3ChordProgression.h"
#include "Core/API/Entity/V3Stem.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace Json {
class Reader;
}

// One sample (loop) of the service's catalogue.
struct V3Sample {
    QString id;
    QString name;
    V3Stem stemId = V3Stem::melody;
    QString stemName;
    QString packId;
    QString packName;
    QString chordId;
    QString instrumentId;
    QString instrumentName;
    QString phraseId;
    QStringList paths;                                  // one audio path per strength: 0 low, 1 high, 2 special
    QMap<QString, QString> genres;                      // genre code to name
    std::optional<V3ChordProgression> chordProgression; // present: the sample is in a key
    qint64 originalBpm = 0;                             // tempo at which the files were made
    QList<qint64> bpmRange;
    std::optional<QString> outroPath;
    std::optional<QList<qint64>> bpms;    // the tempos at which the sample exists as files
    std::optional<QList<V3Sample>> fills; // samples of the fill stems that go with this one
    // What the service sent that the fields above cannot hold, by its key: a
    // value of outro path, chord progression, tempos or fills of another form
    // than theirs, and keys the client does not know. Sent back unchanged, so
    // that a save does not overwrite them on the service.
    QJsonObject untypedJson;

    // Defined out of line: a comparison defaulted here would be judged while the
    // type is still incomplete (fills nests samples) and come out deleted.
    bool operator==(const V3Sample &) const;

    // The genre codes, sorted and joined with ","; none without genres.
    std::optional<QString> analyticsGenres() const;

    // This sample when it has genres of its own; otherwise a copy that takes the
    // given ones, its fills treated the same way.
    V3Sample recursivelyUpdated(const QMap<QString, QString> &genres) const;

    QJsonObject toJson() const;
    static V3Sample fromJson(const Json::Reader &reader); // throws Json::DecodingError
};

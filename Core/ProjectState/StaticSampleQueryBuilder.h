#pragma once

#include "Core/API/Entity/V3Samples.h"
#include "Core/API/Entity/V3Track.h"
#include "Core/Entity/ScaleKey.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The sample query of one stem, from the project alone.
namespace StaticSampleQueryBuilder {

// Tempo bounded to 40...210.
qint64 clampedBPM(qint64 bpm);

// The number of chords of each block of a progression text ("C-G+Am"): blocks
// split at "+", chords at "-"; an empty block counts one.
QList<qint64> chordsPerBlock(const QString &progression);

// `trackIdToExcludeFromConstraints` names the track being replaced, whose
// samples must not constrain the search.
V3SamplesRequest makeSamplesRequest(V3Stem stem, qint64 bpm, const ScaleKey &key, const QList<V3Track> &tracks,
                                    const std::optional<QString> &trackIdToExcludeFromConstraints = std::nullopt,
                                    const std::optional<QStringList> &genres = std::nullopt,
                                    const std::optional<QStringList> &instruments = std::nullopt,
                                    const std::optional<QStringList> &packs = std::nullopt);

} // namespace StaticSampleQueryBuilder

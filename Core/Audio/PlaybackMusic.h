#pragma once

#include "Core/API/Entity/V3Effect.h"
#include "Core/API/Entity/V3Sample.h"
#include "Core/API/Entity/V3Stem.h"
#include "Core/Audio/TrackEffectNode.h"
#include "Core/Entity/ScaleKey.h"

#include <QList>
#include <QString>

#include <optional>

// The few music rules the players need: key distance, tempo version of a drum or fill file, and
// effect amounts from a track's named effects.
namespace PlaybackMusic {

// Pitch class of the key's root above C (0...11); an unknown name gives 0.
int semitoneIndex(const ScaleKey &key);
// The key moved by semitones, minor kept.
ScaleKey transpose(const ScaleKey &key, int semitones);
// From the sample's key to the project key, folded into -5...+6.
int foldedInterval(const ScaleKey &projectKey, const ScaleKey &sampleKey);

QList<qint64> candidateBPMs(const QList<qint64> &bpms, qint64 around);
qint64 closestBPM(qint64 to, const QList<qint64> &in);
std::optional<QString> pathReplacingBPM(const QString &path, qint64 bpm, V3Stem stem);

// The path and source tempo a strength's file plays from in a project of projectBpm: drums and
// fills pick their nearest tempo version, other stems play their original file.
struct ResolvedFile {
    QString path;
    qint64 sourceBPM = 0;
};
ResolvedFile resolveFile(const V3Sample &sample, const QString &strengthPath, V3Stem stem, qint64 projectBpm);

// One amount per known effect code, clamped to 0...1; unknown names are skipped.
EffectAmounts effectAmounts(const QList<V3TrackEffect> &effects);

} // namespace PlaybackMusic

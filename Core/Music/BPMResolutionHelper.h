#pragma once

#include "Core/API/Entity/V3Stem.h"

#include <QList>
#include <QString>

#include <optional>

struct V3Sample;

// Picks the tempo version of a drum or fill sample for a project tempo and
// rewrites the tempo field inside its audio path.
namespace BPMResolutionHelper {

struct Window {
    qint64 lower = 0;
    qint64 upper = 0;
};

// 40 below and 10 above the target, bounded to 10...210; when nothing is left
// (target above 250 or below 0) both ends are the target bounded to 10...210.
Window window(qint64 target);

// The tempos inside the window around the target, in order; all of them when none is.
QList<qint64> candidateBPMs(const QList<qint64> &bpms, qint64 around);

// The nearest tempo; the smaller on a tie; the target itself for an empty list.
qint64 closestBPM(qint64 to, const QList<qint64> &in);

// The path with the digits between the last "_" before "_<code>_" and that
// marker replaced by the tempo; none when the marker, the "_" before it or the
// digits are missing.
std::optional<QString> path(const QString &path, qint64 replacingBPMWith, V3Stem stem);

// The tempo a sample plays at in a project of `projectBpm`: its offered tempos
// (bpms, else originalBpm) narrowed to the window, then the closest.
qint64 resolvedBPM(const V3Sample &sample, qint64 projectBpm);

// The sample's path resolved to the project tempo for the stem; unchanged when
// the path carries no tempo field for it.
QString resolvedPath(const QString &path, const V3Sample &sample, qint64 projectBpm, V3Stem stem);

} // namespace BPMResolutionHelper

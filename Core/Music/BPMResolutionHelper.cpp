/*
 * Chooses which tempo of a sample suits a project and writes it into the audio path.
 * resolvedPath() is the full route: the offered tempos are narrowed to a window around the project
 * tempo, the closest is taken, and path() swaps the digits in front of the stem marker. The
 * functions keep no state, and a path that cannot be rewritten comes back as it was.
 */
#include "Core/Music/BPMResolutionHelper.h"

#include "Core/API/Entity/V3Sample.h"

#include <algorithm>

namespace BPMResolutionHelper {

namespace {
constexpr qint64 below = 40;
constexpr qint64 above = 10;
constexpr qint64 minimum = 10;
constexpr qint64 maximum = 210;
} // namespace

Window window(qint64 target)
{
    Window w{std::max(target - below, minimum), std::min(target + above, maximum)};
    // The bounds cross only far outside the range: a target of 260 gives 220 and 210, so both ends
    // become 210; a target of -5 gives 10 and 5, so both become 10.
    if (w.upper < w.lower) {
        const qint64 bounded = std::clamp(target, minimum, maximum);
        w = {bounded, bounded};
    }
    return w;
}

QList<qint64> candidateBPMs(const QList<qint64> &bpms, qint64 around)
{
    const Window w = window(around);
    QList<qint64> inside;
    for (qint64 bpm : bpms) {
        if (bpm >= w.lower && bpm <= w.upper)
            inside.append(bpm);
    }
    return inside.isEmpty() ? bpms : inside;
}

qint64 closestBPM(qint64 to, const QList<qint64> &in)
{
    if (in.isEmpty())
        return to;
    qint64 best = in.first();
    for (qint64 bpm : in) {
        const qint64 d = std::abs(bpm - to);
        const qint64 bestD = std::abs(best - to);
        // The second test makes the result independent of list order: for 100 between 110 and 90,
        // 90 wins either way.
        if (d < bestD || (d == bestD && bpm < best))
            best = bpm;
    }
    return best;
}

std::optional<QString> path(const QString &path, qint64 replacingBPMWith, V3Stem stem)
{
    const QString marker = QLatin1Char('_') + rawValue(stem) + QLatin1Char('_');
    const qsizetype markerAt = path.indexOf(marker);
    if (markerAt < 0)
        return std::nullopt;
    const qsizetype underscore = path.lastIndexOf(QLatin1Char('_'), markerAt - 1);
    // A marker at 0 has to be refused here, since the search above then starts from -1, which Qt
    // takes as the last character.
    if (markerAt == 0 || underscore < 0)
        return std::nullopt;
    const qsizetype start = underscore + 1;
    for (qsizetype i = start; i < markerAt; ++i) {
        if (!path.at(i).isDigit())
            return std::nullopt;
    }
    QString result = path;
    result.replace(start, markerAt - start, QString::number(replacingBPMWith));
    return result;
}

qint64 resolvedBPM(const V3Sample &sample, qint64 projectBpm)
{
    // A bpms list that is present but empty is used as it is, and closestBPM() then returns the
    // project tempo.
    const QList<qint64> offered = sample.bpms ? *sample.bpms : QList<qint64>{sample.originalBpm};
    return closestBPM(projectBpm, candidateBPMs(offered, projectBpm));
}

QString resolvedPath(const QString &p, const V3Sample &sample, qint64 projectBpm, V3Stem stem)
{
    return path(p, resolvedBPM(sample, projectBpm), stem).value_or(p);
}

} // namespace BPMResolutionHelper

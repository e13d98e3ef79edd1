/*
 * Works out which track-and-sample pairs a download covers and how many credits' worth it counts.
 * Two helpers gather the pairs, from audible blocks or from first samples, and the public
 * functions choose a helper and whether fill tracks take part.
 */
#include "Core/API/Entity/V3DownloadChargeKey.h"

#include "Core/API/Entity/V3Project.h"

#include <algorithm>

namespace {

V3DownloadChargeKeySet audibleBlockKeys(const V3Project &project, bool includeFills)
{
    V3DownloadChargeKeySet keys;
    // The set merges repeats: one sample in eight blocks of a track is one key, but the same
    // sample on two tracks is two.
    project.forEachAudibleBlock([&](const V3Track &track, const V3CompositionEntry &, const V3Sample &sample) {
        if (includeFills || !isFill(track.stem))
            keys.insert({track.id, sample.id});
    });
    return keys;
}

V3DownloadChargeKeySet firstSampleKeys(const V3Project &project, bool includeFills)
{
    V3DownloadChargeKeySet keys;
    for (const V3Track &track : project.trackData.tracks) {
        // The empty check must come before first(), which needs a non-empty list.
        if ((includeFills || !isFill(track.stem)) && !track.samples.isEmpty())
            keys.insert({track.id, track.samples.first().id});
    }
    return keys;
}

} // namespace

namespace V3DownloadChargeKeys {

V3DownloadChargeKeySet trackKeys(const V3Project &project)
{
    return firstSampleKeys(project, false);
}

V3DownloadChargeKeySet compositionKeys(const V3Project &project)
{
    return audibleBlockKeys(project, false);
}

V3DownloadChargeKeySet compositionSampleKeys(const V3Project &project)
{
    // Only a missing composition falls back to first samples; one with only mute blocks gives an
    // empty set.
    if (!project.composition)
        return firstSampleKeys(project, true);
    return audibleBlockKeys(project, true);
}

} // namespace V3DownloadChargeKeys

namespace VorlDownloadCredits {

qint64 trackCount(const V3Project &project)
{
    const auto &tracks = project.trackData.tracks;
    const qint64 n = std::count_if(tracks.cbegin(), tracks.cend(),
                                   [](const V3Track &t) { return !isFill(t.stem) && !t.samples.isEmpty(); });
    return std::max<qint64>(n, 1);
}

qint64 usedSampleCount(const V3Project &project)
{
    // With no composition the set is empty, so the result is 1.
    return std::max<qint64>(V3DownloadChargeKeys::compositionKeys(project).size(), 1);
}

} // namespace VorlDownloadCredits

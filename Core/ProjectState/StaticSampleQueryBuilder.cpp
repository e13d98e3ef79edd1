/*
 * Builds the samples request for one stem out of the project's tempo, key and tracks. The tempo
 * window and the caller's filters go in first; the tracks left after the exclusion then decide
 * whether a key range and a chord progression are added. No state is kept between calls.
 */
#include "Core/ProjectState/StaticSampleQueryBuilder.h"

#include "Core/Music/BPMResolutionHelper.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/Music/Tempo.h"

#include <algorithm>
#include <numeric>

namespace StaticSampleQueryBuilder {

namespace {

constexpr int keyWindow = 3;

bool hasStem(const QList<V3Track> &tracks, V3Stem stem)
{
    return std::any_of(tracks.cbegin(), tracks.cend(), [stem](const V3Track &t) { return t.stem == stem; });
}

// Bass is asked first, then chords, then melody, looking only at the first sample of each stem's
// first track. A stem with no track, no samples or no progression there passes the search on to
// the next.
std::optional<V3ChordProgression> firstChordProgression(const QList<V3Track> &tracks)
{
    for (V3Stem stem : {V3Stem::bass, V3Stem::chords, V3Stem::melody}) {
        auto track = std::find_if(tracks.cbegin(), tracks.cend(), [stem](const V3Track &t) { return t.stem == stem; });
        if (track == tracks.cend() || track->samples.isEmpty())
            continue;
        if (track->samples.first().chordProgression)
            return track->samples.first().chordProgression;
    }
    return std::nullopt;
}

// Without both degree lists there is no progression at all, and the request goes out without one.
// For "C-G+Am" the blocks count 2 and 1, so chordsCount is 3.
std::optional<V3Progression> progressionOf(const V3ChordProgression &chords)
{
    if (!chords.keyDegrees || !chords.progressionDegrees)
        return std::nullopt;
    V3Progression p;
    p.progressionKey = chords.key.name();
    p.progressionKeyDegrees = *chords.keyDegrees;
    p.progressionDegrees = *chords.progressionDegrees;
    p.progression = chords.progression;
    p.chordsPerBlock = chordsPerBlock(chords.progression);
    p.chordsCount = std::accumulate(p.chordsPerBlock.cbegin(), p.chordsPerBlock.cend(), qint64{0});
    return p;
}

// Gives two entries, the key moved three steps down and three steps up; the keys between them are
// not listed.
QList<V3KeyRange> keyRange(const ScaleKey &key)
{
    QList<V3KeyRange> range;
    for (int step : {-keyWindow, keyWindow}) {
        const ScaleKey k = KeyStepperHelper::transpose(key, step);
        range.append({k.name(), KeyStepperHelper::triadVector(k)});
    }
    return range;
}

} // namespace

qint64 clampedBPM(qint64 bpm)
{
    return Tempo::clamped(bpm);
}

// QString::split keeps empty parts, so an empty text gives one block of one chord and the list is
// never empty.
QList<qint64> chordsPerBlock(const QString &progression)
{
    QList<qint64> counts;
    for (const QString &block : progression.split(QLatin1Char('+')))
        counts.append(block.split(QLatin1Char('-')).size());
    return counts;
}

V3SamplesRequest makeSamplesRequest(V3Stem stem, qint64 bpm, const ScaleKey &key, const QList<V3Track> &tracks,
                                    const std::optional<QString> &trackIdToExcludeFromConstraints,
                                    const std::optional<QStringList> &genres,
                                    const std::optional<QStringList> &instruments,
                                    const std::optional<QStringList> &packs)
{
    QList<V3Track> constraining;
    for (const V3Track &t : tracks) {
        if (!trackIdToExcludeFromConstraints || t.id != *trackIdToExcludeFromConstraints)
            constraining.append(t);
    }

    V3SamplesRequest request;
    request.stem = stem;
    const auto w = BPMResolutionHelper::window(bpm);
    request.bpm = V3BpmData{{w.lower, w.upper}, std::nullopt};
    request.genres = genres;
    request.instruments = instruments;
    request.packs = packs;

    // Drums, and any stem with no constraining track left, are matched by tempo and filters alone.
    if (constraining.isEmpty() || stem == V3Stem::drums)
        return request;
    if (hasStem(constraining, V3Stem::chords) || hasStem(constraining, V3Stem::bass)) {
        request.keyRange = keyRange(key);
        // A melody is held to the key range but not to the chords.
        if (stem != V3Stem::melody) {
            if (auto chords = firstChordProgression(constraining))
                request.progression = progressionOf(*chords);
        }
    } else if (hasStem(constraining, V3Stem::melody)) {
        // Melody tracks without chords or bass narrow the key only; their progression is not sent.
        request.keyRange = keyRange(key);
    }
    return request;
}

} // namespace StaticSampleQueryBuilder

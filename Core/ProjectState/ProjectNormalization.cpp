/*
 * Brings projects and samples into the full shape that playback data needs: paths per strength,
 * fill tracks taken from the drums, and a block list for each track in both arrangements.
 * makeProject() shows the order: samples are normalised as tracks are made, fill tracks are
 * derived next, and the arrangements are completed last, so that they cover the fills too. The
 * project methods work on a copy and leave the original untouched. Existing block lists are kept,
 * and generated ones follow their length and sample choice where possible.
 */
#include "Core/API/Entity/V3Project.h"
#include "Core/ProjectState/V3ProjectFactory.h"
#include "Core/Music/BPMResolutionHelper.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

using Strength = V3CompositionEntry::Strength;

enum class Arrangement { composition, extension };

// Target lengths for an arrangement with no blocks at all. At 120 beats per minute a block lasts 8
// seconds, so 180 seconds give 22.5, rounded to 23 blocks, and 300 seconds give 38.
constexpr double compositionSeconds = 180;
constexpr double extensionSeconds = 300;

double blockSeconds(qint64 bpm)
{
    // Sixteen beats; a tempo of 0 or less would give no sensible length.
    return bpm > 0 ? std::max(960.0 / static_cast<double>(bpm), 0.001) : 960.0;
}

bool hasTrack(const V3Project &project, const QString &id)
{
    return std::any_of(project.trackData.tracks.cbegin(), project.trackData.tracks.cend(),
                       [&id](const V3Track &t) { return t.id == id; });
}

// True when the arrangement is absent or empty, or when a track has no blocks in it. An entry left
// over from a removed track does not count, so it alone does not cause a rebuild.
bool needsCompleting(const std::optional<V3Composition> &arrangement, const QList<V3Track> &tracks)
{
    if (!arrangement || arrangement->isEmpty())
        return true;
    return std::any_of(tracks.cbegin(), tracks.cend(), [&](const V3Track &t) {
        auto it = arrangement->constFind(t.id);
        return it == arrangement->constEnd() || it->isEmpty();
    });
}

Strength strengthOfRaw(qint64 raw)
{
    return fromRawValue<Strength>(static_cast<int>(raw)).value_or(Strength::high);
}

// Picks the strength of block i of n from the stem, the position and the tempo. Two values come
// from the sample's number of paths: d is the ordinary level and t the one for peaks. The tests in
// each case run in order and the first match wins, so in a short arrangement the opening rule can
// cover everything.
Strength generatedStrength(const V3Track &track, qint64 i, qint64 n, qint64 sampleIndex, qint64 bpm,
                           Arrangement arrangement)
{
    // An index outside the track's samples falls back to the first sample; this can happen when
    // the index was copied from another track's template.
    const V3Sample *reference = nullptr;
    if (sampleIndex >= 0 && sampleIndex < track.samples.size())
        reference = &track.samples[sampleIndex];
    else if (!track.samples.isEmpty())
        reference = &track.samples.first();

    Strength d = Strength::high;
    Strength t = Strength::high;
    if (reference) {
        const qint64 p = isFill(track.stem) ? 2 : 1;
        const qint64 c = reference->paths.size();
        // The preferred path index is limited to the paths present. A fill with three paths gets k
        // = 2, so d is high and t is the strength of raw value 2; with one path k is 0 and d is
        // low. With no samples both stay high.
        const qint64 k = c == 0 ? 0 : std::min(p, c - 1);
        d = k == 0 ? Strength::low : Strength::high;
        t = strengthOfRaw(k);
    }

    switch (track.stem) {
    case V3Stem::drums: return d;
    // For n = 23, blocks 0 to 2 play at d, 21 and 22 are low, and between them odd blocks are low
    // and even ones d.
    case V3Stem::bass:
        if (i <= 2)
            return d;
        if (i >= n - 2)
            return Strength::low;
        return i % 2 == 1 ? Strength::low : d;
    case V3Stem::melody:
    case V3Stem::chords: {
        // For n = 23, h is 11: blocks 0 to 3 play at d, 10 to 12 at t, 20 and 21 are low and 22 is
        // mute. The rest depend on tempo: d falls on every second block from 140 up, every fourth
        // at 90 or less, and every third between.
        const qint64 h = n / 2;
        if (i <= 3)
            return d;
        if (i >= h - 1 && i <= h + 1)
            return t;
        if (i >= n - 3 && i <= n - 2)
            return Strength::low;
        if (i == n - 1)
            return Strength::mute;
        if (bpm >= 140)
            return i % 2 == 0 ? d : Strength::low;
        if (bpm <= 90)
            return i % 4 == 0 ? d : Strength::low;
        return i % 3 == 0 ? d : Strength::low;
    }
    case V3Stem::fillStart:
    case V3Stem::fillEnd:
        // Fills sound only in the last block of each group of eight: 7, 15, 23 and so on.
        if (i % 8 == 7)
            return arrangement == Arrangement::composition ? t : d;
        return Strength::mute;
    }
    return d;
}

QList<V3CompositionEntry> generateBlocks(const V3Track &track, qint64 n, const QList<V3CompositionEntry> *templ,
                                         qint64 bpm, Arrangement arrangement)
{
    QList<V3CompositionEntry> blocks;
    // The shift sets how long a sample is held: four blocks in a composition, two in an extension.
    // With two samples a composition runs 0 0 0 0 1 1 1 1 and starts over.
    const int shift = arrangement == Arrangement::composition ? 2 : 1;
    // One sample plays in every block; the service's generator let a
    // one-sample track point half its blocks at a sample that does not exist.
    const qint64 m = std::max<qint64>(track.samples.size(), 1);
    for (qint64 i = 0; i < n; ++i) {
        V3CompositionEntry block;
        // The template gives only the sample index, and only as far as it reaches; strength is
        // worked out anew for this track.
        block.sampleIndex = templ && i < templ->size() ? templ->at(i).sampleIndex : (i >> shift) % m;
        block.strength = generatedStrength(track, i, n, block.sampleIndex, bpm, arrangement);
        blocks.append(block);
    }
    return blocks;
}

// Fills in the tracks that have no blocks, using the longest existing list as the length. Lists
// that already hold blocks keep their content and their own length, even if shorter.
V3Composition completed(const std::optional<V3Composition> &arrangement, const V3Project &project, Arrangement kind)
{
    V3Composition result = arrangement.value_or(V3Composition{});
    qint64 n = 0;
    for (const auto &blocks : std::as_const(result))
        n = std::max<qint64>(n, blocks.size());
    if (n == 0) {
        const double seconds = kind == Arrangement::composition ? compositionSeconds : extensionSeconds;
        n = std::max<qint64>(static_cast<qint64>(std::round(seconds / blockSeconds(project.bpm))), 1);
    }

    // The template: the blocks of a track when one has them, else of any entry.
    std::optional<QList<V3CompositionEntry>> templ;
    for (const V3Track &track : project.trackData.tracks) {
        auto it = result.constFind(track.id);
        if (it != result.constEnd() && !it->isEmpty()) {
            templ = *it;
            break;
        }
    }
    if (!templ) {
        for (const auto &blocks : std::as_const(result)) {
            if (!blocks.isEmpty()) {
                templ = blocks;
                break;
            }
        }
    }

    for (const V3Track &track : project.trackData.tracks) {
        auto it = result.constFind(track.id);
        if (it != result.constEnd() && !it->isEmpty())
            continue;
        result.insert(track.id, generateBlocks(track, n, templ ? &*templ : nullptr, project.bpm, kind));
    }
    // Entries without a track are dropped last, because until here they could still supply the
    // length and the template.
    for (auto it = result.begin(); it != result.end();) {
        if (hasTrack(project, it.key()))
            ++it;
        else
            it = result.erase(it);
    }
    return result;
}

// Gives a fill with a single path its three levels, in the order generatedStrength() counts them.
// Where "_h1_" does not occur, the three paths are the same.
V3Sample withExpandedFillPaths(V3Sample fill)
{
    if (fill.paths.size() == 1) {
        const QString p = fill.paths.first();
        fill.paths = {p, QString(p).replace(QLatin1StringView("_h1_"), QLatin1StringView("_h2_")),
                      QString(p).replace(QLatin1StringView("_h1_"), QLatin1StringView("_h3_"))};
    }
    return fill;
}

} // namespace

// Runs in two steps: tracks without effects take over those of a block, then each arrangement is
// completed if it has gaps. An arrangement without gaps is left exactly as it is.
V3Project V3Project::normalizingCompositionLengths() const
{
    V3Project copy = *this;

    if (copy.composition) {
        for (V3Track &track : copy.trackData.tracks) {
            if (track.effects && !track.effects->isEmpty())
                continue;
            const QList<V3CompositionEntry> blocks = copy.composition->value(track.id);
            for (const V3CompositionEntry &block : blocks) {
                // The first block that plays sample 0 at high strength and has effects speaks for
                // the whole track; later blocks are not looked at.
                if (block.sampleIndex == 0 && block.strength == Strength::high && !block.effects.isEmpty()) {
                    QList<V3TrackEffect> effects;
                    for (const V3CompositionEffect &e : block.effects)
                        effects.append(V3TrackEffect::make(e.name, e.value));
                    track.effects = effects;
                    break;
                }
            }
        }
    }

    const QList<V3Track> &tracks = copy.trackData.tracks;
    if (needsCompleting(copy.composition, tracks))
        copy.composition = completed(copy.composition, copy, Arrangement::composition);
    if (needsCompleting(copy.compositionForExtension, tracks))
        copy.compositionForExtension = completed(copy.compositionForExtension, copy, Arrangement::extension);
    return copy;
}

// Replaces the project's fill tracks with ones built from the fills inside the first drums track's
// samples. Without drums, or when no sample carries a fill, the project is returned unchanged and
// its fill tracks stay.
V3Project V3Project::withDerivedFillTracks() const
{
    auto drums = std::find_if(trackData.tracks.cbegin(), trackData.tracks.cend(),
                              [](const V3Track &t) { return t.stem == V3Stem::drums; });
    if (drums == trackData.tracks.cend())
        return *this;

    QList<V3Sample> fillStarts;
    QList<V3Sample> fillEnds;
    for (const V3Sample &sample : drums->samples) {
        for (const V3Sample &fill : sample.fills.value_or(QList<V3Sample>{})) {
            if (fill.stemId == V3Stem::fillStart)
                fillStarts.append(withExpandedFillPaths(fill));
            else if (fill.stemId == V3Stem::fillEnd)
                fillEnds.append(withExpandedFillPaths(fill));
        }
    }
    if (fillStarts.isEmpty() && fillEnds.isEmpty())
        return *this;

    // Each fill track gets at least as many samples as the drums, and never fewer than two; the
    // last one is repeated to make up the number. One fill for three drum samples is listed three
    // times.
    const qsizetype m = std::max<qsizetype>(drums->samples.size(), 2);
    V3Project copy = *this;
    QList<V3Track> derived;
    for (auto [stem, group] : {std::pair{V3Stem::fillStart, fillStarts}, std::pair{V3Stem::fillEnd, fillEnds}}) {
        if (group.isEmpty())
            continue;
        while (group.size() < m)
            group.append(group.last());
        V3Track track;
        // Built from the drums' id, not generated, so deriving again gives the same id and blocks
        // stored under it still match.
        track.id = drums->id + QLatin1Char('-') + rawValue(stem);
        track.stem = stem;
        track.stemName = displayName(stem);
        track.samples = group;
        // A fill track the project has keeps its volume: the fill row's mute is the user's, and
        // must not follow the drums' (only a first derivation starts from their volume).
        const auto kept = std::find_if(trackData.tracks.cbegin(), trackData.tracks.cend(),
                                       [stem = stem](const V3Track &t) { return t.stem == stem; });
        track.volume = kept != trackData.tracks.cend() ? kept->volume : drums->volume;
        track.effects = std::nullopt;
        track.outroEnabled = true;
        derived.append(track);
    }
    // Both kinds of fill go, even if only one was derived. The volumes were read from the
    // unchanged original above.
    copy.trackData.tracks.removeIf([](const V3Track &t) { return isFill(t.stem); });
    copy.trackData.tracks.append(derived);
    return copy;
}

namespace V3ProjectFactory {

// Gives a sample with one path a second one and settles its outro. A sample whose paths do not
// number exactly one is returned as it is, outro included, so a second pass changes nothing.
V3Sample normalizeSamplePaths(const V3Sample &sample)
{
    if (sample.paths.size() != 1)
        return sample;
    V3Sample result = sample;
    const QString p = sample.paths.first();
    const QLatin1StringView h1("_h1_");
    result.paths = {p, QString(p).replace(h1, QLatin1StringView("_h2_"))};

    // The outro is tried in three ways: one without "_000_" is kept, one with it gets originalBpm
    // as its tempo, and if that fails it is derived from the main path.
    if (sample.outroPath && !sample.outroPath->contains(QLatin1StringView("_000_")))
        return result;
    if (sample.outroPath) {
        if (auto rewritten = BPMResolutionHelper::path(*sample.outroPath, sample.originalBpm, sample.stemId)) {
            result.outroPath = *rewritten;
            return result;
        }
    }
    if (p.contains(h1)) {
        static const QRegularExpression lastNumber(QStringLiteral("_\\d{3}(\\.\\w+)$"));
        QString outro = QString(p).replace(h1, QLatin1StringView("_ol_h1_"));
        // Only a three-digit number right before the extension is replaced: a_h1_012.wav first
        // becomes a_ol_h1_012.wav, then a_ol_h1_001.wav.
        outro.replace(lastNumber, QStringLiteral("_001\\1"));
        result.outroPath = outro;
    } else {
        result.outroPath = std::nullopt;
    }
    return result;
}

namespace {
V3Track makeTrack(V3Stem stem, const QList<V3Sample> &samples)
{
    V3Track track;
    track.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    track.stem = stem;
    track.stemName = displayName(stem);
    for (const V3Sample &s : samples)
        track.samples.append(normalizeSamplePaths(s));
    track.volume = 0.75;
    track.outroEnabled = true;
    return track;
}
} // namespace

V3Project makeProject(const QList<V3Sample> &chordSamples, const QList<V3Sample> &drumSamples, qint64 bpm,
                      const ScaleKey &key)
{
    V3Project project;
    project.name = QStringLiteral("My Project");
    project.key = key;
    project.bpm = bpm;
    if (!chordSamples.isEmpty())
        project.trackData.tracks.append(makeTrack(V3Stem::chords, chordSamples));
    if (!drumSamples.isEmpty())
        project.trackData.tracks.append(makeTrack(V3Stem::drums, drumSamples));
    // Fills must be derived first, since completing the arrangements makes blocks only for tracks
    // that exist by then.
    return project.withDerivedFillTracks().normalizingCompositionLengths();
}

// A given tempo wins and is not bounded here; otherwise the first primary sample decides, then the
// first secondary one, then 120.
qint64 resolvedBPM(std::optional<qint64> bpm, const QList<V3Sample> &primarySamples,
                   const QList<V3Sample> &secondarySamples)
{
    if (bpm)
        return *bpm;
    if (!primarySamples.isEmpty())
        return primarySamples.first().originalBpm;
    if (!secondarySamples.isEmpty())
        return secondarySamples.first().originalBpm;
    return 120;
}

ScaleKey resolvedKey(const std::optional<ScaleKey> &key, const QList<V3Sample> &samples)
{
    if (key)
        return *key;
    // Only the first sample is asked; if it has no chord progression, later ones are not tried and
    // the key is C major.
    if (!samples.isEmpty() && samples.first().chordProgression)
        return samples.first().chordProgression->key;
    return ScaleKey::cMajor;
}

} // namespace V3ProjectFactory

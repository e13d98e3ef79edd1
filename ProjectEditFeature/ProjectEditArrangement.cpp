/*
 * Grows, shrinks and edits the block lists of a composition, and overlays the difference between
 * two project snapshots on a third. resized re-measures the longest list before each step and
 * passes that count to the append and remove helpers, while the column edits check the index once
 * against the same measure and then pass over tracks too short to have it. rebased settles the
 * track list first and the two compositions separately after it. No state is kept between calls,
 * so the results depend on the arguments alone, apart from the random ids of new blocks.
 */
#include "ProjectEditFeature/ProjectEditArrangement.h"

#include "ProjectEditFeature/TimelineViewContext.h"

#include <algorithm>

namespace ProjectEditArrangement {

namespace {

// With 3 samples, index 5 becomes 2 and -1 becomes 0. The empty case has to return first: the
// upper bound would be -1, and std::clamp is undefined when its bounds cross.
qint64 clampedSampleIndex(qint64 index, const V3Track &track)
{
    if (track.samples.isEmpty())
        return 0;
    return std::clamp<qint64>(index, 0, track.samples.size() - 1);
}

// One block more at the end of every track that has blocks; false when none has any.
bool appendBlock(V3Composition &composition, const QList<V3Track> &tracks,
                 const std::optional<V3Composition> &extension)
{
    bool appended = false;
    for (const V3Track &track : tracks) {
        auto entries = composition.find(track.id);
        // A track without blocks stays without blocks. If that holds for the whole list, the false
        // result tells resized to stop.
        if (entries == composition.end() || entries->isEmpty())
            continue;
        const qint64 count = entries->size();
        V3CompositionEntry tmpl = entries->last();
        if (extension) {
            const auto pattern = extension->constFind(track.id);
            // The size before the append is the new block's index, so the pattern repeats in step
            // with the columns: with 5 blocks and a pattern of 4, the sixth block takes entry 5 %
            // 4 = 1.
            if (pattern != extension->constEnd() && !pattern->isEmpty())
                tmpl = pattern->at(count % pattern->size());
        }
        V3CompositionEntry block;
        block.strength = tmpl.strength;
        block.sampleIndex = clampedSampleIndex(tmpl.sampleIndex, track);
        entries->append(block);
        appended = true;
    }
    return appended;
}

// Only lists that reach currentCount lose their end, so uneven tracks even out from the longest
// down: lengths 4 and 2 become 3 and 2, then 2 and 2. The last column is kept.
void removeLastBlock(V3Composition &composition, const QList<V3Track> &tracks, qint64 currentCount)
{
    if (currentCount <= 1)
        return;
    for (const V3Track &track : tracks) {
        auto entries = composition.find(track.id);
        if (entries != composition.end() && entries->size() >= currentCount)
            entries->resize(currentCount - 1);
    }
}

bool validColumn(const V3Composition &composition, qint64 index)
{
    return index >= 0 && index < largestBlockCount(composition);
}

} // namespace

V3Composition resized(V3Composition composition, qint64 target, qint64 current, const QList<V3Track> &tracks,
                      const std::optional<V3Composition> &extension)
{
    // The distance caps the passes, and the fresh count inside the loop can end them sooner.
    // Growing adds to short lists too, so lengths 4 and 2 grown from 4 to 6 end as 6 and 4.
    const qint64 steps = std::abs(target - current);
    for (qint64 step = 0; step < steps; ++step) {
        const qint64 count = largestBlockCount(composition);
        if (target > current) {
            if (count >= target || !appendBlock(composition, tracks, extension))
                break;
        } else {
            if (count <= target || count <= 1)
                break;
            removeLastBlock(composition, tracks, count);
        }
    }
    return composition;
}

bool duplicateColumn(V3Composition &composition, const QList<V3Track> &tracks, qint64 index)
{
    if (!validColumn(composition, index))
        return false;
    for (const V3Track &track : tracks) {
        auto entries = composition.find(track.id);
        if (entries == composition.end() || entries->size() <= index)
            continue;
        V3CompositionEntry copy = entries->at(index);
        // The copy would otherwise share its id with the block it came from, leaving two blocks
        // with one id in the same list.
        copy.id = QUuid::createUuid();
        entries->insert(index + 1, copy);
    }
    return true;
}

// Later blocks move one column left, but only in tracks long enough to have block i: with lengths
// 4 and 2, deleting column 2 leaves 3 and 2.
bool deleteColumn(V3Composition &composition, const QList<V3Track> &tracks, qint64 index)
{
    if (!validColumn(composition, index))
        return false;
    for (const V3Track &track : tracks) {
        auto entries = composition.find(track.id);
        if (entries != composition.end() && entries->size() > index)
            entries->removeAt(index);
    }
    return true;
}

V3CompositionEntry::Strength nextStrength(V3CompositionEntry::Strength strength, bool fillTrack)
{
    using S = V3CompositionEntry::Strength;
    switch (strength) {
    case S::mute: return S::low;
    case S::low: return S::high;
    case S::high: return fillTrack ? S::special : S::mute;
    case S::special: return S::mute;
    }
    return S::mute;
}

// The pointer leads into `tracks`, so it must not be used after that list is changed or destroyed.
const V3Track *findTrack(const QList<V3Track> &tracks, const QString &id)
{
    const auto it = std::find_if(tracks.cbegin(), tracks.cend(), [&](const V3Track &t) { return t.id == id; });
    return it == tracks.cend() ? nullptr : &*it;
}

namespace {

// The test compares the two snapshots, not `result`. A field equal in both keeps its current
// value, even when that value differs from them.
template <typename T> void takeChange(T &result, const T &from, const T &to)
{
    if (from != to)
        result = to;
}

// Order is kept, so rebased treats reordered tracks like added or removed ones.
QStringList trackIds(const QList<V3Track> &tracks)
{
    QStringList ids;
    for (const V3Track &track : tracks)
        ids << track.id;
    return ids;
}

std::optional<V3Composition> rebasedComposition(const std::optional<V3Composition> &current,
                                                const std::optional<V3Composition> &from,
                                                const std::optional<V3Composition> &to)
{
    if (from == to)
        return current;
    // Without all three compositions there is nothing to merge track by track, so `to` is taken
    // whole, even when it is empty.
    if (!current || !from || !to)
        return to;
    V3Composition result = *current;
    // Keys of both sides are needed: a track only in `from` was removed by the change, and one
    // only in `to` was added.
    QStringList keys = from->keys() + to->keys();
    keys.removeDuplicates();
    for (const QString &key : keys) {
        // value() gives an empty list for a missing key, so a missing list and an empty one count
        // as equal here. The contains() test below tells them apart once a difference is found.
        const auto before = from->value(key);
        const auto after = to->value(key);
        if (before == after)
            continue;
        if (to->contains(key))
            result.insert(key, after);
        else
            result.remove(key);
    }
    return result;
}

} // namespace

V3Project rebased(const V3Project &current, const V3Project &from, const V3Project &to)
{
    V3Project result = current;
    takeChange(result.id, from.id, to.id);
    takeChange(result.name, from.name, to.name);
    takeChange(result.key, from.key, to.key);
    takeChange(result.bpm, from.bpm, to.bpm);
    takeChange(result.trackData.id, from.trackData.id, to.trackData.id);
    if (trackIds(from.trackData.tracks) != trackIds(to.trackData.tracks)
        || trackIds(current.trackData.tracks) != trackIds(from.trackData.tracks)) {
        // Tracks came or went: the track list of `to` as a whole.
        result.trackData.tracks = to.trackData.tracks;
    } else {
        // Both id lists match here, so each track is merged field by field. If the change only
        // altered a track's volume, effects set on that track since then survive.
        for (V3Track &track : result.trackData.tracks) {
            const V3Track *before = findTrack(from.trackData.tracks, track.id);
            const V3Track *after = findTrack(to.trackData.tracks, track.id);
            if (!before || !after || *before == *after)
                continue;
            takeChange(track.stem, before->stem, after->stem);
            takeChange(track.stemName, before->stemName, after->stemName);
            takeChange(track.samples, before->samples, after->samples);
            takeChange(track.volume, before->volume, after->volume);
            takeChange(track.effects, before->effects, after->effects);
            takeChange(track.outroEnabled, before->outroEnabled, after->outroEnabled);
            takeChange(track.untypedJson, before->untypedJson, after->untypedJson);
        }
    }
    result.composition = rebasedComposition(current.composition, from.composition, to.composition);
    result.compositionForExtension =
        rebasedComposition(current.compositionForExtension, from.compositionForExtension, to.compositionForExtension);
    return result;
}

} // namespace ProjectEditArrangement

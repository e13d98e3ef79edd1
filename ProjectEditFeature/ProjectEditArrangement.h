#pragma once

#include "Core/API/Entity/V3Project.h"

#include <optional>

// The arrangement edits of the song editor as pure functions over a
// composition (block i of every track is column i). Column operations walk the
// project's tracks in order and touch only the lists stored under their ids.
namespace ProjectEditArrangement {

// The composition grown or shrunk one block at a time from `current` toward
// `target` columns. New blocks copy their track's extension pattern entry (or
// last block) with a fresh id, no effects and a sample index of that track held
// inside its samples.
V3Composition resized(V3Composition composition, qint64 target, qint64 current, const QList<V3Track> &tracks,
                      const std::optional<V3Composition> &extension);
// A copy of block i, with a fresh id, right after it in every track that has it.
// False (nothing changed) for an index outside the columns.
bool duplicateColumn(V3Composition &composition, const QList<V3Track> &tracks, qint64 index);
// Block i removed from every track that has it. False for an index outside the columns.
bool deleteColumn(V3Composition &composition, const QList<V3Track> &tracks, qint64 index);
// The track with this id; none when there is no such track.
const V3Track *findTrack(const QList<V3Track> &tracks, const QString &id);
// mute, low, high, then special for fill tracks only, then mute again.
V3CompositionEntry::Strength nextStrength(V3CompositionEntry::Strength strength, bool fillTrack);

// `current` with the change that turned `from` into `to` applied: every part
// (name, key, tempo, each track's fields, each track's blocks) that differs
// between `from` and `to` takes its value in `to`; the other parts keep the
// value in `current`, so edits made after `from` that the change did not touch
// survive.
V3Project rebased(const V3Project &current, const V3Project &from, const V3Project &to);

} // namespace ProjectEditArrangement

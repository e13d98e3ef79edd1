#pragma once

#include "Core/Entity/ScaleKey.h"

#include <QList>
#include <QString>

// Pitch-class arithmetic on keys and chord names.
namespace KeyStepperHelper {

// The root's position above C (0...11); a name outside the tables gives 0.
int semitoneIndex(const ScaleKey &key);

// Whether the key's name ends in "m".
bool isMinor(const ScaleKey &key);

// The key moved by any number of semitones, minor kept. Always a named key:
// majors on A#, D# and G# are spelled Bb, Eb and Ab, as the named keys are.
ScaleKey transpose(const ScaleKey &key, int semitones);

// A chord name with its root moved; a root outside A to G leaves it unchanged.
QString transposeChord(const QString &chord, int semitones);

// From the source root to the target root, in -5...+6.
int semitoneInterval(const ScaleKey &from, const ScaleKey &to);

// The semitones that play a sample recorded in `sampleKey` in `key` moved by `offset`: the nearest
// way from root to root, -5...+6, whatever the offset. A key has no octave and a saved project keeps
// its key alone, so playback, the preview, the export and a reopened project shift a sample alike.
int sampleShift(const ScaleKey &sampleKey, const ScaleKey &key, int offset = 0);

// Every chord name of the text moved by the interval between the keys.
QString transposeChordText(const QString &text, const ScaleKey &from, const ScaleKey &to);

// Twelve entries from C: 1 at the key's root, third (minor or major) and fifth.
QList<qint64> triadVector(const ScaleKey &key);

} // namespace KeyStepperHelper

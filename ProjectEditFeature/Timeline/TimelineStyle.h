#pragma once

// What the timeline cells draw, as plain functions of a block: colours, strength
// marks, ruler labels and the time under a click. Pure, so the tables are tested
// without a window; QML reads the same through the TimelineStyle singleton.

#include "Core/API/Entity/V3CompositionEntry.h"
#include "Core/API/Entity/V3Stem.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Timeline {

// Points of one block column (a 64-point cell and 8 of spacing), and the padding
// that puts block i (and ruler label i) at x = 4 + 72 × i.
inline constexpr double blockWidth = 72;
inline constexpr double rowPadding = 4;

// The colour of one block of a track row: the second of the stem's pair only for
// sample index 1.
QColor strengthBlockColor(V3Stem stem, qint64 sampleIndex);
// The fill of a track row's block: full stem colour for high and special, 75 %
// for low, darkMid for mute.
QColor blockFillColor(V3Stem stem, V3CompositionEntry::Strength strength, qint64 sampleIndex);
// Bars of the strength mark: special shows as high except on fill stems.
int strengthMarkCount(V3Stem stem, V3CompositionEntry::Strength strength);
// One triangle of a fill cell; every sample index but 0 takes the variance colours.
QColor fillBlockColor(V3CompositionEntry::Strength strength, qint64 sampleIndex);
// The outro switch when on: the first colour of the stem's pair.
QColor outroColor(V3Stem stem);
// The header label of a row, in the app language.
QString stemLabel(V3Stem stem);
QString fillRowLabel();

// "m:ss", whole seconds rounded half to even; a negative or non-finite time reads "0:00".
QString rulerLabel(double seconds);
// The time of a click x points from the ruler's left edge: never negative, no upper limit.
double scrubSeconds(double x, qint64 bpm);

} // namespace Timeline

// QML face of the functions above; stems and strengths are passed as their enum
// values (V3Stem, V3CompositionEntry::Strength).
class TimelineStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QColor blockFillColor(int stem, int strength, qint64 sampleIndex);
    Q_INVOKABLE static int strengthMarkCount(int stem, int strength);
    Q_INVOKABLE static QColor fillBlockColor(int strength, qint64 sampleIndex);
    Q_INVOKABLE static QColor outroColor(int stem);
    Q_INVOKABLE static QString rulerLabel(qint64 bpm, int boundary);
    Q_INVOKABLE static double scrubSeconds(double x, qint64 bpm) { return Timeline::scrubSeconds(x, bpm); }
};

#pragma once

// The heights of the playing bars: three bars, each a sum of three sines of the bar's
// own frequencies and phases, clamped to the bar's range. Time advances by a fixed step
// per frame, not by the clock.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace PlayingBarsMath {
inline constexpr int barCount = 3;
inline constexpr double minHeight = 2;
inline constexpr double maxHeight = 20;
inline constexpr double timeStep = 0.03;
// The level of bar `index` (0 to 2) at `time`, within [0, 1].
double level(int index, double time);
double height(int index, double time);
} // namespace PlayingBarsMath

class PlayingBars : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int barCount READ barCount CONSTANT)
    Q_PROPERTY(double timeStep READ timeStep CONSTANT)
public:
    using QObject::QObject;
    int barCount() const { return PlayingBarsMath::barCount; }
    double timeStep() const { return PlayingBarsMath::timeStep; }
    Q_INVOKABLE double height(int index, double time) const { return PlayingBarsMath::height(index, time); }
};

#pragma once

// The mapping of the effect slider between pointer positions and values. The usable
// width is the slider's width less the thumb; a drag on a slider no wider than its thumb
// leaves the value as it was, and the drawing never leaves the track, whatever value
// the owner passes in.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace EffectSliderMath {
// The value a drag writes for a pointer at `pointerX` from the leading edge.
double dragValue(double pointerX, double width, double thumbSize, double lower, double upper, double current);
// The thumb's centre from the leading edge, within [thumbSize / 2, width - thumbSize / 2].
double thumbCentre(double value, double width, double thumbSize, double lower, double upper);
// The amount as the panel writes it: amount × 100 truncated; 0 for a value that is not finite.
QString amountText(double amount);
} // namespace EffectSliderMath

class EffectSliderGeometry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE double dragValue(double pointerX, double width, double thumbSize, double lower, double upper,
                                 double current) const
    {
        return EffectSliderMath::dragValue(pointerX, width, thumbSize, lower, upper, current);
    }
    Q_INVOKABLE double thumbCentre(double value, double width, double thumbSize, double lower, double upper) const
    {
        return EffectSliderMath::thumbCentre(value, width, thumbSize, lower, upper);
    }
    Q_INVOKABLE QString amountText(double amount) const { return EffectSliderMath::amountText(amount); }
};

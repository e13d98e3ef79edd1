#pragma once

// Return and keypad Enter press the button that has the keyboard focus, as Space does
// (the templates' buttons take Space only). Placed once in a window, it watches that
// window's keys before any item sees them, so a dialog's own Return (its default
// button) runs only while no button of it has the focus.

#include "CoreUI/Component/WindowKeyFilter.h"

#include <QtQml/qqmlregistration.h>

class ButtonKeys : public WindowKeyFilter {
    Q_OBJECT
    QML_ELEMENT
public:
    using WindowKeyFilter::WindowKeyFilter;

    // Whether a Return press with `modifiers` on `focus` presses it.
    static bool pressesButton(const QQuickItem *focus, int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

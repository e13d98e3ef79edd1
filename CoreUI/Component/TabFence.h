#pragma once

// Keeps Tab and Shift+Tab inside the item it is placed in while `active`, as a popup
// keeps them inside itself: from the last stop inside, Tab goes round to the first,
// and Shift+Tab from the first to the last; focus left behind it comes back in. For what is
// laid over the window without being a popup (a bottom sheet). Focus in a popup (an alert
// above it) is left alone.

#include "CoreUI/Component/WindowKeyFilter.h"

#include <QtQml/qqmlregistration.h>

class TabFence : public WindowKeyFilter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
public:
    using WindowKeyFilter::WindowKeyFilter;

    bool isActive() const { return m_active; }
    void setActive(bool active);

    // The first or last stop of Tab inside `scope`, in the order Tab takes.
    static QQuickItem *firstStop(QQuickItem *scope);
    static QQuickItem *lastStop(QQuickItem *scope);
    static bool contains(const QQuickItem *scope, const QQuickItem *item);
    static bool inPopup(const QQuickItem *item);

signals:
    void activeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_active = false;
};

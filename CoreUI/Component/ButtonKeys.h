#pragma once

// Return and keypad Enter press the button that has the keyboard focus, as Space does
// (the templates' buttons take Space only). Placed once in a window, it watches that
// window's keys before any item sees them, so a dialog's own Return (its default
// button) runs only while no button of it has the focus.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class ButtonKeys : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit ButtonKeys(QQuickItem *parent = nullptr);
    ~ButtonKeys() override;

    // Whether a Return press with `modifiers` on `focus` presses it.
    static bool pressesButton(const QQuickItem *focus, int key, Qt::KeyboardModifiers modifiers);

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QQuickWindow *window);
    QPointer<QQuickWindow> m_window;
};

/*
 * Turns an unmodified Return or Enter press into the focused button's clicked signal and consumes
 * the key.
 */
#include "CoreUI/Component/ButtonKeys.h"

#include <QKeyEvent>
#include <QQuickWindow>

bool ButtonKeys::pressesButton(const QQuickItem *focus, int key, Qt::KeyboardModifiers modifiers)
{
    // Keypad Enter arrives with KeypadModifier set, so that flag is masked out; Shift or Ctrl
    // still rules the press out.
    return focus && (key == Qt::Key_Return || key == Qt::Key_Enter)
           && (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier && focus->inherits("QQuickAbstractButton")
           && focus->isEnabled() && focus->isVisible();
}

bool ButtonKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != watchedWindow() || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    QQuickItem *focus = watchedWindow()->activeFocusItem();
    if (!pressesButton(focus, key->key(), key->modifiers()))
        return false;
    // A held key presses once.
    if (!key->isAutoRepeat())
        QMetaObject::invokeMethod(focus, "clicked");
    // Repeats are consumed too, or a held key would go on to other handlers.
    return true;
}

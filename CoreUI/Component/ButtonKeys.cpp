#include "CoreUI/Component/ButtonKeys.h"

#include <QKeyEvent>
#include <QQuickWindow>

ButtonKeys::ButtonKeys(QQuickItem *parent)
    : QQuickItem(parent)
{
}

ButtonKeys::~ButtonKeys()
{
    watch(nullptr);
}

bool ButtonKeys::pressesButton(const QQuickItem *focus, int key, Qt::KeyboardModifiers modifiers)
{
    return focus && (key == Qt::Key_Return || key == Qt::Key_Enter)
           && (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier && focus->inherits("QQuickAbstractButton")
           && focus->isEnabled() && focus->isVisible();
}

void ButtonKeys::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        watch(value.window);
    QQuickItem::itemChange(change, value);
}

void ButtonKeys::watch(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

bool ButtonKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    QQuickItem *focus = m_window->activeFocusItem();
    if (!pressesButton(focus, key->key(), key->modifiers()))
        return false;
    // A held key presses once.
    if (!key->isAutoRepeat())
        QMetaObject::invokeMethod(focus, "clicked");
    return true;
}

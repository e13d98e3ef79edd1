/*
 * Moves one event filter along with the item: a scene change drops it from the old window and
 * installs it on the new one.
 */
#include "CoreUI/Component/WindowKeyFilter.h"

#include <QQuickWindow>

WindowKeyFilter::WindowKeyFilter(QQuickItem *parent)
    : QQuickItem(parent)
{
}

WindowKeyFilter::~WindowKeyFilter()
{
    watch(nullptr);
}

void WindowKeyFilter::itemChange(ItemChange change, const ItemChangeData &value)
{
    // The window is null when the item leaves its scene, which only removes the filter.
    if (change == ItemSceneChange)
        watch(value.window);
    QQuickItem::itemChange(change, value);
}

void WindowKeyFilter::watch(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

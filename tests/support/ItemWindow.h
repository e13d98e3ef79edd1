#pragma once

// A window for an item a test made with QQmlComponent. Nothing owns such an item (a visual
// parent does not delete its children), so the window's content item takes it and it goes
// with the window, with everything it holds.

#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>

#include <memory>

inline std::unique_ptr<QQuickWindow> windowHolding(QQuickItem *item, QSize size)
{
    auto window = std::make_unique<QQuickWindow>();
    window->resize(size);
    item->setParentItem(window->contentItem());
    item->setParent(window->contentItem());
    return window;
}

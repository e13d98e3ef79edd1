#pragma once

// An item that sees its window's keys before any item does (through eventFilter),
// following the item from window to window. The base of the kit's window-wide keys.

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

class WindowKeyFilter : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit WindowKeyFilter(QQuickItem *parent = nullptr);
    ~WindowKeyFilter() override;

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    QQuickWindow *watchedWindow() const { return m_window; }

private:
    void watch(QQuickWindow *window);
    QPointer<QQuickWindow> m_window;
};

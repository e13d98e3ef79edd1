#pragma once

// Reports a screen view each time the screen comes on screen: place one inside the
// screen's root item. It follows the effective visibility of its ancestors and of its
// window, so a page of a StackView or Loader that is shown again reports again, while
// a screen that is only built, hidden, or taken down (the window closing, the items
// leaving their window) reports nothing. No de-duplication.

#include "Core/Client/AnalyticsEvent.h"

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AnalyticsScreenTracker : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The screen's raw name ("loop_editor", "song_editor", ...).
    Q_PROPERTY(QString screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(int reports READ reports NOTIFY reported)
public:
    explicit AnalyticsScreenTracker(QQuickItem *parent = nullptr);

    QString screen() const { return m_screen; }
    void setScreen(const QString &screen);
    int reports() const { return m_reports; }

    // Sends one screen view through the analytics client in the dependency container.
    static void report(AnalyticsScreen screen);

signals:
    void screenChanged();
    void reported();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    // Reports when the screen has just become shown.
    void update();
    bool isShown() const;
    QString m_screen;
    bool m_shown = false;
    QMetaObject::Connection m_windowVisibility;
    int m_reports = 0;
};

/*
 * Sends one screen view each time the item goes from not shown to shown. Component completion,
 * scene changes, the item's visibility and the window's visibility all lead to update(), which
 * compares isShown() with the stored m_shown and acts only on a difference. On becoming shown it
 * turns the screen name into an enum value and hands that to report().
 */
#include "CoreUI/Component/AnalyticsScreenTracker.h"

#include "Core/Client/AnalyticsClient.h"
#include "Core/Entity/RawValue.h"

#include <QLoggingCategory>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcScreenTracking, "com.melvaron.AnalyticsScreenModifier")

AnalyticsScreenTracker::AnalyticsScreenTracker(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void AnalyticsScreenTracker::setScreen(const QString &screen)
{
    if (m_screen == screen)
        return;
    m_screen = screen;
    emit screenChanged();
}

void AnalyticsScreenTracker::report(AnalyticsScreen screen)
{
    const auto client = Dependencies::current().get<AnalyticsClient>();
    if (client.logScreenView)
        client.logScreenView(screen);
}

void AnalyticsScreenTracker::componentComplete()
{
    // Until this point isShown() is false, so nothing is reported before the QML properties, the
    // screen name among them, are set.
    QQuickItem::componentComplete();
    update();
}

void AnalyticsScreenTracker::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        disconnect(m_windowVisibility);
        if (value.window)
            m_windowVisibility = connect(value.window, &QWindow::visibleChanged, this, &AnalyticsScreenTracker::update);
    }
    if (change == ItemVisibleHasChanged || change == ItemSceneChange)
        update();
}

bool AnalyticsScreenTracker::isShown() const
{
    // An item taken out of its window turns "visible" on the way down; it is not shown.
    return isComponentComplete() && isVisible() && window() && window()->isVisible();
}

void AnalyticsScreenTracker::update()
{
    const bool shown = isShown();
    if (shown == m_shown)
        return;
    // Stored before the name is looked up, so an unknown name warns once per showing, and a name
    // set while shown is first used at the next showing.
    m_shown = shown;
    if (!shown)
        return;
    const auto screen = fromRawValue<AnalyticsScreen>(m_screen);
    if (!screen) {
        qCWarning(lcScreenTracking, "no screen named \"%s\"", qUtf8Printable(m_screen));
        return;
    }
    report(*screen);
    ++m_reports;
    emit reported();
}

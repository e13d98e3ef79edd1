#include "CoreUI/Component/AnalyticsScreenTracker.h"

#include "Core/Client/AnalyticsClient.h"
#include "Core/Entity/RawValue.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcScreenTracking, "com.melvaron.AnalyticsScreenModifier")

AnalyticsScreenTracker::AnalyticsScreenTracker(QQuickItem *parent) : QQuickItem(parent) {}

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
    QQuickItem::componentComplete();
    if (isVisible())
        appeared();
}

void AnalyticsScreenTracker::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemVisibleHasChanged || !isComponentComplete())
        return;
    if (value.boolValue)
        appeared();
    else
        m_shown = false;
}

void AnalyticsScreenTracker::appeared()
{
    if (m_shown)
        return;
    m_shown = true;
    const auto screen = fromRawValue<AnalyticsScreen>(m_screen);
    if (!screen) {
        qCWarning(lcScreenTracking, "no screen named \"%s\"", qUtf8Printable(m_screen));
        return;
    }
    report(*screen);
    ++m_reports;
    emit reported();
}

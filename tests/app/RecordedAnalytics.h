#pragma once
// An analytics client that only writes down the names of the events it is given.
#include "Core/Client/AnalyticsClient.h"

#include <QStringList>

inline AnalyticsClient recordingAnalytics(QStringList &events)
{
    AnalyticsClient::Backend backend;
    backend.logEvent = [&events](const QString &name, const std::optional<QVariantMap> &) { events << name; };
    backend.setUserID = [](const std::optional<QString> &) {};
    backend.setUserProperty = [](const QString &, const std::optional<QString> &) {};
    backend.appInstanceID = [] { return std::optional<QString>(); };
    return AnalyticsClient::over(backend);
}

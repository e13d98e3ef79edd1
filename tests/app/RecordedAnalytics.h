#pragma once
// An analytics client that only writes down the names of the events it is given,
// and, when asked, the screen names of the screen views among them.
#include "Core/Client/AnalyticsClient.h"

#include <QStringList>

inline AnalyticsClient recordingAnalytics(QStringList &events, QStringList *screens = nullptr)
{
    AnalyticsClient::Backend backend;
    backend.logEvent = [&events, screens](const QString &name, const std::optional<QVariantMap> &parameters) {
        events << name;
        if (screens && name == QLatin1String("screen_view") && parameters)
            *screens << parameters->value(QStringLiteral("screen_name")).toString();
    };
    backend.setUserID = [](const std::optional<QString> &) {};
    backend.setUserProperty = [](const QString &, const std::optional<QString> &) {};
    backend.appInstanceID = [] { return std::optional<QString>(); };
    return AnalyticsClient::over(backend);
}

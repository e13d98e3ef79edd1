#pragma once
// An analytics client that only writes down the names of the events it is given,
// and, when asked, the screen names of the screen views among them and each event's
// parameters (empty when it has none).
#include "Core/Client/AnalyticsClient.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

inline AnalyticsClient recordingAnalytics(QStringList &events, QStringList *screens = nullptr,
                                          QList<QVariantMap> *eventParameters = nullptr)
{
    AnalyticsClient::Backend backend;
    backend.logEvent = [&events, screens, eventParameters](const QString &name,
                                                           const std::optional<QVariantMap> &parameters) {
        events << name;
        if (eventParameters)
            *eventParameters << parameters.value_or(QVariantMap());
        if (screens && name == QLatin1String("screen_view") && parameters)
            *screens << parameters->value(QStringLiteral("screen_name")).toString();
    };
    backend.setUserID = [](const std::optional<QString> &) {};
    backend.setUserProperty = [](const QString &, const std::optional<QString> &) {};
    backend.appInstanceID = [] { return std::optional<QString>(); };
    return AnalyticsClient::over(backend);
}

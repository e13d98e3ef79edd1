#pragma once
// The live analytics client: events, the user id and user properties go to
// the debug log and to a local file of JSON lines the user can delete
// (the app's data directory). Nothing is sent over the network.
//
// The configuration file is a resource of the app; when it is missing or
// unreadable that is reported and analytics stays off (the debug log only).
#include "Core/Client/AnalyticsClient.h"
#include <QString>
#include <optional>

struct AnalyticsConfiguration {
    bool enabled = false;
    QString storeFileName;
    qint64 maximumStoreBytes = 0; // the file starts over once it is larger
    bool operator==(const AnalyticsConfiguration &) const = default;

    // None (and a logged error) when the file is missing or does not decode.
    static std::optional<AnalyticsConfiguration> load(const QString &path);
};

namespace LocalAnalytics {
// The resource the app ships.
inline const QString configurationResource = QStringLiteral(":/app/analytics.json");

// The client over the configuration, writing into `directory`. Off: the debug log only.
AnalyticsClient make(const std::optional<AnalyticsConfiguration> &configuration, const QString &directory);
} // namespace LocalAnalytics

#pragma once

// The user defaults: a few per-user settings, kept in QSettings.

#include "Core/Dependencies/Dependencies.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace UserDefaultsKeys {
inline const QString userID = QStringLiteral("userID");
inline const QString excludedPackHistory = QStringLiteral("excludedPackHistory");
inline const QString hasOpenedSampleSelection = QStringLiteral("hasOpenedSampleSelection");
inline const QString hasCompletedFirstSave = QStringLiteral("hasCompletedFirstSave");
inline const QString hasCompletedFirstLogin = QStringLiteral("hasCompletedFirstLogin");
inline const QString preferredLanguage = QStringLiteral("preferredLanguage");
} // namespace UserDefaultsKeys

struct UserDefaultsClient {
    // Writing none removes the value.
    std::function<std::optional<QString>()> userID;
    std::function<void(const std::optional<QString> &)> setUserID;

    // An empty list when nothing is stored.
    std::function<QStringList()> excludedPackHistory;
    std::function<void(const QStringList &)> setExcludedPackHistory;

    // Flags read false when absent.
    std::function<bool()> hasOpenedSampleSelection;
    std::function<void(bool)> setHasOpenedSampleSelection;
    std::function<bool()> hasCompletedFirstSave;
    std::function<void(bool)> setHasCompletedFirstSave;
    std::function<bool()> hasCompletedFirstLogin;
    std::function<void(bool)> setHasCompletedFirstLogin;

    // "en", "ja", or none (follow the system); writing none removes the value.
    std::function<std::optional<QString>()> preferredLanguage;
    std::function<void(const std::optional<QString> &)> setPreferredLanguage;

    // Over the user's settings of this application in the current environment. Tests pass their own file to
    // the overload below: test processes run in parallel.
    static UserDefaultsClient live();
    // Over the given store, shared by every copy; each call writes through at once.
    static UserDefaultsClient live(std::shared_ptr<QSettings> settings);
    static UserDefaultsClient unimplemented();
};

template <> struct DependencyKey<UserDefaultsClient> : ClientDependencyKey<UserDefaultsClient> {
};

/*
 * Builds the settings client as a struct of closures over one QSettings file. The no-argument
 * live() works out the path of the file and hands the opened settings to the overload, which puts
 * them in a Store and gives each closure a shared pointer to it. A call on the client thus goes
 * from closure to Store method, which takes the lock, reads or writes one key and, after a write,
 * syncs before the lock is released. unimplemented() builds the same struct with labelled
 * functions and touches no settings.
 */
#include "Core/Client/UserDefaultsClient.h"

#include "Core/Dependencies/Unimplemented.h"
#include "Core/Environment/AppEnvironment.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <mutex>

namespace {

// One QSettings object is not safe across threads; every access takes the lock.
struct Store {
    // Set once in live(), before any closure exists, so the pointer itself is read without the
    // lock.
    std::shared_ptr<QSettings> settings;
    std::mutex mutex;

    std::optional<QString> text(const QString &key)
    {
        std::lock_guard lock(mutex);
        const QVariant v = settings->value(key);
        // An absent key gives an invalid QVariant, which becomes none. A stored empty string is
        // valid and comes back as empty text.
        if (!v.isValid() || !v.canConvert<QString>())
            return std::nullopt;
        return v.toString();
    }
    void setText(const QString &key, const std::optional<QString> &value)
    {
        std::lock_guard lock(mutex);
        if (value)
            settings->setValue(key, *value);
        else
            settings->remove(key);
        // Inside the lock, because sync() both writes pending changes and takes in changes that
        // other processes made to the file.
        settings->sync();
    }
    bool flag(const QString &key)
    {
        std::lock_guard lock(mutex);
        // The INI format keeps a bool as text, so after a restart toBool() works on "true" or
        // "false".
        return settings->value(key, false).toBool();
    }
    void setFlag(const QString &key, bool value)
    {
        std::lock_guard lock(mutex);
        settings->setValue(key, value);
        settings->sync();
    }
    QStringList list(const QString &key)
    {
        std::lock_guard lock(mutex);
        // An INI file gives a list of one element back as a plain string; toStringList() turns
        // that into a list of one again. An absent key gives an empty list.
        return settings->value(key).toStringList();
    }
    void setList(const QString &key, const QStringList &value)
    {
        std::lock_guard lock(mutex);
        settings->setValue(key, value);
        settings->sync();
    }
};

} // namespace

UserDefaultsClient UserDefaultsClient::live()
{
    // Read at the time of the call, so the application must have set its names, and the
    // environment its value, before this runs. The fallbacks keep the path from having an empty
    // folder or file name.
    QString organization = QCoreApplication::organizationName();
    QString application = QCoreApplication::applicationName();
    if (organization.isEmpty())
        organization = QStringLiteral("Melvaron");
    if (application.isEmpty())
        application = QStringLiteral("Melvaron");
    // QSettings' own place (~/.config/<organization>/<application>.ini, with the
    // environment's suffix before ".ini"), found through QStandardPaths so that a
    // test's QStandardPaths::setTestModeEnabled moves it away.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
                         + organization + QLatin1Char('/') + application
                         + Dependencies::current().get<AppEnvironment>().storageSuffix() + QStringLiteral(".ini");
    return live(std::make_shared<QSettings>(path, QSettings::IniFormat));
}

UserDefaultsClient UserDefaultsClient::live(std::shared_ptr<QSettings> settings)
{
    // The mutex belongs to this Store, so copies of the returned client share one lock. A second
    // call with the same QSettings would make a second lock that does not exclude the first; give
    // each QSettings object to one call.
    auto s = std::make_shared<Store>();
    s->settings = std::move(settings);
    namespace K = UserDefaultsKeys;
    // Designated initializers must follow the order of the fields in the struct. A field left out
    // would hold an empty std::function, which throws std::bad_function_call when called.
    return {
        .userID = [s] { return s->text(K::userID); },
        .setUserID = [s](const std::optional<QString> &v) { s->setText(K::userID, v); },
        .excludedPackHistory = [s] { return s->list(K::excludedPackHistory); },
        .setExcludedPackHistory = [s](const QStringList &v) { s->setList(K::excludedPackHistory, v); },
        .hasOpenedSampleSelection = [s] { return s->flag(K::hasOpenedSampleSelection); },
        .setHasOpenedSampleSelection = [s](bool v) { s->setFlag(K::hasOpenedSampleSelection, v); },
        .hasCompletedFirstSave = [s] { return s->flag(K::hasCompletedFirstSave); },
        .setHasCompletedFirstSave = [s](bool v) { s->setFlag(K::hasCompletedFirstSave, v); },
        .hasCompletedFirstLogin = [s] { return s->flag(K::hasCompletedFirstLogin); },
        .setHasCompletedFirstLogin = [s](bool v) { s->setFlag(K::hasCompletedFirstLogin, v); },
        .preferredLanguage = [s] { return s->text(K::preferredLanguage); },
        .setPreferredLanguage = [s](const std::optional<QString> &v) { s->setText(K::preferredLanguage, v); },
    };
}

UserDefaultsClient UserDefaultsClient::unimplemented()
{
    UserDefaultsClient c;
    // The leading :: reaches the global template; the bare name would find this static member
    // function instead. decltype passes the exact function type of the field, and the string names
    // the field.
    c.userID = ::unimplemented<decltype(c.userID)>("UserDefaultsClient.userID");
    c.setUserID = ::unimplemented<decltype(c.setUserID)>("UserDefaultsClient.setUserID");
    c.excludedPackHistory = ::unimplemented<decltype(c.excludedPackHistory)>("UserDefaultsClient.excludedPackHistory");
    c.setExcludedPackHistory =
        ::unimplemented<decltype(c.setExcludedPackHistory)>("UserDefaultsClient.setExcludedPackHistory");
    c.hasOpenedSampleSelection =
        ::unimplemented<decltype(c.hasOpenedSampleSelection)>("UserDefaultsClient.hasOpenedSampleSelection");
    c.setHasOpenedSampleSelection =
        ::unimplemented<decltype(c.setHasOpenedSampleSelection)>("UserDefaultsClient.setHasOpenedSampleSelection");
    c.hasCompletedFirstSave =
        ::unimplemented<decltype(c.hasCompletedFirstSave)>("UserDefaultsClient.hasCompletedFirstSave");
    c.setHasCompletedFirstSave =
        ::unimplemented<decltype(c.setHasCompletedFirstSave)>("UserDefaultsClient.setHasCompletedFirstSave");
    c.hasCompletedFirstLogin =
        ::unimplemented<decltype(c.hasCompletedFirstLogin)>("UserDefaultsClient.hasCompletedFirstLogin");
    c.setHasCompletedFirstLogin =
        ::unimplemented<decltype(c.setHasCompletedFirstLogin)>("UserDefaultsClient.setHasCompletedFirstLogin");
    c.preferredLanguage = ::unimplemented<decltype(c.preferredLanguage)>("UserDefaultsClient.preferredLanguage");
    c.setPreferredLanguage =
        ::unimplemented<decltype(c.setPreferredLanguage)>("UserDefaultsClient.setPreferredLanguage");
    return c;
}

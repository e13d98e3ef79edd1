// What the app keeps on disk is kept per environment: a development run never
// reads production's settings or projects, nor the reverse. Production keeps
// the names existing installations have.
#include "Core/Client/UserDefaultsClient.h"
#include "Core/CoreData/LocalStore.h"

#include "EnvironmentPairs.h"

#include <QStandardPaths>
#include <QtTest>

using testing::inEnvironment;

// Every test works inside a scope returned by inEnvironment, and the inner braces end that scope
// before the next environment is entered.
class TestEnvironmentStorage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This comes before the first path is asked for, because test mode moves the standard
        // locations away from the user's own settings and data.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("MelvaronTest"));
        // The process ID gives each run its own settings file, so runs side by side do not see
        // each other's values. The cleanup finds the files by this same name.
        QCoreApplication::setApplicationName(QStringLiteral("storage-%1").arg(QCoreApplication::applicationPid()));
    }
    void cleanupTestCase()
    {
        // Only this run's files: other tests write beside them at the same time.
        QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/MelvaronTest");
        for (const QString &name : config.entryList({QCoreApplication::applicationName() + "*"}, QDir::Files))
            config.remove(name);
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Melvaron").removeRecursively();
    }

    void settingsAreKeptPerEnvironment_data() { testing::environmentPairs(); }
    void settingsAreKeptPerEnvironment()
    {
        QFETCH(AppEnvironment, first);
        QFETCH(AppEnvironment, second);
        {
            // The scope needs a named variable: an unnamed temporary would end at the semicolon,
            // before the next line runs.
            auto scope = inEnvironment(first);
            UserDefaultsClient::live().setUserID(QStringLiteral("first"));
        }
        {
            auto scope = inEnvironment(second);
            // The second environment must see nothing of what the first one has just written, not
            // even an empty string.
            QCOMPARE(UserDefaultsClient::live().userID(), std::nullopt);
            UserDefaultsClient::live().setUserID(QStringLiteral("second"));
        }
        {
            // Going back shows the other direction: the write made in the second environment has
            // not replaced the first one's value.
            auto scope = inEnvironment(first);
            QCOMPARE(UserDefaultsClient::live().userID(), std::optional<QString>("first"));
            // The settings file outlives this row. Without clearing both environments, a later row
            // would find a leftover user ID where it expects none.
            UserDefaultsClient::live().setUserID(std::nullopt);
        }
        auto scope = inEnvironment(second);
        QCOMPARE(UserDefaultsClient::live().userID(), std::optional<QString>("second"));
        UserDefaultsClient::live().setUserID(std::nullopt);
    }

    void productionSettingsKeepTheirFile()
    {
        auto scope = inEnvironment(AppEnvironment::production());
        UserDefaultsClient::live().setUserID(QStringLiteral("7"));
        // The path is put together by hand, not asked of the client, so a changed folder, suffix
        // or format shows up. With process ID 42 it ends in MelvaronTest/storage-42.ini.
        const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/MelvaronTest/"
                             + QCoreApplication::applicationName() + ".ini";
        QCOMPARE(QSettings(file, QSettings::IniFormat).value("userID").toString(), QString("7"));
        UserDefaultsClient::live().setUserID(std::nullopt);
    }

    void storesArePerEnvironment_data() { testing::environmentPairs(); }
    void storesArePerEnvironment()
    {
        QFETCH(AppEnvironment, first);
        QFETCH(AppEnvironment, second);
        V3Project project;
        project.name = QStringLiteral("Only here");
        project.key = ScaleKey::dMinor;
        project.bpm = 120;
        {
            auto scope = inEnvironment(first);
            // The path is asked for inside the scope, as it depends on the current environment.
            // The store is declared after the scope and is therefore destroyed before it.
            LocalStore store(LocalStore::defaultPath());
            QVERIFY(store.isUsable());
            store.saveProject(project);
            // Exactly one project means the store was empty before, which holds for later rows
            // because the end of this test deletes the project again.
            QCOMPARE(store.fetchProjectEntities().size(), 1);
        }
        {
            auto scope = inEnvironment(second);
            LocalStore store(LocalStore::defaultPath());
            QVERIFY(store.isUsable());
            QVERIFY(store.fetchProjectEntities().isEmpty());
        }
        auto scope = inEnvironment(first);
        LocalStore(LocalStore::defaultPath()).deleteProject(project.id);
    }

    void productionStoreKeepsItsFile()
    {
        auto scope = inEnvironment(AppEnvironment::production());
        // The whole path is fixed here, since a renamed folder or file would leave existing
        // installations without their projects.
        QCOMPARE(LocalStore::defaultPath(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Melvaron/Melvaron.sqlite");
    }
};

QTEST_GUILESS_MAIN(TestEnvironmentStorage)
#include "tst_EnvironmentStorage.moc"

// What the app keeps on disk is kept per environment: a development run never
// reads production's settings or projects, nor the reverse. Production keeps
// the names existing installations have.
#include "Core/Client/UserDefaultsClient.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Environment/AppEnvironment.h"

#include <QStandardPaths>
#include <QtTest>

Q_DECLARE_METATYPE(AppEnvironment)

namespace {
Dependencies::Scope in(AppEnvironment environment)
{
    return Dependencies::override([=](Dependencies &d) { d.set<AppEnvironment>(environment); });
}
} // namespace

class TestEnvironmentStorage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("MelvaronTest"));
        QCoreApplication::setApplicationName(QStringLiteral("storage-%1").arg(QCoreApplication::applicationPid()));
    }
    void cleanupTestCase()
    {
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/MelvaronTest").removeRecursively();
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Melvaron").removeRecursively();
    }

    void pairs_data()
    {
        QTest::addColumn<AppEnvironment>("first");
        QTest::addColumn<AppEnvironment>("second");
        QTest::newRow("development, then production") << AppEnvironment::development() << AppEnvironment::production();
        QTest::newRow("production, then development") << AppEnvironment::production() << AppEnvironment::development();
        QTest::newRow("staging, then development") << AppEnvironment::staging() << AppEnvironment::development();
    }

    void settingsAreKeptPerEnvironment_data() { pairs_data(); }
    void settingsAreKeptPerEnvironment()
    {
        QFETCH(AppEnvironment, first);
        QFETCH(AppEnvironment, second);
        {
            auto scope = in(first);
            UserDefaultsClient::live().setUserID(QStringLiteral("first"));
        }
        {
            auto scope = in(second);
            QCOMPARE(UserDefaultsClient::live().userID(), std::nullopt);
            UserDefaultsClient::live().setUserID(QStringLiteral("second"));
        }
        {
            auto scope = in(first);
            QCOMPARE(UserDefaultsClient::live().userID(), std::optional<QString>("first"));
            UserDefaultsClient::live().setUserID(std::nullopt);
        }
        auto scope = in(second);
        QCOMPARE(UserDefaultsClient::live().userID(), std::optional<QString>("second"));
        UserDefaultsClient::live().setUserID(std::nullopt);
    }

    void productionSettingsKeepTheirFile()
    {
        auto scope = in(AppEnvironment::production());
        UserDefaultsClient::live().setUserID(QStringLiteral("7"));
        const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/MelvaronTest/"
                             + QCoreApplication::applicationName() + ".ini";
        QCOMPARE(QSettings(file, QSettings::IniFormat).value("userID").toString(), QString("7"));
        UserDefaultsClient::live().setUserID(std::nullopt);
    }

    void storesArePerEnvironment_data() { pairs_data(); }
    void storesArePerEnvironment()
    {
        QFETCH(AppEnvironment, first);
        QFETCH(AppEnvironment, second);
        V3Project project;
        project.name = QStringLiteral("Only here");
        project.key = ScaleKey::dMinor;
        project.bpm = 120;
        {
            auto scope = in(first);
            LocalStore store(LocalStore::defaultPath());
            QVERIFY(store.isUsable());
            store.saveProject(project);
            QCOMPARE(store.fetchProjectEntities().size(), 1);
        }
        {
            auto scope = in(second);
            LocalStore store(LocalStore::defaultPath());
            QVERIFY(store.isUsable());
            QVERIFY(store.fetchProjectEntities().isEmpty());
        }
        auto scope = in(first);
        LocalStore(LocalStore::defaultPath()).deleteProject(project.id);
    }

    void productionStoreKeepsItsFile()
    {
        auto scope = in(AppEnvironment::production());
        QCOMPARE(LocalStore::defaultPath(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Melvaron/Melvaron.sqlite");
    }
};

QTEST_GUILESS_MAIN(TestEnvironmentStorage)
#include "tst_EnvironmentStorage.moc"

/*
 * Checks how the user defaults client reads, writes and removes its values in an INI file. Most
 * tests hand the client a settings object on a temporary file of their own, then read back through
 * the same client, a new client or plain QSettings. The last test lets the client choose its
 * default store, after redirecting Qt's standard locations to the test area.
 */
#include "Core/Client/UserDefaultsClient.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestPlatformUserDefaults : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    // Each call makes a new QSettings on the current path, so two clients built from it share the
    // file but not the object.
    std::shared_ptr<QSettings> settings() { return std::make_shared<QSettings>(m_path, QSettings::IniFormat); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The name comes from the test function, for example writesUnderTheKeys.ini, so the rows
        // of one function share a path. Removing the file gives each row an empty store.
        m_path = m_dir.filePath(QStringLiteral("%1.ini").arg(QTest::currentTestFunction()));
        QFile::remove(m_path);
    }

    void absentValuesReadAsDefaults()
    {
        // Nothing has been written yet: optional values read as nullopt, the list as empty and the
        // flags as false.
        const UserDefaultsClient d = UserDefaultsClient::live(settings());
        QCOMPARE(d.userID(), std::nullopt);
        QCOMPARE(d.excludedPackHistory(), QStringList());
        QCOMPARE(d.hasOpenedSampleSelection(), false);
        QCOMPARE(d.hasCompletedFirstSave(), false);
        QCOMPARE(d.hasCompletedFirstLogin(), false);
        QCOMPARE(d.preferredLanguage(), std::nullopt);
    }

    // Each operation writes its own key, and nothing else, under the exact name.
    void writesUnderTheKeys_data()
    {
        QTest::addColumn<std::function<void(const UserDefaultsClient &)>>("write");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        using W = std::function<void(const UserDefaultsClient &)>;
        // The W(...) conversion is required: a bare lambda has its own type and would not match
        // the column's std::function.
        QTest::newRow("userID") << W([](auto &d) { d.setUserID(QStringLiteral("42")); }) << "userID" << QVariant("42");
        QTest::newRow("excludedPackHistory") << W([](auto &d) {
            d.setExcludedPackHistory({"p1", "p2"});
        }) << "excludedPackHistory" << QVariant(QStringList{"p1", "p2"});
        QTest::newRow("hasOpenedSampleSelection")
            << W([](auto &d) { d.setHasOpenedSampleSelection(true); }) << "hasOpenedSampleSelection" << QVariant(true);
        QTest::newRow("hasCompletedFirstSave")
            << W([](auto &d) { d.setHasCompletedFirstSave(true); }) << "hasCompletedFirstSave" << QVariant(true);
        QTest::newRow("hasCompletedFirstLogin")
            << W([](auto &d) { d.setHasCompletedFirstLogin(true); }) << "hasCompletedFirstLogin" << QVariant(true);
        QTest::newRow("preferredLanguage") << W([](auto &d) { d.setPreferredLanguage(QStringLiteral("ja")); })
                                           << "preferredLanguage" << QVariant("ja");
    }
    void writesUnderTheKeys()
    {
        QFETCH(std::function<void(const UserDefaultsClient &)>, write);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        write(UserDefaultsClient::live(settings()));
        QSettings raw(m_path, QSettings::IniFormat); // a second reader sees it: written through
        // Comparing the whole key list catches a misspelt key as well as an extra one.
        QCOMPARE(raw.allKeys(), QStringList{key});
        // INI files hold text, so a value read from one may come back as a string. Each side is
        // converted to the expected type instead of comparing the variants directly.
        if (stored.metaType() == QMetaType::fromType<bool>())
            QCOMPARE(raw.value(key).toBool(), stored.toBool());
        else if (stored.metaType() == QMetaType::fromType<QStringList>())
            QCOMPARE(raw.value(key).toStringList(), stored.toStringList());
        else
            QCOMPARE(raw.value(key).toString(), stored.toString());
    }

    void roundTripsAndRemoves()
    {
        const UserDefaultsClient d = UserDefaultsClient::live(settings());
        d.setUserID(QStringLiteral("_"));
        QCOMPARE(d.userID(), std::optional<QString>("_"));
        d.setUserID(QStringLiteral("@Variant(odd)")); // text that looks like QSettings' own syntax
        QCOMPARE(UserDefaultsClient::live(settings()).userID(), std::optional<QString>("@Variant(odd)"));
        // Setting nullopt removes the key itself, which the check through a separate QSettings
        // confirms; an empty string left behind would fail it.
        d.setUserID(std::nullopt);
        QCOMPARE(d.userID(), std::nullopt);
        QVERIFY(!QSettings(m_path, QSettings::IniFormat).contains("userID"));

        d.setHasCompletedFirstSave(true);
        // Turning a flag off again must win over the stored true.
        d.setHasCompletedFirstSave(false);
        QCOMPARE(d.hasCompletedFirstSave(), false);

        d.setPreferredLanguage(QStringLiteral("en"));
        d.setPreferredLanguage(std::nullopt);
        QCOMPARE(d.preferredLanguage(), std::nullopt);
    }

    void packHistoryKeepsOrderAndEdgeLengths_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::newRow("empty") << QStringList();
        // QSettings writes a list of one like a plain string in INI format, so it has to be turned
        // back into a list on reading.
        QTest::newRow("one") << QStringList{"only"};
        // The comma is also INI's list separator, so "x,y" must come back as one element; the
        // repeated "b" and the empty last element must survive too.
        QTest::newRow("ordered, with repeats and commas") << QStringList{"b", "a", "b", "x,y", ""};
    }
    void packHistoryKeepsOrderAndEdgeLengths()
    {
        QFETCH(QStringList, history);
        UserDefaultsClient::live(settings()).setExcludedPackHistory(history);
        QCOMPARE(UserDefaultsClient::live(settings()).excludedPackHistory(), history);
    }

    void defaultStoreFollowsTestMode()
    {
        // Must come before the path is computed and before the client opens its default store, or
        // both would point at the real user configuration. It stays on for the rest of the
        // process.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("MelvaronTest"));
        // The process id keeps parallel runs from sharing a file.
        QCoreApplication::setApplicationName(QStringLiteral("defaults-%1").arg(QCoreApplication::applicationPid()));
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                 + "/MelvaronTest/" + QCoreApplication::applicationName() + ".ini";
        // Stops the test before anything is written if the location is not the test one.
        QVERIFY(expected.contains(".qttest"));
        UserDefaultsClient::live().setUserID(QStringLiteral("7"));
        QCOMPARE(QSettings(expected, QSettings::IniFormat).value("userID").toString(), QString("7"));
        // Cleans up, and fails if no file was created at the expected path.
        QVERIFY(QFile::remove(expected));
    }
};

QTEST_GUILESS_MAIN(TestPlatformUserDefaults)
#include "tst_PlatformUserDefaults.moc"

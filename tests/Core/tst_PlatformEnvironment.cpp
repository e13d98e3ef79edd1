/*
 * Checks how an environment resolves its OAuth values and base address, and how the chosen app
 * language is stored and announced. Each language test builds a model over an ini file in a
 * temporary folder, then asks an environment object for the language, so the two meet through
 * process-wide localization state. The development address depends on two environment variables
 * and an override, which are process-wide as well. The setup and teardown slots therefore reset
 * this state around each test and data row.
 */
#include "Core/Client/UserDefaultsClient.h"
#include "Core/Environment/AppEnvironment.h"
#include "Core/Environment/AppLanguageModel.h"
#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// QTest::addColumn and QFETCH carry values through QVariant, which needs both of these types
// registered as metatypes.
Q_DECLARE_METATYPE(AppEnvironment::Kind)
Q_DECLARE_METATYPE(std::optional<AppLanguageSelection>)

class TestPlatformEnvironment : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared with the client that each language test builds, so a test can look at the stored key
    // directly after the model has written it.
    std::shared_ptr<QSettings> m_settings;

private slots:
    // Runs before each data row too. Rows of one test function share an ini file, because the file
    // name holds only the function name, so clear() drops what the row before stored.
    void init()
    {
        m_settings = std::make_shared<QSettings>(
            m_dir.filePath(QStringLiteral("%1.ini").arg(QTest::currentTestFunction())), QSettings::IniFormat);
        m_settings->clear();
        qunsetenv("MELVARON_DEV_BASE_URL");
        qunsetenv("MELVARON_DEV_PORT");
        AppEnvironment::setDevelopmentBaseURLOverride(std::nullopt);
    }
    // The resolver is global, so a language picked in one test would otherwise decide the
    // localized strings of the next.
    void cleanup() { Localization::setResolver({}); }

    void oauthClients_data()
    {
        QTest::addColumn<AppEnvironment::Kind>("kind");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("production") << AppEnvironment::Kind::production << "melvaron";
        QTest::newRow("staging") << AppEnvironment::Kind::staging << "melvaron-stg";
        QTest::newRow("development") << AppEnvironment::Kind::development << "melvaron-dev";
    }
    void oauthClients()
    {
        QFETCH(AppEnvironment::Kind, kind);
        QFETCH(QString, scheme);
        const AppEnvironment env(kind);
        QCOMPARE(env.callbackURLScheme(), scheme);
        QCOMPARE(env.redirectURI(), scheme + "://users/auth/callback");
        QCOMPARE(env.responseType(), QString("code"));
        QCOMPARE(env.scope(), QString("write"));
        // The pattern is anchored at both ends, so an id that is one character short or padded
        // with "=" fails; the id is printed on failure.
        QVERIFY2(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(env.clientID()).hasMatch(),
                 qPrintable(env.clientID()));
        const QUrl base = env.baseURL();
        QVERIFY(base.isValid());
        QVERIFY(base.path().isEmpty());
        QVERIFY(!base.hasQuery());
    }

    // Sets drop duplicates, so a size of 3 means that no two environments share a client id or a
    // base address. The order of the cases is checked as well, with production first and
    // development last.
    void environmentsDiffer()
    {
        QSet<QString> ids, bases;
        for (auto kind : allCases<AppEnvironment::Kind>()) {
            ids.insert(AppEnvironment(kind).clientID());
            bases.insert(AppEnvironment(kind).baseURL().toString());
        }
        QCOMPARE(ids.size(), 3);
        QCOMPARE(bases.size(), 3);
        QCOMPARE(rawValue(allCases<AppEnvironment::Kind>()[0]), QString("production"));
        QCOMPARE(rawValue(allCases<AppEnvironment::Kind>()[2]), QString("development"));
    }

    void developmentAddress_data()
    {
        QTest::addColumn<QByteArray>("baseVariable");
        QTest::addColumn<QByteArray>("portVariable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default") << QByteArray() << QByteArray() << "http://127.0.0.1:8787";
        QTest::newRow("port") << QByteArray() << QByteArray("40123") << "http://127.0.0.1:40123";
        // A usable whole address beats the port variable: 5555 is kept and 40123 has no effect.
        // The query goes along with the path.
        QTest::newRow("whole address, path dropped")
            << QByteArray("http://127.0.0.1:5555/api?x=1") << QByteArray("40123") << "http://127.0.0.1:5555";
        QTest::newRow("ipv6 loopback") << QByteArray("http://[::1]:6000") << QByteArray() << "http://[::1]:6000";
        QTest::newRow("not loopback: ignored")
            << QByteArray("https://evil.example:443") << QByteArray() << "http://127.0.0.1:8787";
        // Refusing the address does not discard the port variable, so the result is port 7000 and
        // not the default 8787.
        QTest::newRow("not http: ignored")
            << QByteArray("file:///tmp/x") << QByteArray("7000") << "http://127.0.0.1:7000";
        // 99999 is above 65535, the highest TCP port, so the default port stays.
        QTest::newRow("bad port: ignored") << QByteArray() << QByteArray("99999") << "http://127.0.0.1:8787";
    }
    void developmentAddress()
    {
        QFETCH(QByteArray, baseVariable);
        QFETCH(QByteArray, portVariable);
        QFETCH(QString, expected);
        // An empty column means that the variable stays unset, as init() left it, rather than set
        // to an empty value.
        if (!baseVariable.isEmpty())
            qputenv("MELVARON_DEV_BASE_URL", baseVariable);
        if (!portVariable.isEmpty())
            qputenv("MELVARON_DEV_PORT", portVariable);
        QCOMPARE(AppEnvironment::development().baseURL().toString(), expected);
    }

    void testOverrideWinsAndMustBeLoopback()
    {
        qputenv("MELVARON_DEV_PORT", "7001");
        AppEnvironment::setDevelopmentBaseURLOverride(QUrl("http://127.0.0.1:9001/ignored/path"));
        QCOMPARE(AppEnvironment::development().baseURL(), QUrl("http://127.0.0.1:9001"));
        AppEnvironment::setDevelopmentBaseURLOverride(QUrl("http://10.0.0.1:9001")); // refused, old one stays
        QCOMPARE(AppEnvironment::development().baseURL(), QUrl("http://127.0.0.1:9001"));
        AppEnvironment::setDevelopmentBaseURLOverride(std::nullopt);
        QCOMPARE(AppEnvironment::development().baseURL(), QUrl("http://127.0.0.1:7001"));
        QVERIFY(AppEnvironment::production().baseURL().scheme() == "https");
    }

    void languagePick_data()
    {
        QTest::addColumn<QVariant>("stored"); // under "preferredLanguage"
        QTest::addColumn<std::optional<AppLanguageSelection>>("selection");
        QTest::addColumn<bool>("japanese");
        // The expected result of the two fallback rows depends on the machine running the test, so
        // it is asked for here instead of being written down.
        const bool system = Localization::systemPrefersJapanese();
        QTest::newRow("english") << QVariant("en") << std::optional(AppLanguageSelection::english) << false;
        QTest::newRow("japanese") << QVariant("ja") << std::optional(AppLanguageSelection::japanese) << true;
        QTest::newRow("none: system") << QVariant() << std::optional<AppLanguageSelection>() << system;
        QTest::newRow("unknown: system") << QVariant("fr") << std::optional<AppLanguageSelection>() << system;
    }
    void languagePick()
    {
        QFETCH(QVariant, stored);
        QFETCH(std::optional<AppLanguageSelection>, selection);
        QFETCH(bool, japanese);
        // An invalid QVariant stands for a key that was never written, which differs from a key
        // with an unknown value such as "fr". Both must end at the system language.
        if (stored.isValid())
            m_settings->setValue("preferredLanguage", stored);
        AppLanguageModel model(UserDefaultsClient::live(m_settings));
        QCOMPARE(model.selection(), selection);
        const AppEnvironment env = AppEnvironment::production();
        QCOMPARE(env.isJapanese(), japanese);
        QCOMPARE(env.languageCode(), japanese ? QString("ja") : QString("en"));
        QCOMPARE(env.localized("Save", "保存"), japanese ? QString("保存") : QString("Save"));
        QCOMPARE(model.languageCode(), env.languageCode());
    }

    // Starts with nothing stored and makes four writes: Japanese, Japanese again, English, then
    // none. Three of them change the value, so the signal count is 3 while the notification count
    // is 4.
    void writingStoresNotifiesAndPosts()
    {
        AppLanguageModel model(UserDefaultsClient::live(m_settings));
        QSignalSpy changed(&model, &AppLanguageModel::selectionChanged);
        QList<QObject *> posts;
        QObject context;
        NotificationCenter::defaultCenter().observe(Notifications::appLanguageDidChange, &context,
                                                    [&](const Notification &n) { posts.append(n.object.data()); });

        model.setSelection(AppLanguageSelection::japanese);
        QCOMPARE(m_settings->value("preferredLanguage").toString(), QString("ja"));
        QCOMPARE(AppEnvironment().localized("Cancel", "キャンセル"), QString("キャンセル"));
        model.setSelection(AppLanguageSelection::japanese); // same value: posted again, no property change
        model.setSelection(AppLanguageSelection::english);
        QCOMPARE(m_settings->value("preferredLanguage").toString(), QString("en"));
        QCOMPARE(AppEnvironment().localized("Cancel", "キャンセル"), QString("Cancel"));
        // A null code means "follow the system": the key is removed, not stored as an empty
        // string.
        model.setSelectionCode(QString());
        QVERIFY(!m_settings->contains("preferredLanguage"));
        QCOMPARE(model.selection(), std::nullopt);

        QCOMPARE(changed.count(), 3);
        // Comparing the list of senders checks two things at once, the number of posts and that
        // each carries the model as its object.
        QCOMPARE(posts, (QList<QObject *>{&model, &model, &model, &model}));
        QCOMPARE(Notifications::appLanguageDidChange, QString("AppLanguageDidChange"));
    }

    // These raw values are what the settings file holds under "preferredLanguage". With a changed
    // value, a stored choice would count as unknown and fall back to the system language.
    void selectionRawValues()
    {
        QCOMPARE(rawValue(AppLanguageSelection::english), QString("en"));
        QCOMPARE(rawValue(AppLanguageSelection::japanese), QString("ja"));
        QCOMPARE(allCases<AppLanguageSelection>()[0], AppLanguageSelection::english);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPlatformEnvironment)
#include "tst_PlatformEnvironment.moc"

/*
 * Tests how the access token is cached in memory and kept in the secret store. Most tests put the
 * client over a counting fake, whose counters show whether an answer came from the cache or the
 * store. The live tests use the real keychain through a private session bus and keyring, started
 * once before the first test, and are skipped when those cannot start. They share that one
 * keyring, so they remove the tokens they stored.
 */
#include "Core/Client/KeyChainClient.h"
#include "Core/Environment/AppEnvironment.h"
#include "Core/Environment/BundleIdentifier.h"
#include "Core/Task/Cancellation.h"

#include "EnvironmentPairs.h"
#include "tests/support/RunTask.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

using namespace std::chrono_literals;

namespace {

// Builds a full token from one string. Two tokens are equal only for the same input, and the
// refresh token differs along with the access token, so mixing up two tokens shows in a
// comparison.
V3TokenResponse token(const QString &access)
{
    return {.accessToken = access,
            .tokenType = "Bearer",
            .expiresIn = 7200,
            .refreshToken = "refresh-" + access,
            .scope = "write",
            .createdAt = 1767000000};
}

// An in-memory secret store that counts its calls and can hold reads back.
struct FakeStore {
    std::map<QString, QByteArray> items;
    int reads = 0, writes = 0, removes = 0;
    // Makes reads report a failure, which the client must treat differently from an item that is
    // not there.
    bool failReads = false;
    std::chrono::milliseconds readDelay{0};

    // The callbacks keep a pointer to this object, so it must outlive the client and any read
    // still running. An empty string returned by write or remove means success.
    SecretStore store()
    {
        return {
            .read = [this](const QString &key) { return read(this, key); },
            .write = [this](const QString &key, const QByteArray &data) -> QCoro::Task<QString> {
                ++writes;
                items[key] = data;
                co_return QString();
            },
            .remove = [this](const QString &key) -> QCoro::Task<QString> {
                ++removes;
                items.erase(key);
                co_return QString();
            },
        };
    }
    // Being a coroutine that may suspend, it takes the key by value, which copies it into the
    // coroutine frame. The plain lambda above only forwards to it, so no lambda captures are
    // needed after a suspension.
    static QCoro::Task<SecretStore::ReadResult> read(FakeStore *self, QString key)
    {
        ++self->reads;
        // What the store holds when the read starts is what it answers.
        const auto it = self->items.find(key);
        SecretStore::ReadResult result;
        if (self->failReads)
            result = {SecretStore::ReadResult::Status::failed, {}, "no backend"};
        else if (it == self->items.end())
            result = {SecretStore::ReadResult::Status::notFound, {}, {}};
        else
            result = {SecretStore::ReadResult::Status::found, it->second, {}};
        // The answer is already fixed at this point. The delay only holds it back, which leaves a
        // gap for a save to run in.
        if (self->readDelay.count() > 0)
            co_await cancellableSleep(self->readDelay, {});
        co_return result;
    }
};

// A private Secret Service: a session bus of our own and an unlocked
// throwaway keyring in a temporary home.
class PrivateSecretService {
public:
    // Filled in when start() returns false; the skipped tests print it.
    QString unavailableReason;

    // Starts the bus, then the keyring on that bus, then waits until the keyring has registered
    // its name. The order matters because the keyring needs the bus address. This process's own
    // environment changes only on success.
    bool start(const QString &home)
    {
        const QString dbusDaemon = QStandardPaths::findExecutable("dbus-daemon");
        const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
        const QString dbusSend = QStandardPaths::findExecutable("dbus-send");
        if (dbusDaemon.isEmpty() || keyring.isEmpty() || dbusSend.isEmpty()) {
            unavailableReason = "dbus-daemon, dbus-send or gnome-keyring-daemon is not installed";
            return false;
        }
        QDir(home).mkpath("run");
        // The XDG rules require the runtime directory to be accessible to its owner alone.
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_CACHE_HOME", home + "/cache");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        // Keeps the child processes away from the session bus of the user running the tests.
        env.remove("DBUS_SESSION_BUS_ADDRESS");

        // The daemons end with this test, even when it crashes.
        for (QProcess *p : {&m_bus, &m_keyring})
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_bus.setProcessEnvironment(env);
        // The address is printed to descriptor 1, standard output, from where it is read below.
        // Without forking, the daemon stays the process that QProcess started, so the destructor
        // can stop it.
        m_bus.start(dbusDaemon, {"--session", "--nofork", "--print-address=1"});
        if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(5000)) {
            unavailableReason = "the session bus did not start";
            return false;
        }
        const QByteArray address = m_bus.readLine().trimmed();
        if (address.isEmpty()) {
            unavailableReason = "the session bus gave no address";
            return false;
        }
        // From here on, the keyring and the probes started with this environment talk to the
        // private bus.
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address));

        m_keyring.setProcessEnvironment(env);
        // With --unlock the daemon reads the keyring password from standard input, so no prompt
        // appears.
        m_keyring.start(keyring, {"--foreground", "--unlock", "--components=secrets"});
        if (!m_keyring.waitForStarted(5000)) {
            unavailableReason = "gnome-keyring-daemon did not start";
            return false;
        }
        m_keyring.write("throwaway-password");
        m_keyring.waitForBytesWritten(5000); // no event loop runs here to write it later
        // The password has no newline; closing the channel gives the daemon the end of input.
        m_keyring.closeWriteChannel();

        // A started process is not yet a ready service. Each round asks the bus whether the name
        // has an owner and pauses 50 ms if not, so 100 rounds allow at least 5 seconds.
        for (int i = 0; i < 100; ++i) {
            QProcess probe;
            probe.setProcessEnvironment(env);
            probe.start(dbusSend, {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
            probe.waitForFinished(2000);
            if (probe.readAllStandardOutput().contains("boolean true")) {
                qputenv("DBUS_SESSION_BUS_ADDRESS", address); // before the first keychain job
                qunsetenv("XDG_CURRENT_DESKTOP");             // the Secret Service, not a desktop wallet
                return true;
            }
            QThread::msleep(50);
        }
        // The keyring's own error output is added, as it may tell why the name was not taken.
        unavailableReason = "the keyring never took the Secret Service name: "
                            + QString::fromLocal8Bit(m_keyring.readAllStandardError()).trimmed();
        return false;
    }

    // Stops the keyring before the bus it is connected to. Each process gets 3 seconds to end
    // after terminate() and is then killed; the last wait collects a killed process before its
    // QProcess is destroyed.
    ~PrivateSecretService()
    {
        for (QProcess *p : {&m_keyring, &m_bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                p->waitForFinished(1000);
            }
        }
    }

private:
    QProcess m_bus;
    QProcess m_keyring;
};

} // namespace

class TestPlatformKeyChain : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<PrivateSecretService> m_service;
    bool m_serviceUp = false;

private slots:
    // A missing service is a warning and not a failure, so the tests over the fake store still run
    // on machines without a keyring.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_service = std::make_unique<PrivateSecretService>();
        m_serviceUp = m_service->start(m_home.path());
        if (!m_serviceUp)
            qWarning("no private Secret Service: %s", qPrintable(m_service->unavailableReason));
    }
    // Ends the daemons while their temporary home still exists.
    void cleanupTestCase() { m_service.reset(); }

    // --- the in-memory copy, over a fake store --------------------------------

    void readsTheStoreOnce()
    {
        FakeStore fake;
        // The store holds the token as JSON under the key "token", written here directly so that
        // the first load has to read it.
        fake.items["token"] = QJsonDocument(token("a").toJson()).toJson();
        const KeyChainClient keyChain = KeyChainClient::over(fake.store());
        QCOMPARE(runTask(keyChain.loadToken()), std::optional(token("a")));
        QCOMPARE(runTask(keyChain.loadToken()), std::optional(token("a")));
        QCOMPARE(runTask(keyChain.loadToken()), std::optional(token("a"))); // the copy stays intact
        QCOMPARE(fake.reads, 1);

        // Absence needs a remembered state of its own: if "no token" looked the same as "not read
        // yet", the second load would read again and the count would be 2.
        FakeStore empty;
        const KeyChainClient none = KeyChainClient::over(empty.store());
        QCOMPARE(runTask(none.loadToken()), std::nullopt);
        QCOMPARE(runTask(none.loadToken()), std::nullopt);
        QCOMPARE(empty.reads, 1); // "nothing stored" is remembered too
    }

    // A save fills the copy, so the loads that follow need no read at all. Saving nullopt removes
    // the item instead of writing an empty one, and that absence is remembered too.
    void savingUpdatesTheCopyAndTheStore()
    {
        FakeStore fake;
        const KeyChainClient keyChain = KeyChainClient::over(fake.store());
        runTask(keyChain.saveToken(token("b")));
        QCOMPARE(runTask(keyChain.loadToken()), std::optional(token("b")));
        QCOMPARE(fake.reads, 0);
        QCOMPARE(V3TokenResponse::fromJson(QJsonDocument::fromJson(fake.items.at("token")).object()), token("b"));

        runTask(keyChain.saveToken(std::nullopt));
        QCOMPARE(fake.removes, 1);
        QVERIFY(!fake.items.contains("token"));
        QCOMPARE(runTask(keyChain.loadToken()), std::nullopt);
        QCOMPARE(fake.reads, 0);
    }

    // The rows fail at different stages: text that does not parse, JSON that is not an object, an
    // object with a field of the wrong type, and no bytes at all. Each must read as no token, not
    // as an error.
    void undecodableDataReadsAsNone_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("not JSON") << QByteArray("not json");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("wrong type") << QByteArray(R"({"accessToken": 5})");
        QTest::newRow("empty") << QByteArray();
    }
    void undecodableDataReadsAsNone()
    {
        QFETCH(QByteArray, data);
        FakeStore fake;
        fake.items["token"] = data;
        QCOMPARE(runTask(KeyChainClient::over(fake.store()).loadToken()), std::nullopt);
    }

    // Unlike an item that is not found, a failed read must not be remembered. Otherwise a backend
    // that was briefly away would make the user look signed out for as long as the client lives.
    void aFailedReadIsAskedAgain()
    {
        FakeStore fake;
        fake.items["token"] = QJsonDocument(token("c").toJson()).toJson();
        fake.failReads = true;
        const KeyChainClient keyChain = KeyChainClient::over(fake.store());
        QCOMPARE(runTask(keyChain.loadToken()), std::nullopt);
        fake.failReads = false;
        QCOMPARE(runTask(keyChain.loadToken()), std::optional(token("c")));
        QCOMPARE(fake.reads, 2);
    }

    // The read picks up "old" at once but answers after 50 ms, while the save finishes in between.
    // The late answer must not overwrite the newer copy, so even the load that began first returns
    // "new".
    void aSaveDuringAReadWins()
    {
        FakeStore fake;
        fake.items["token"] = QJsonDocument(token("old").toJson()).toJson();
        fake.readDelay = 50ms;
        const KeyChainClient keyChain = KeyChainClient::over(fake.store());
        // A QCoro task starts running when it is called, not when it is awaited, so the read has
        // already begun before the save below.
        auto load = keyChain.loadToken(); // reads "old", answers later
        runTask(keyChain.saveToken(token("new")));
        QCOMPARE(runTask(std::move(load)), std::optional(token("new")));
        QCOMPARE(runTask(keyChain.loadToken()), std::optional(token("new")));
        QCOMPARE(fake.reads, 1);
    }

    // Production keeps the names existing installations stored their token under.
    void serviceName_data()
    {
        // An empty identifier falls back to "com.melvaron". Staging and development append their
        // name, so "com.melvaron.desktop" in development becomes
        // "com.melvaron.desktop-development".
        QTest::addColumn<AppEnvironment>("environment");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("service");
        QTest::newRow("production") << AppEnvironment::production() << ""
                                    << "com.melvaron";
        QTest::newRow("production, bundle") << AppEnvironment::production() << "com.melvaron.desktop"
                                            << "com.melvaron.desktop";
        QTest::newRow("staging") << AppEnvironment::staging() << ""
                                 << "com.melvaron-staging";
        QTest::newRow("development") << AppEnvironment::development() << ""
                                     << "com.melvaron-development";
        QTest::newRow("development, bundle") << AppEnvironment::development() << "com.melvaron.desktop"
                                             << "com.melvaron.desktop-development";
    }
    void serviceName()
    {
        QFETCH(AppEnvironment, environment);
        QFETCH(QString, identifier);
        QFETCH(QString, service);
        // Has to be a named variable: the environment applies for as long as this object lives,
        // here to the end of the function.
        auto scope = testing::inEnvironment(environment);
        setBundleIdentifier(identifier);
        QCOMPARE(KeyChainClient::serviceName(), service);
        // The identifier is global, so it is cleared for the tests that follow.
        setBundleIdentifier({});
        QCOMPARE(KeyChainClient::Keys::token, QString("token"));
    }

    // --- the live client against a real Secret Service ------------------------

    void liveRoundTrip()
    {
        if (!m_serviceUp)
            QSKIP(qPrintable("no private Secret Service: " + m_service->unavailableReason));
        // Without an identifier the service name is "com.melvaron", which the direct read below
        // relies on.
        setBundleIdentifier({});
        runTask(KeyChainClient::live().saveToken(token("live")));

        // A new client has no copy: this reads the secret store itself.
        QCOMPARE(runTask(KeyChainClient::live().loadToken()), std::optional(token("live")));
        // Goes round the client to check the stored form itself: the item is the token's plain
        // JSON under the expected service and key.
        const auto raw = runTask(SecretStore::qtKeychain("com.melvaron").read("token"));
        QCOMPARE(int(raw.status), int(SecretStore::ReadResult::Status::found));
        QCOMPARE(QJsonDocument::fromJson(raw.data).object(), token("live").toJson());

        // Another service does not see it.
        QCOMPARE(int(runTask(SecretStore::qtKeychain("com.melvaron.other").read("token")).status),
                 int(SecretStore::ReadResult::Status::notFound));

        // Saving over an existing item must replace it. Each step uses a new client, so the
        // results come from the keyring and not from a copy in memory.
        runTask(KeyChainClient::live().saveToken(token("replaced")));
        QCOMPARE(runTask(KeyChainClient::live().loadToken()), std::optional(token("replaced")));

        runTask(KeyChainClient::live().saveToken(std::nullopt));
        QCOMPARE(runTask(KeyChainClient::live().loadToken()), std::nullopt);
        runTask(KeyChainClient::live().saveToken(std::nullopt)); // deleting nothing is fine
    }

    // A development token sent to production (or a production token sent over
    // plain HTTP to the loopback service) would leak it: each environment reads
    // only its own item.
    void liveTokensStayInTheirEnvironment_data() { testing::environmentPairs(); }
    // The first environment stores "mine", the second must see nothing and stores "other", and
    // then each must still find its own token. The loads use new clients, so a shared item would
    // show as the wrong token.
    void liveTokensStayInTheirEnvironment()
    {
        if (!m_serviceUp)
            QSKIP(qPrintable("no private Secret Service: " + m_service->unavailableReason));
        QFETCH(AppEnvironment, first);
        QFETCH(AppEnvironment, second);
        setBundleIdentifier({});
        using testing::inEnvironment;
        {
            auto scope = inEnvironment(first);
            runTask(KeyChainClient::live().saveToken(token("mine")));
        }
        {
            auto scope = inEnvironment(second);
            QCOMPARE(runTask(KeyChainClient::live().loadToken()), std::nullopt);
            runTask(KeyChainClient::live().saveToken(token("other")));
        }
        {
            auto scope = inEnvironment(first);
            QCOMPARE(runTask(KeyChainClient::live().loadToken()), std::optional(token("mine")));
            runTask(KeyChainClient::live().saveToken(std::nullopt));
        }
        // The blocks above end each environment before the next begins; this last one lasts until
        // the function returns.
        auto scope = inEnvironment(second);
        QCOMPARE(runTask(KeyChainClient::live().loadToken()), std::optional(token("other")));
        // Both items are removed by now. A pair in a later row may use the same environments and
        // expects to find no token at first.
        runTask(KeyChainClient::live().saveToken(std::nullopt));
    }

    // The same rule as in the test over the fake, now with an item in the real keyring. It is
    // written through the store directly, since the client itself takes only tokens; an empty
    // string reports success.
    void liveUndecodableItemReadsAsNone()
    {
        if (!m_serviceUp)
            QSKIP(qPrintable("no private Secret Service: " + m_service->unavailableReason));
        QCOMPARE(runTask(SecretStore::qtKeychain("com.melvaron").write("token", "garbage")), QString());
        QCOMPARE(runTask(KeyChainClient::live().loadToken()), std::nullopt);
        // Clears the item from the shared keyring, and the comparison also checks that the removal
        // reported no error.
        QCOMPARE(runTask(SecretStore::qtKeychain("com.melvaron").remove("token")), QString());
    }
};

// A QCoreApplication is enough here: it supplies the event loop without needing a display.
QTEST_GUILESS_MAIN(TestPlatformKeyChain)
#include "tst_PlatformKeyChain.moc"

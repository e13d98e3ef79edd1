/*
 * Checks the registry through which the app looks up its clients: live values are built on first
 * read, overrides last as long as their scope, and test values fail with the name of the function
 * called. Two small clients defined here stand beside the app's own. The tests depend on their
 * order, because the registry keeps built values for the whole process and one data function
 * switches to test values for good.
 */
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/FileClient.h"
#include "Core/Client/KeyChainClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Dependencies/Unimplemented.h"
#include "Core/Environment/AppEnvironment.h"
#include "Core/Haptics/HapticsClient.h"

#include "tests/support/RunTask.h"

#include <QtConcurrent>
#include <QtTest>

// A client of a module above Core, registered without Core knowing it.
struct GreetingClient {
    std::function<QString(const QString &)> greet;
    std::function<QCoro::Task<int>(int)> count;
    static inline int liveBuilt = 0;
    static GreetingClient live()
    {
        ++liveBuilt;
        return {.greet = [](const QString &who) { return "hello " + who; },
                .count = [](int n) -> QCoro::Task<int> { co_return n + 1; }};
    }
    static GreetingClient unimplemented()
    {
        // The leading colons are needed, as the static member of the same name would otherwise
        // hide the global template. Each name given here is the one that appears in the failure
        // message.
        return {.greet = ::unimplemented<decltype(greet)>("GreetingClient.greet"),
                .count = ::unimplemented<decltype(count)>("GreetingClient.count")};
    }
};
// This specialization is all the registry needs to look the client up by its type.
template <> struct DependencyKey<GreetingClient> : ClientDependencyKey<GreetingClient> {
};

// Counts how often it is built. The counter is atomic because a registry that failed to hold back
// racing readers would raise it from several threads at once.
struct RacedClient {
    static inline std::atomic<int> built{0};
    static RacedClient live()
    {
        ++built;
        QThread::msleep(20); // widen the window of the race
        return {};
    }
    static RacedClient unimplemented() { return {}; }
};
template <> struct DependencyKey<RacedClient> : ClientDependencyKey<RacedClient> {
};

namespace {
// Returns the message of an UnimplementedError, or a marker text if the call went through, so that
// a comparison shows what happened. Other exceptions pass on to the caller.
template <typename F> QString failureOf(F &&call)
{
    try {
        call();
    } catch (const UnimplementedError &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(no failure)");
}
} // namespace

class TestPlatformDependencies : public QObject {
    Q_OBJECT

private slots:
    // Runs first, before test values are switched on.
    void liveValueIsBuiltOnceOnFirstRead()
    {
        // Zero before the first read shows that registering the client does not build it.
        QCOMPARE(GreetingClient::liveBuilt, 0);
        QCOMPARE(Dependencies::current().get<GreetingClient>().greet("a"), QString("hello a"));
        QCOMPARE(Dependencies::current().get<GreetingClient>().greet("b"), QString("hello b"));
        // Two reads lie behind this line, so the second one got the value that the first had
        // built.
        QCOMPARE(GreetingClient::liveBuilt, 1);
        QCOMPARE(runTask(Dependencies::current().get<GreetingClient>().count(1)), 2);
    }

    void overrideIsUndoneWhenTheScopeEnds()
    {
        {
            auto scope = Dependencies::override([](Dependencies &d) {
                // Replaces the whole client, not one function of it: count stays empty here and
                // must not be called within this scope.
                d.set<GreetingClient>({.greet = [](const QString &) { return QStringLiteral("fake"); }});
                d.set<AppEnvironment>(AppEnvironment::staging());
            });
            QCOMPARE(Dependencies::current().get<GreetingClient>().greet("x"), QString("fake"));
            QCOMPARE(Dependencies::current().get<AppEnvironment>(), AppEnvironment::staging());
            {
                auto inner = Dependencies::override([](Dependencies &d) {
                    d.set<GreetingClient>({.greet = [](const QString &) { return QStringLiteral("inner"); }});
                });
                QCOMPARE(Dependencies::current().get<GreetingClient>().greet("x"), QString("inner"));
            }
            // The end of the inner scope brings back the value of the outer override, not the live
            // one.
            QCOMPARE(Dependencies::current().get<GreetingClient>().greet("x"), QString("fake"));
        }
        QCOMPARE(Dependencies::current().get<GreetingClient>().greet("x"), QString("hello x"));
        QCOMPARE(Dependencies::current().get<AppEnvironment>(), AppEnvironment::production());
    }

    // The block ends with the moved-from scope being destroyed, which must not undo the override.
    // Only the scope now in the holder may do that, and it does so on reset.
    void movedScopeRestoresOnce()
    {
        std::optional<Dependencies::Scope> holder;
        {
            auto scope = Dependencies::override([](Dependencies &d) {
                d.set<GreetingClient>({.greet = [](const QString &) { return QStringLiteral("moved"); }});
            });
            holder.emplace(std::move(scope));
        }
        QCOMPARE(Dependencies::current().get<GreetingClient>().greet("x"), QString("moved"));
        holder.reset();
        QCOMPARE(Dependencies::current().get<GreetingClient>().greet("x"), QString("hello x"));
    }

    void racingFirstReadsBuildOnce()
    {
        QList<int> threads(6, 0);
        // The six items may be spread over several pool threads. This has to be the first read of
        // RacedClient in the process, as a value already built would leave nothing to race for.
        QtConcurrent::blockingMap(threads, [](int &) { Dependencies::current().get<RacedClient>(); });
        QCOMPARE(RacedClient::built.load(), 1);
    }

    // The override is made on the test's thread but read on pool threads, so it must hold across
    // threads. Eight rounds of 2000 reads each must find it every time.
    void readsFromManyThreads()
    {
        auto scope =
            Dependencies::override([](Dependencies &d) { d.set<AppEnvironment>(AppEnvironment::development()); });
        const QList<int> rounds(8, 2000);
        const auto result = QtConcurrent::blockingMapped(rounds, [](int n) {
            int hits = 0;
            for (int i = 0; i < n; ++i)
                hits += Dependencies::current().get<AppEnvironment>() == AppEnvironment::development();
            return hits;
        });
        for (int hits : result)
            QCOMPARE(hits, 2000);
    }

    void testValuesFailWithTheirNames_data()
    {
        QTest::addColumn<std::function<void()>>("call");
        QTest::addColumn<QString>("message");
        // The data function runs just before its test, so the tests above still had live values.
        // Nothing switches back, so the tests below run with test values too.
        Dependencies::useTestValues();
        auto &d = Dependencies::current();
        // The row's name doubles as the expected text: "FileClient.removeItem" must fail with
        // "Unimplemented: 'FileClient.removeItem'".
        const auto row = [](const char *name, std::function<void()> call) {
            QTest::newRow(name) << call << QString("Unimplemented: '%1'").arg(name);
        };
        // Both greeting rows call unimplemented() directly, because the registry already holds the
        // live client from the first test and would go on returning it.
        row("GreetingClient.greet", [] { GreetingClient::unimplemented().greet("x"); });
        // An asynchronous function has to be run to its end, as making the task does not raise the
        // failure yet.
        row("GreetingClient.count", [] { runTask(GreetingClient::unimplemented().count(1)); });
        row("KeyChainClient.loadToken", [&d] { runTask(d.get<KeyChainClient>().loadToken()); });
        row("KeyChainClient.saveToken", [&d] { runTask(d.get<KeyChainClient>().saveToken(std::nullopt)); });
        row("UserDefaultsClient.userID", [&d] { d.get<UserDefaultsClient>().userID(); });
        row("UserDefaultsClient.setExcludedPackHistory",
            [&d] { d.get<UserDefaultsClient>().setExcludedPackHistory({}); });
        row("UserDefaultsClient.hasCompletedFirstLogin",
            [&d] { d.get<UserDefaultsClient>().hasCompletedFirstLogin(); });
        row("AnalyticsClient.track", [&d] { d.get<AnalyticsClient>().track(AnalyticsEvent::Login{}); });
        row("AnalyticsClient.logScreenView", [&d] { d.get<AnalyticsClient>().logScreenView(AnalyticsScreen::login); });
        row("AnalyticsClient.appInstanceID", [&d] { d.get<AnalyticsClient>().appInstanceID(); });
        row("FileClient.removeItem", [&d] { d.get<FileClient>().removeItem(QUrl::fromLocalFile("/nonexistent")); });
        row("FileClient.zipFilesWithEntryPaths", [&d] { d.get<FileClient>().zipFilesWithEntryPaths({}, QUrl()); });
        row("FileClient.temporaryDirectory", [&d] { d.get<FileClient>().temporaryDirectory(); });
        row("HapticsClient.perform", [&d] { d.get<HapticsClient>().perform(HapticFeedback::generic); });
    }
    void testValuesFailWithTheirNames()
    {
        QFETCH(std::function<void()>, call);
        QFETCH(QString, message);
        QCOMPARE(failureOf(call), message);
    }

    void asyncTestValueFailsInsideTheTask()
    {
        // Calling only makes the task; the failure comes when it is awaited.
        auto task = Dependencies::current().get<KeyChainClient>().loadToken();
        // The task can only be moved, and it is moved inside the function so that the failure is
        // raised where failureOf can catch it.
        QCOMPARE(failureOf([&] { runTask(std::move(task)); }), QString("Unimplemented: 'KeyChainClient.loadToken'"));
    }

    void valuesBuiltBeforeTestModeStayLive()
    {
        // Rests on the first test having read this client: a value already built stays in the
        // registry, and test mode only affects values built later.
        QCOMPARE(Dependencies::current().get<GreetingClient>().greet("y"), QString("hello y"));
    }
};

QTEST_GUILESS_MAIN(TestPlatformDependencies)
#include "tst_PlatformDependencies.moc"

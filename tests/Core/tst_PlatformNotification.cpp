/*
 * Exercises two ways of passing messages inside the app: notices that a client hands to an
 * installed presenter, and named notifications that a shared center delivers to observers. The
 * presenter, the recorded notices and the default center outlive a single test, so each test
 * removes its presenter, clears the records, or lets its observer go out of scope before the next
 * one runs.
 */
#include "Core/Client/NotificationClient.h"
#include "Core/Notification/NotificationCenter.h"

#include <QThread>
#include <QtTest>

class TestPlatformNotification : public QObject {
    Q_OBJECT

private slots:
    // A client read before the presenter is installed still reaches it; without one the notice
    // is logged, never thrown.
    void clientHandsNoticesToThePresenterOfTheMoment()
    {
        // Fetched before a presenter exists and used unchanged to the end, which shows that the
        // presenter is looked up at each call and not when the client is made.
        const NotificationClient client = Dependencies::current().get<NotificationClient>();
        // Has to come before the call that logs; QTest also fails the test if the expected warning
        // never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no presenter for the notice:.*Saved"));
        client.success(QStringLiteral("Saved"));

        QList<Notice> shown;
        NotificationClient::installPresenter([&](const Notice &notice) { shown.append(notice); });
        client.warning(QStringLiteral("Limit"));
        client.error(QStringLiteral("Failed"));
        // The presenter holds a reference to the local list, so it must be removed before the
        // function returns. The notice sent after this is logged and does not reach the list.
        NotificationClient::installPresenter({});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no presenter for the notice:.*Late"));
        client.success(QStringLiteral("Late"));
        QCOMPARE(shown, (QList<Notice>{{Notice::Style::warning, QStringLiteral("Limit")},
                                       {Notice::Style::error, QStringLiteral("Failed")}}));
    }

    // The test value keeps what it was told, in order, with no presenter: models' tests read it there.
    void theTestValueRecords()
    {
        // Records are shared by the whole process, so leftovers from earlier use would break the
        // exact comparison below.
        NotificationClient::clearRecorded();
        QList<Notice> presented;
        NotificationClient::installPresenter([&](const Notice &notice) { presented.append(notice); });
        const NotificationClient client = DependencyKey<NotificationClient>::testValue();
        client.error(QStringLiteral("Failed"));
        client.success(QStringLiteral("Saved"));
        NotificationClient::installPresenter({});
        QCOMPARE(NotificationClient::recorded(), (QList<Notice>{{Notice::Style::error, QStringLiteral("Failed")},
                                                                {Notice::Style::success, QStringLiteral("Saved")}}));
        // The presenter was installed during both calls, so an empty list proves that the test
        // value bypasses it.
        QVERIFY(presented.isEmpty());
        NotificationClient::clearRecorded();
        QVERIFY(NotificationClient::recorded().isEmpty());
    }

    void names()
    {
        // Pins the exact strings, whose capitalisation is not uniform.
        QCOMPARE(Notifications::logoutNotification, QString("logoutNotification"));
        QCOMPARE(Notifications::navigateToCreateProjectTab, QString("NavigateToCreateProjectTab"));
        QCOMPARE(Notifications::projectSavedExternally, QString("ProjectSavedExternally"));
        QCOMPARE(Notifications::appLanguageDidChange, QString("AppLanguageDidChange"));
    }

    void deliversByNameFromAnySender()
    {
        auto &center = NotificationCenter::defaultCenter();
        QObject observer;
        QObject sender;
        QList<Notification> seen;
        center.observe(Notifications::projectSavedExternally, &observer,
                       [&](const Notification &n) { seen.append(n); });

        // Posting without a sender still reaches the observer, with a null object in the
        // notification.
        center.post(Notifications::projectSavedExternally);
        center.post(Notifications::logoutNotification); // another name: not delivered
        center.post(Notifications::projectSavedExternally, &sender, {{"k", 1}});

        QCOMPARE(seen.size(), 2); // synchronous on the posting thread
        QCOMPARE(seen[0].object.data(), nullptr);
        QCOMPARE(seen[1].object.data(), &sender);
        QCOMPARE(seen[1].userInfo.value("k").toInt(), 1);
    }

    void observationEndsWithItsContext()
    {
        auto &center = NotificationCenter::defaultCenter();
        int count = 0;
        {
            // The observer is the context of the observation. Its destruction at the end of this
            // block ends delivery, so the second post leaves count at 1.
            QObject observer;
            center.observe(Notifications::navigateToCreateProjectTab, &observer,
                           [&](const Notification &) { ++count; });
            center.post(Notifications::navigateToCreateProjectTab);
        }
        center.post(Notifications::navigateToCreateProjectTab);
        QCOMPARE(count, 1);

        QObject observer;
        const auto connection = center.observe(Notifications::navigateToCreateProjectTab, &observer,
                                               [&](const Notification &) { ++count; });
        // The other way to end it: the returned connection is cut while the observer is still
        // alive.
        QObject::disconnect(connection);
        center.post(Notifications::navigateToCreateProjectTab);
        QCOMPARE(count, 1);
    }

    void postFromAnotherThreadArrivesOnTheObserversThread()
    {
        QObject observer;
        QThread *arrivedOn = nullptr;
        NotificationCenter::defaultCenter().observe(
            Notifications::logoutNotification, &observer,
            [&](const Notification &) { arrivedOn = QThread::currentThread(); });
        std::unique_ptr<QThread> worker(
            QThread::create([] { NotificationCenter::defaultCenter().post(Notifications::logoutNotification); }));
        worker->start();
        // wait() blocks this thread without running its event loop, so the queued delivery stays
        // pending and arrivedOn can be read without a race.
        worker->wait();
        QCOMPARE(arrivedOn, nullptr); // queued, not run on the worker
        // QTRY_COMPARE runs the event loop while it waits, which lets the queued call through on
        // this thread.
        QTRY_COMPARE(arrivedOn, QThread::currentThread());
    }
};

QTEST_GUILESS_MAIN(TestPlatformNotification)
#include "tst_PlatformNotification.moc"

/*
 * Runs coroutines on a real event loop to check that cancelling a source ends a sleep early, that
 * callbacks fire once, and that a task handle cancels its work when restarted or destroyed. Sleep
 * tests go through a helper that blocks until the coroutine ends, while handle tests let the QTRY
 * macros turn the loop. Coroutines report back through locals captured by reference, so those
 * locals have to outlive the work.
 */
#include "Core/Task/Cancellation.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
// A coroutine lambda's captures die with the closure, so the frame takes what it
// needs as parameters instead.
template <typename F> QCoro::Task<> runAndQuit(F *f, bool *finished, QEventLoop *loop)
{
    // An exception escaping here would skip both the flag and quit(), leaving runLoop blocked, so
    // bodies catch CancelledError themselves.
    co_await (*f)();
    *finished = true;
    loop->quit();
}

// Runs a coroutine to completion on a local event loop.
template <typename F> void runLoop(F &&f)
{
    QEventLoop loop;
    bool finished = false;
    // The addresses stay valid because runLoop does not return before the coroutine has set
    // finished.
    runAndQuit(&f, &finished, &loop);
    // A body that never suspends ends inside the call above. Its quit() then precedes exec() and
    // has no effect, so entering the loop would hang.
    if (!finished)
        loop.exec();
}

enum class Outcome { completed, cancelled };
} // namespace

class TestCancellation : public QObject {
    Q_OBJECT

private slots:
    void sleepOutcome_data()
    {
        QTest::addColumn<int>("cancelAfterMs"); // -1: never, 0: before the wait starts
        QTest::addColumn<int>("outcome");
        QTest::newRow("runs out") << -1 << int(Outcome::completed);
        QTest::newRow("cancelled before") << 0 << int(Outcome::cancelled);
        QTest::newRow("cancelled during") << 20 << int(Outcome::cancelled);
    }
    void sleepOutcome()
    {
        QFETCH(int, cancelAfterMs);
        QFETCH(int, outcome);
        CancellationSource source;
        if (cancelAfterMs == 0)
            source.cancel();
        else if (cancelAfterMs > 0)
            QTimer::singleShot(cancelAfterMs, [&] { source.cancel(); });
        Outcome got = Outcome::completed;
        QElapsedTimer clock;
        clock.start();
        runLoop([&]() -> QCoro::Task<> {
            try {
                // The uncancelled row waits 50 ms. The others ask for 5000 ms, so finishing below
                // 4000 ms shows that the cancel cut the wait short.
                co_await cancellableSleep(cancelAfterMs < 0 ? 50ms : 5000ms, source.token());
            } catch (const CancelledError &) {
                got = Outcome::cancelled;
            }
        });
        QCOMPARE(int(got), outcome);
        if (outcome == int(Outcome::completed))
            QVERIFY(clock.elapsed() >= 49);
        else
            QVERIFY(clock.elapsed() < 4000); // did not wait the whole timer
    }

    void callbacksRunOnceAndRegistrationUnsubscribes()
    {
        CancellationSource source;
        int kept = 0;
        int dropped = 0;
        auto keep = source.token().onCancel([&] { ++kept; });
        {
            // The registration dies with this block, before cancel(), so dropped stays 0, while
            // keep lives on and is called.
            auto drop = source.token().onCancel([&] { ++dropped; });
        }
        source.cancel();
        source.cancel();
        QCOMPARE(kept, 1);
        QCOMPARE(dropped, 0);
        // Registering on a cancelled token runs the callback at once.
        int late = 0;
        auto r = source.token().onCancel([&] { ++late; });
        QCOMPARE(late, 1);
    }

    void storedTaskStartCancelsThePrevious()
    {
        TaskHandle handle;
        QStringList events;
        // The inner closure holds name and is read after the suspension, so it has to stay alive
        // until its coroutine ends.
        auto body = [&](QString name) {
            return [&events, name](CancellationToken token) -> QCoro::Task<> {
                try {
                    co_await cancellableSleep(30ms, token);
                    events << name + " done";
                } catch (const CancelledError &) {
                    events << name + " cancelled";
                    throw;
                }
            };
        };
        handle.start(body("first"));
        QVERIFY(handle.isRunning());
        // The first task is still in its 30 ms sleep here, so its cancellation is logged before
        // the second finishes.
        handle.start(body("second"));
        QTRY_VERIFY(!handle.isRunning());
        QTRY_COMPARE(events, (QStringList{"first cancelled", "second done"}));
    }

    void destroyingTheHandleCancels()
    {
        // Declared outside the block because the coroutine may write to them after the handle is
        // gone.
        bool reachedEnd = false;
        bool cancelled = false;
        {
            TaskHandle handle;
            handle.start([&](CancellationToken token) -> QCoro::Task<> {
                try {
                    co_await cancellableSleep(5000ms, token);
                    reachedEnd = true;
                } catch (const CancelledError &) {
                    cancelled = true;
                }
            });
        }
        QTRY_VERIFY(cancelled);
        QVERIFY(!reachedEnd);
    }
};

QTEST_GUILESS_MAIN(TestCancellation)
#include "tst_Cancellation.moc"

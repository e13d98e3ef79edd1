/*
 * Checks the ways a poll can end: with an answer, after its last allowed attempt, through an
 * exception from an attempt, or by cancellation. Each test passes a coroutine that returns an
 * empty optional for "not yet", runs the poll to completion with runTask, and counts how often it
 * was asked.
 */
#include "Core/Task/Polling.h"

#include "tests/support/RunTask.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;

class TestPlatformPolling : public QObject {
    Q_OBJECT

private slots:
    void asksUntilThereIsAnAnswer()
    {
        int attempts = 0;
        QElapsedTimer clock;
        clock.start();
        const QString answer = runTask(poll<QString>(
            [&]() -> QCoro::Task<std::optional<QString>> {
                ++attempts;
                // Attempts 1 and 2 return nothing and the third returns "ready", so the poll waits
                // twice.
                co_return attempts == 3 ? std::optional<QString>("ready") : std::nullopt;
            },
            {.interval = 20ms}, {}));
        QCOMPARE(answer, QString("ready"));
        QCOMPARE(attempts, 3);
        // Two waits of 20 ms make 40; the bound of 39 leaves one millisecond of slack.
        QVERIFY(clock.elapsed() >= 39); // two waits between three attempts
    }

    void givesUpAfterTheLastAttempt()
    {
        int attempts = 0;
        // Caught by hand so that the attempt count carried by the exception can be compared with
        // the number of calls really made.
        try {
            runTask(poll<int>(
                [&]() -> QCoro::Task<std::optional<int>> {
                    ++attempts;
                    co_return std::nullopt;
                },
                {.interval = 1ms, .maxAttempts = 4}, {}));
            QFAIL("no answer was reported as an answer");
        } catch (const PollingExhaustedError &e) {
            QCOMPARE(e.attempts, 4);
        }
        QCOMPARE(attempts, 4);
    }

    void anAttemptsFailureEndsThePoll()
    {
        int attempts = 0;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(poll<int>(
                                                         [&]() -> QCoro::Task<std::optional<int>> {
                                                             // The first attempt gives no answer, the second
                                                             // throws. The exception comes out of the poll
                                                             // unchanged and no third attempt follows.
                                                             if (++attempts == 2)
                                                                 throw std::runtime_error("status 500");
                                                             co_return std::nullopt;
                                                         },
                                                         {.interval = 1ms}, {})));
        QCOMPARE(attempts, 2);
    }

    void cancellationDuringTheWaitStopsIt()
    {
        CancellationSource source;
        int attempts = 0;
        // Fires at 30 ms, inside the 10 s wait that follows the first attempt.
        QTimer::singleShot(30ms, [&] { source.cancel(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(CancelledError, runTask(poll<int>(
                                                     [&]() -> QCoro::Task<std::optional<int>> {
                                                         ++attempts;
                                                         co_return std::nullopt;
                                                     },
                                                     {.interval = 10s}, source.token())));
        QCOMPARE(attempts, 1);
        // Far below the 10 s interval, so the wait itself was cut short; checking for cancellation
        // only after it had run out would fail here.
        QVERIFY(clock.elapsed() < 5000);
    }

    void anAnswerAfterCancellationIsNotReported()
    {
        CancellationSource source;
        QVERIFY_THROWS_EXCEPTION(CancelledError, runTask(poll<int>(
                                                     [&]() -> QCoro::Task<std::optional<int>> {
                                                         // The attempt goes on to return 7, yet the poll must
                                                         // throw: cancellation is checked after an attempt as
                                                         // well as before it.
                                                         source.cancel(); // cancelled while the attempt runs
                                                         co_return 7;
                                                     },
                                                     {.interval = 1ms}, source.token())));
        int attempts = 0;
        // Uses the source cancelled above, so the token is already cancelled when this poll
        // starts.
        QVERIFY_THROWS_EXCEPTION(CancelledError, runTask(poll<int>(
                                                     [&]() -> QCoro::Task<std::optional<int>> {
                                                         ++attempts;
                                                         co_return 1;
                                                     },
                                                     {}, source.token())));
        QCOMPARE(attempts, 0); // already cancelled: never asks
    }
};

QTEST_GUILESS_MAIN(TestPlatformPolling)
#include "tst_PlatformPolling.moc"

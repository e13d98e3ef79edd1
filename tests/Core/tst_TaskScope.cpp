/*
 * Checks how a TaskScope runs, cancels and logs its child coroutines, and how isCancellation
 * recognises a cancellation inside wrapping errors. Each child is given a token and mostly sleeps
 * on it, and sleeper children note their end in a shared list. Tests wait for running() to drop to
 * zero, or for the list to fill once the scope is gone.
 */
#include "Core/Task/TaskScope.h"
#include "tests/Core/WrappedError.h"

#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

// The filter rule in failuresUseTheOwnersCategory has to spell this name exactly, or the warning
// is not silenced.
Q_LOGGING_CATEGORY(lcOwner, "com.melvaron.test.owner")
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// A child that sleeps `duration` and records how it ended.
TaskScope::Body sleeper(std::shared_ptr<QStringList> events, QString name, std::chrono::milliseconds duration)
{
    // The captures live in the closure and not in the coroutine frame, so the closure must last
    // until the child ends; its shared_ptr keeps the list alive as well.
    return [events, name, duration](CancellationToken token) -> QCoro::Task<> {
        try {
            co_await cancellableSleep(duration, token);
            *events << name + " done";
        } catch (const CancelledError &) {
            *events << name + " cancelled";
            // Rethrown so that the child ends as cancelled and not as if it had completed.
            throw;
        }
    };
}
} // namespace

class TestTaskScope : public QObject {
    Q_OBJECT

private slots:
    void isCancellation_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<bool>("expected");
        const auto cancelled = std::make_exception_ptr(CancelledError());
        QTest::newRow("bare") << cancelled << true;
        QTest::newRow("wrapped") << std::make_exception_ptr(Wrapper(cancelled)) << true;
        QTest::newRow("wrapped twice") << std::make_exception_ptr(Wrapper(std::make_exception_ptr(Wrapper(cancelled))))
                                       << true;
        QTest::newRow("other") << std::make_exception_ptr(std::runtime_error("boom")) << false;
        QTest::newRow("wrapping another")
            << std::make_exception_ptr(Wrapper(std::make_exception_ptr(std::logic_error("x")))) << false;
        // A null pointer holds no error, so the answer is false; rethrowing it to look inside
        // would be undefined.
        QTest::newRow("none") << std::exception_ptr() << false;
    }
    void isCancellation()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(bool, expected);
        // The leading colons are needed because this test's own name hides the free function.
        QCOMPARE(::isCancellation(error), expected);
    }

    // Children do not replace each other: each runs to its own end.
    void childrenRunSideBySide()
    {
        TaskScope scope;
        auto events = std::make_shared<QStringList>();
        scope.start(sleeper(events, "long", 60ms));
        scope.start(sleeper(events, "short", 10ms));
        QCOMPARE(scope.running(), 2);
        QTRY_COMPARE(scope.running(), 0);
        // The short child was started second but ends first, so neither waited for nor replaced
        // the other.
        QCOMPARE(*events, (QStringList{"short done", "long done"}));
        QVERIFY(!scope.isCancelled());
    }

    void destroyingTheScopeCancelsEveryChild()
    {
        auto events = std::make_shared<QStringList>();
        CancellationToken token;
        {
            TaskScope scope;
            // The copy outlives the scope, which can no longer be asked once the block ends.
            token = scope.token();
            scope.start(sleeper(events, "a", 5000ms));
            scope.start(sleeper(events, "b", 5000ms));
        }
        QVERIFY(token.isCancelled());
        QTRY_COMPARE(events->size(), 2);
        QVERIFY(events->contains("a cancelled"));
        QVERIFY(events->contains("b cancelled"));
    }

    void childStartedAfterCancelSeesACancelledToken()
    {
        TaskScope scope;
        // Cancelling is lasting: a child started later still runs, but its sleep throws, which
        // "late cancelled" records.
        scope.cancel();
        auto events = std::make_shared<QStringList>();
        scope.start(sleeper(events, "late", 5000ms));
        QTRY_COMPARE(scope.running(), 0);
        QCOMPARE(*events, QStringList{"late cancelled"});
    }

    // A failure is logged in the owner's category; a cancellation, bare or wrapped, is not.
    void failuresAreLoggedCancellationsAreNot()
    {
        QTest::failOnWarning(QRegularExpression("cancel"));
        TaskScope scope(lcOwner);
        scope.start([](CancellationToken) -> QCoro::Task<> {
            // The empty token cannot be cancelled; the sleep is there to make the error arise
            // after start() has returned.
            co_await cancellableSleep(1ms, {});
            throw Wrapper(std::make_exception_ptr(CancelledError()));
        });
        scope.start([](CancellationToken) -> QCoro::Task<> {
            co_await cancellableSleep(1ms, {});
            throw CancelledError();
        });
        // This also demands the message: the test fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, "task failed: boom");
        scope.start([](CancellationToken) -> QCoro::Task<> {
            co_await cancellableSleep(1ms, {});
            throw std::runtime_error("boom");
        });
        QTRY_COMPARE(scope.running(), 0);
    }

    // The owner's category decides whether the warning is shown at all.
    void failuresUseTheOwnersCategory()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("com.melvaron.test.owner.warning=false"));
        QTest::failOnWarning(QRegularExpression("task failed"));
        TaskScope scope(lcOwner);
        scope.start([](CancellationToken) -> QCoro::Task<> {
            throw std::runtime_error("hidden");
            // Never reached, but without a co_ keyword the lambda would not be a coroutine.
            co_return;
        });
        QTRY_COMPARE(scope.running(), 0);
        // Filter rules are global to the process, so they are reset for later tests.
        QLoggingCategory::setFilterRules({});
    }
};

QTEST_GUILESS_MAIN(TestTaskScope)
#include "tst_TaskScope.moc"

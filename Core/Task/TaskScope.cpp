/*
 * Starts child coroutines detached from their owner, counts the running ones and logs failures
 * that are not cancellations.
 */
#include "Core/Task/TaskScope.h"

Q_DECLARE_LOGGING_CATEGORY(lcTask)

TaskScope::TaskScope(Category category)
    : m_category(category ? category : &lcTask)
{
}

void TaskScope::start(Body body)
{
    // Counted before the call below, because the coroutine starts at once and may finish before
    // start() returns.
    ++*m_running;
    // Detached: the frame holds the body, the token and the counter, so the scope may go first.
    [](Body body, CancellationToken token, std::shared_ptr<int> running, Category category) -> QCoro::Task<> {
        try {
            co_await body(token);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (!isCancellation(failure)) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception &e) {
                    qCWarning(category) << "task failed:" << e.what();
                } catch (...) {
                    qCWarning(category) << "task failed";
                }
            }
        }
        // Reached after failure and cancellation too, since the handlers above swallow the
        // exception.
        --*running;
    }(std::move(body), m_source.token(), m_running, m_category);
}

/*
 * Provides cooperative cancellation: cancel() raises a shared flag and runs the callbacks
 * registered through tokens, and work stops where it tests its token. Flag and callback list
 * change under one mutex, so a callback that meets a cancel is either in the list cancel() takes
 * or run at once by onCancel(). The sleep uses such a callback to wake early, and TaskHandle uses
 * a source to replace one running body with the next.
 */
#include "Core/Task/Cancellation.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcTask, "com.melvaron.core.Task")

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    // A token without state can't be cancelled, so the callback is dropped.
    if (!m_state)
        return {};
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled.load(std::memory_order_acquire)) {
            const quint64 id = m_state->nextId++;
            m_state->callbacks.emplace_back(id, std::move(callback));
            return CancellationRegistration(m_state, id);
        }
    }
    // Run after the lock is released: a callback that used this state again would deadlock on the
    // mutex.
    callback();
    return {};
}

CancellationRegistration::CancellationRegistration(CancellationRegistration &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

CancellationRegistration &CancellationRegistration::operator=(CancellationRegistration &&other) noexcept
{
    if (this != &other) {
        // Without this the old callback would stay registered with nothing left to remove it.
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void CancellationRegistration::reset()
{
    if (auto state = m_state.lock(); state && m_id != 0) {
        std::lock_guard lock(state->mutex);
        std::erase_if(state->callbacks, [this](const auto &entry) { return entry.first == m_id; });
    }
    m_state.reset();
    m_id = 0;
}

void CancellationSource::cancel() const
{
    std::vector<std::pair<quint64, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        // A second cancel finds the flag up and returns, so the callbacks run once.
        if (m_state->cancelled.exchange(true, std::memory_order_acq_rel))
            return;
        callbacks.swap(m_state->callbacks);
    }
    for (auto &entry : callbacks)
        entry.second();
}

namespace {
// Fires `done` when the timer ends or the token is cancelled, whichever comes first.
class WakeUp : public QObject {
    Q_OBJECT
signals:
    void done();
};
} // namespace

QCoro::Task<> cancellableSleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    WakeUp wake;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &wake, &WakeUp::done);
    // The callback may come from another thread; a queued call keeps `wake` on its own.
    auto registration =
        token.onCancel([&wake] { QMetaObject::invokeMethod(&wake, &WakeUp::done, Qt::QueuedConnection); });
    timer.start(duration);
    // A cancel that came before this line is not missed: its queued done() is delivered only once
    // the event loop runs, after the wait has connected.
    co_await qCoro(&wake, &WakeUp::done);
    registration.reset();
    // Both endings fire the same signal; the token tells them apart.
    token.throwIfCancelled();
}

void TaskHandle::start(Body body)
{
    cancel();
    auto source = std::make_shared<CancellationSource>();
    // Each run has its own flag, so an older body that ends late can't mark the newer run as
    // finished.
    auto running = std::make_shared<bool>(true);
    m_source = source;
    m_running = running;
    // Detached: the coroutine frame lives until the body ends; it holds its own
    // references to the source and the flag, so the handle may go first.
    [](Body body, std::shared_ptr<CancellationSource> source, std::shared_ptr<bool> running) -> QCoro::Task<> {
        try {
            co_await body(source->token());
        } catch (const CancelledError &) {
        } catch (const std::exception &e) {
            qCWarning(lcTask) << "stored task failed:" << e.what();
        }
        *running = false;
    }(std::move(body), source, running);
}

// Does not wait for the body: the run counts as stopped at once, though its coroutine may still be
// unwinding.
void TaskHandle::cancel()
{
    if (m_source) {
        m_source->cancel();
        *m_running = false;
        m_source.reset();
        m_running.reset();
    }
}

#include "Cancellation.moc"

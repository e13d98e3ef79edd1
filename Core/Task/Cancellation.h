#pragma once

// Cooperative cancellation for coroutines on the Qt event loop.
//
// A CancellationSource owns the flag; CancellationTokens are cheap copies that
// observe it. Cancelling runs the registered callbacks (which abort network
// replies, stop timers, ...) once, on the cancelling thread. A cancelled
// operation throws CancelledError at its next suspension point; it never
// reports success.

#include <QCoroTask>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

class CancelledError : public std::runtime_error {
public:
    CancelledError()
        : std::runtime_error("cancelled")
    {
    }
};

namespace detail {
struct CancellationState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    quint64 nextId = 1;
    std::vector<std::pair<quint64, std::function<void()>>> callbacks;
};
} // namespace detail

class CancellationRegistration;

class CancellationToken {
public:
    // A token that is never cancelled.
    CancellationToken() = default;

    bool isCancelled() const { return m_state && m_state->cancelled.load(std::memory_order_acquire); }
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw CancelledError();
    }

    // Runs `callback` when the token is cancelled, or at once when it already is.
    // The callback is dropped when the returned registration goes away.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> s)
        : m_state(std::move(s))
    {
    }
    std::shared_ptr<detail::CancellationState> m_state;
};

class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;
    CancellationRegistration(CancellationRegistration &&other) noexcept;
    CancellationRegistration &operator=(CancellationRegistration &&other) noexcept;
    ~CancellationRegistration() { reset(); }
    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> s, quint64 id)
        : m_state(std::move(s))
        , m_id(id)
    {
    }
    std::weak_ptr<detail::CancellationState> m_state;
    quint64 m_id = 0;
};

class CancellationSource {
public:
    CancellationSource()
        : m_state(std::make_shared<detail::CancellationState>())
    {
    }
    CancellationToken token() const { return CancellationToken(m_state); }
    void cancel() const;
    bool isCancelled() const { return m_state->cancelled.load(std::memory_order_acquire); }

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

// Waits `duration` on a precise timer. Throws CancelledError as soon as the token is
// cancelled (also when it already is), so a cancelled wait never ends normally.
QCoro::Task<> cancellableSleep(std::chrono::milliseconds duration, CancellationToken token);

// A stored task: the running piece of work of an owner (a view model, a helper).
// start() cancels the one that runs, if any; destroying the handle cancels too.
// Cancellation ends the body quietly; any other exception is logged. Operations
// that take no token (the service client) get the body's token at every call
// through a record bound to it (TaskCancellation::boundTo, V3APICancellation::bind).
class TaskHandle {
public:
    using Body = std::function<QCoro::Task<>(CancellationToken)>;

    TaskHandle() = default;
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;
    ~TaskHandle() { cancel(); }

    void start(Body body);
    void cancel();
    // True from start() until the body returns, throws or is cancelled.
    bool isRunning() const { return m_running && *m_running; }

private:
    std::shared_ptr<CancellationSource> m_source;
    std::shared_ptr<bool> m_running;
};

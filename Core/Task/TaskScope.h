#pragma once

// The work that belongs to an owner (a view model, a helper): child tasks that run to their end
// unless the owner goes first.
//
//   TaskScope m_tasks{lcMyProjects};
//   m_tasks.start([this, summary](CancellationToken alive) { return duplicate(summary, alive); });
//
// Every child gets the scope's token. Destroying the scope, or cancel(), cancels them all: each
// stops at its next suspension point with CancelledError, which ends it quietly; any other failure
// a child lets escape is logged in the owner's category. A child started after that gets a token
// that is already cancelled. An owner whose destructor does more than release (stops a player,
// writes a file) calls cancel() first, so that no child resumes into a half-destroyed owner.
//
// A concern whose newer run replaces the older one (a search, a page, an open) keeps its own
// TaskHandle; code that awaits on the owner's behalf without being a child reads token().

#include "Core/Error/WrappingError.h"
#include "Core/Task/Cancellation.h"

#include <QCoroTask>
#include <QLoggingCategory>

#include <functional>
#include <memory>

// Whether a failure is a cancellation, bare or wrapped by a layer it passed through. The one
// question to ask before reporting a failure: a cancellation is never shown.
inline bool isCancellation(const std::exception_ptr &error)
{
    return findWrapped<CancelledError>(error).has_value();
}

class TaskScope {
public:
    using Body = std::function<QCoro::Task<>(CancellationToken)>;
    using Category = const QLoggingCategory &(*)();

    // Failures are logged in `category` (Core's task category when none is given).
    explicit TaskScope(Category category = nullptr);
    TaskScope(const TaskScope &) = delete;
    TaskScope &operator=(const TaskScope &) = delete;
    ~TaskScope() { cancel(); }

    void start(Body body);
    void cancel() { m_source.cancel(); }
    bool isCancelled() const { return m_source.isCancelled(); }
    // Fires when the scope is cancelled or destroyed.
    CancellationToken token() const { return m_source.token(); }
    // Children started and not yet ended (returned, thrown or cancelled).
    int running() const { return *m_running; }

private:
    CancellationSource m_source;
    Category m_category;
    std::shared_ptr<int> m_running = std::make_shared<int>(0);
};

#pragma once

// The cancellation token of the calling task, for operations whose signatures take none (the
// service client, the exporter). A caller ties the calls it starts to its token:
//
//   auto url = co_await withCancellation(token, [&] { return exporter.exportFullMix(project, false, format); });
//
// Operations read the token when they are called, so only the call itself needs to run inside
// the scope; fakes ignore it. The scope is gone after the caller's first await: a task that makes
// several calls binds the operations to its token once (boundTo), so that every call it makes
// later carries the token too.

#include "Core/Task/Cancellation.h"

#include <functional>
#include <utility>

namespace TaskCancellation {

// The token of the innermost scope on this thread, or a token that never fires.
CancellationToken current();

class Scope {
public:
    explicit Scope(CancellationToken token);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    CancellationToken m_previous;
};

// `operation` with each call run inside `token`'s scope (an empty one stays empty).
template <typename R, typename... Args>
std::function<R(Args...)> boundTo(CancellationToken token, std::function<R(Args...)> operation)
{
    if (!operation)
        return {};
    return [token = std::move(token), operation = std::move(operation)](Args... args) {
        Scope scope(token);
        return operation(std::forward<Args>(args)...);
    };
}

} // namespace TaskCancellation

template <typename Start> auto withCancellation(CancellationToken token, Start &&start)
{
    TaskCancellation::Scope scope(std::move(token));
    return std::forward<Start>(start)();
}

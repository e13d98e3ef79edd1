#pragma once

// The cancellation token of the calling task, for operations whose signatures take none (the
// service client, the exporter). A caller ties the calls it starts to its token:
//
//   auto url = co_await withCancellation(token, [&] { return exporter.exportFullMix(project, false, format); });
//
// Operations read the token when they are called, so only the call itself needs to run inside
// the scope; fakes ignore it.

#include "Core/Task/Cancellation.h"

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

} // namespace TaskCancellation

template <typename Start> auto withCancellation(CancellationToken token, Start &&start)
{
    TaskCancellation::Scope scope(std::move(token));
    return std::forward<Start>(start)();
}

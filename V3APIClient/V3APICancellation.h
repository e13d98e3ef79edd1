#pragma once

// Cancelling API calls. The operations of V3APIClient take no token of their
// own; a caller ties the calls it starts to its task's token:
//
//   auto tags = co_await withAPICancellation(token, [&] { return client.getTags(); });
//
// When the token fires, the pending request is aborted (a retry wait ends at
// once) and the call fails with CancelledError, never with a V3APIError. The
// live operations read the token when they are called, so only the call itself
// needs to run inside the scope; fakes ignore it.

#include "Core/Task/Cancellation.h"

#include <utility>

namespace V3APICancellation {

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

} // namespace V3APICancellation

template <typename Start> auto withAPICancellation(CancellationToken token, Start &&start)
{
    V3APICancellation::Scope scope(std::move(token));
    return std::forward<Start>(start)();
}

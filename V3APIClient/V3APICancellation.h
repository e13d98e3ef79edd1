#pragma once

// Cancelling API calls. The operations of V3APIClient take no token of their
// own; a caller ties the calls it starts to its task's token:
//
//   auto tags = co_await withAPICancellation(token, [&] { return client.getTags(); });
//
// When the token fires, the pending request is aborted (a retry wait ends at
// once) and the call fails with CancelledError, never with a V3APIError.

#include "Core/Task/CancellationScope.h"

namespace V3APICancellation {
using TaskCancellation::current;
using Scope = TaskCancellation::Scope;
} // namespace V3APICancellation

template <typename Start> auto withAPICancellation(CancellationToken token, Start &&start)
{
    return withCancellation(std::move(token), std::forward<Start>(start));
}

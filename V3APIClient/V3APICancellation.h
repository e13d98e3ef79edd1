#pragma once

// Cancelling API calls. The operations of V3APIClient take no token of their
// own; a caller ties one call it starts to its task's token:
//
//   auto tags = co_await withAPICancellation(token, [&] { return client.getTags(); });
//
// A task that makes more than one call (a stored task, a helper that reads back
// what it saved) binds the client to its token once; every call through the
// bound record carries the token, also after an await:
//
//   const V3APIClient api = V3APICancellation::bind(client, token);
//   co_await api.saveProject(project);
//   co_await api.getProject(remoteId);
//
// When the token fires, the pending request is aborted (a retry wait ends at
// once) and the call fails with CancelledError, never with a V3APIError.

#include "Core/Task/CancellationScope.h"
#include "V3APIClient/V3APIClient.h"

namespace V3APICancellation {
using TaskCancellation::current;
using Scope = TaskCancellation::Scope;

// `client` with every operation run inside `token`'s scope.
V3APIClient bind(V3APIClient client, CancellationToken token);
} // namespace V3APICancellation

template <typename Start> auto withAPICancellation(CancellationToken token, Start &&start)
{
    return withCancellation(std::move(token), std::forward<Start>(start));
}

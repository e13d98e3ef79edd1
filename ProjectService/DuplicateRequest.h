#pragma once

// The service answers a request it is still processing under the same
// idempotency key as a duplicate; such a request is sent once more, later.

#include "Core/Task/Cancellation.h"
#include "V3APIClient/V3APIError.h"

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace DuplicateRequest {

// Sends once more, `delay` after a first answer of duplicateRequest; any other
// failure, and the second answer whatever it is, reach the caller. Cancelling
// the token ends the wait with CancelledError.
template <typename T>
QCoro::Task<T> repeatedOnce(std::function<QCoro::Task<T>()> send, std::chrono::milliseconds delay,
                            CancellationToken token)
{
    try {
        co_return co_await send();
    } catch (const V3APIError &e) {
        if (e.kind() != V3APIError::Case::duplicateRequest)
            throw;
    }
    co_await cancellableSleep(delay, token);
    co_return co_await send();
}

} // namespace DuplicateRequest

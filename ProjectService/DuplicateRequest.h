#pragma once

// The service answers a request it is processing, or has carried out, under
// the same idempotency key as a duplicate. Such a request is sent once more,
// later; a second duplicate means the service holds the result of the earlier
// request, which is then looked up rather than reported as a failure.

#include "Core/Task/Cancellation.h"
#include "V3APIClient/V3APIError.h"

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace DuplicateRequest {

inline bool isDuplicate(const V3APIError &error)
{
    return error.kind() == V3APIError::Case::duplicateRequest;
}

// Sends once more, `delay` after a first answer of duplicateRequest; after a
// second one, gives what `lookUp` finds. Any other failure, and the second
// answer otherwise, reach the caller. Cancelling the token ends the wait with
// CancelledError.
template <typename T> QCoro::Task<T> repeatedOnce(std::function<QCoro::Task<T>()> send,
                                                  std::function<QCoro::Task<T>()> lookUp,
                                                  std::chrono::milliseconds delay, CancellationToken token)
{
    try {
        co_return co_await send();
    } catch (const V3APIError &e) {
        if (!isDuplicate(e))
            throw;
    }
    co_await cancellableSleep(delay, token);
    try {
        co_return co_await send();
    } catch (const V3APIError &e) {
        if (!isDuplicate(e))
            throw;
    }
    token.throwIfCancelled();
    co_return co_await lookUp();
}

} // namespace DuplicateRequest

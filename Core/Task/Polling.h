#pragma once

// A generic polling task: ask, and while there is no answer yet, wait and ask again.
//
//   auto status = co_await poll<Status>([&]() -> QCoro::Task<std::optional<Status>> { ... },
//                                       {.interval = 1s, .maxAttempts = 30}, token);
//
// An attempt gives its answer, gives nothing (not ready: wait and try again) or
// throws (the poll ends with that error). Cancellation stops the poll before the
// next attempt or during the wait and throws CancelledError; it never answers.

#include "Core/Task/Cancellation.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

struct PollingOptions {
    std::chrono::milliseconds interval{1000};
    // Attempts before giving up with PollingExhaustedError; none: until an answer or cancellation.
    std::optional<int> maxAttempts;
};

class PollingExhaustedError : public std::runtime_error {
public:
    explicit PollingExhaustedError(int attempts)
        : std::runtime_error("no answer after " + std::to_string(attempts) + " attempts")
        , attempts(attempts)
    {
    }
    int attempts;
};

template <typename T> QCoro::Task<T> poll(std::function<QCoro::Task<std::optional<T>>()> attempt,
                                          PollingOptions options, CancellationToken token)
{
    for (int made = 0;;) {
        token.throwIfCancelled();
        std::optional<T> answer = co_await attempt();
        ++made;
        token.throwIfCancelled();
        if (answer)
            co_return std::move(*answer);
        if (options.maxAttempts && made >= *options.maxAttempts)
            throw PollingExhaustedError(made);
        co_await cancellableSleep(options.interval, token);
    }
}

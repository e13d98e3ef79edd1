/*
 * Reads and sleeps against std::chrono::steady_clock on one scale, nanoseconds since its epoch, so
 * a reading plus an interval works as a deadline.
 */
#include "AudioGraph/HostClock.h"

#include <chrono>
#include <thread>

namespace AudioGraph {

namespace {
class MonotonicClock final : public HostClock {
public:
    int64_t nowNs() const override { return hostTimeNow(); }
    void sleepUntilNs(int64_t deadline) override
    {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
    }
};
} // namespace

int64_t hostTimeNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<HostClock> HostClock::monotonic()
{
    // Built once, on the first call; later calls share the same instance.
    static auto clock = std::make_shared<MonotonicClock>();
    return clock;
}

} // namespace AudioGraph

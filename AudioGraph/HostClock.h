#pragma once

#include <cstdint>
#include <memory>

namespace AudioGraph {

// The monotonic host clock (ns) against which players are started. Tests inject their own.
class HostClock {
public:
    virtual ~HostClock() = default;
    virtual int64_t nowNs() const = 0;
    virtual void sleepUntilNs(int64_t deadline) = 0;

    static std::shared_ptr<HostClock> monotonic();
};

int64_t hostTimeNow(); // the monotonic clock's reading

} // namespace AudioGraph

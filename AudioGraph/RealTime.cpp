#include "AudioGraph/RealTime.h"

#include <sched.h>

#include <algorithm>
#include <atomic>

namespace AudioGraph::RealTime {

namespace {
thread_local bool raised = false;
std::atomic<bool> callbackRealTime{false};
} // namespace

bool raiseThisThread()
{
    sched_param param{};
    param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), sched_get_priority_min(SCHED_FIFO) + 9);
    // Reset on fork: a thread this one starts (a stretcher's, a pool's) is not real-time too.
    raised = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
    return raised;
}

bool isThisThreadRaised()
{
    return raised;
}

void noteCallback(bool realTime)
{
    callbackRealTime.store(realTime, std::memory_order_relaxed);
}

bool callbackIsRealTime()
{
    return callbackRealTime.load(std::memory_order_relaxed);
}

} // namespace AudioGraph::RealTime

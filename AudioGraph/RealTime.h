#pragma once

namespace AudioGraph::RealTime {

// Asks for the real-time policy the audio callback runs at, for the calling thread; threads it
// starts afterwards run as usual. Where the system refuses, the thread stays as it is. True when
// granted.
bool raiseThisThread();
// Whether raiseThisThread() was granted on this thread. Cheap: for the render thread.
bool isThisThreadRaised();

// What the audio callback was granted when it last asked. False until one asked: background work
// then keeps out of the way of a callback that may run at normal priority.
void noteCallback(bool realTime);
bool callbackIsRealTime();

} // namespace AudioGraph::RealTime

#pragma once

#include "AudioGraph/Engine.h"
#include "AudioGraph/PCMBuffer.h"

#include <functional>

namespace AudioGraph {

// Pulls exactly `frames` frames out of an engine in manual rendering mode, in blocks of at most
// its maximum frame count, handing each block to `sink` (which may throw, e.g. to cancel).
// A pull that does not succeed is retried; after maxFailures failures in a row, or on an error
// status, it throws AudioError: it never spins and never returns fewer frames than asked.
void renderFrames(Engine &engine, int64_t frames, const std::function<void(const PCMBuffer &block)> &sink,
                  int maxFailures = 100);

} // namespace AudioGraph

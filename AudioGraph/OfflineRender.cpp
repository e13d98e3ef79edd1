/*
 * Pulls blocks from an offline engine in a loop, passing each successful one to the sink and
 * counting its frames towards the request.
 */
#include "AudioGraph/OfflineRender.h"

#include "AudioGraph/AudioError.h"

#include <algorithm>

namespace AudioGraph {

void renderFrames(Engine &engine, int64_t frames, const std::function<void(const PCMBuffer &block)> &sink,
                  int maxFailures)
{
    if (!engine.isInManualRenderingMode() || !engine.isRunning())
        throw AudioError("Offline rendering needs a running engine in manual rendering mode");
    PCMBuffer block(2, engine.manualRenderingMaximumFrameCount());
    int64_t rendered = 0;
    int failures = 0;
    while (rendered < frames) {
        // The last block is cut to what remains: 1000 frames at a capacity of 512 come as 512,
        // then 488.
        const int n = static_cast<int>(std::min<int64_t>(block.frameCapacity(), frames - rendered));
        switch (engine.renderOffline(n, block)) {
        case RenderStatus::Success:
            failures = 0;
            rendered += n;
            sink(block);
            break;
        case RenderStatus::Error: throw AudioError("Render error");
        case RenderStatus::InsufficientDataFromInputNode:
        case RenderStatus::CannotDoInCurrentContext:
            // These statuses leave the rendered count as it was, so the next pass asks for the
            // same n; with maxFailures 1 the first failure throws.
            if (++failures >= maxFailures)
                throw AudioError("Render stopped after " + std::to_string(rendered) + " of " + std::to_string(frames)
                                 + " frames");
            break;
        }
    }
}

} // namespace AudioGraph

#include "ProjectAudioPlayerService/TrackBlockCombiner.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<AudioGraph::PCMBuffer> combineTrackBuffers(const std::vector<TrackAudioBuffer> &buffers, uint32_t totalFrames,
                                                           double blockDuration, double sampleRate, double volume)
{
    if (buffers.empty())
        return nullptr;
    auto out = std::make_shared<AudioGraph::PCMBuffer>(2, int64_t(totalFrames));
    out->setFrameLength(totalFrames);
    for (int c = 0; c < 2; ++c)
        std::fill(out->channel(c), out->channel(c) + totalFrames, 0.0f);
    const float gain = float(volume);
    for (const TrackAudioBuffer &entry : buffers) {
        if (!entry.buffer || entry.buffer->channelCount() == 0)
            continue;
        const double position = sampleRate * (blockDuration * entry.blockIndex);
        if (!std::isfinite(position) || position <= -1 || position >= 4294967296.0)
            return nullptr;
        const int64_t start = int64_t(position);
        if (start >= int64_t(totalFrames))
            continue;
        const int64_t count = std::min<int64_t>(int64_t(totalFrames) - start, entry.buffer->frameLength());
        for (int c = 0; c < 2; ++c) {
            const float *source = entry.buffer->channel(std::min(c, entry.buffer->channelCount() - 1));
            float *target = out->channel(c) + start;
            for (int64_t i = 0; i < count; ++i)
                target[i] += source[i] * gain;
        }
    }
    return out;
}

#include "ProjectAudioPlayerService/TrackBlockCombiner.h"

#include <QtConcurrent>

#include <algorithm>
#include <numeric>

#include <xmmintrin.h>
#include <cmath>

std::optional<TrackTimeline> TrackTimeline::make(std::vector<TrackAudioBuffer> buffers, uint32_t totalFrames, double blockDuration,
                                                 double sampleRate, double volume)
{
    if (buffers.empty())
        return std::nullopt;
    TrackTimeline timeline;
    timeline.m_totalFrames = totalFrames;
    timeline.m_gain = float(volume);
    for (TrackAudioBuffer &entry : buffers) {
        const double position = sampleRate * (blockDuration * entry.blockIndex);
        if (!std::isfinite(position) || position <= -1 || position >= 4294967296.0)
            return std::nullopt;
        const int64_t start = int64_t(position);
        if (!entry.buffer || entry.buffer->channelCount() == 0 || entry.buffer->frameLength() == 0 || start >= int64_t(totalFrames))
            continue;
        timeline.m_blocks.push_back({std::move(entry.buffer), start});
    }
    return timeline;
}

void TrackTimeline::mixInto(float *const *out, int64_t from, int64_t count) const
{
    const int64_t end = std::min(from + count, m_totalFrames);
    for (const Placed &block : m_blocks) {
        const int64_t blockEnd = std::min(block.start + block.buffer->frameLength(), m_totalFrames);
        const int64_t first = std::max(from, block.start);
        const int64_t last = std::min(end, blockEnd);
        if (first >= last)
            continue;
        for (int c = 0; c < 2; ++c) {
            const float *source = block.buffer->channel(std::min(c, block.buffer->channelCount() - 1)) + (first - block.start);
            float *target = out[c] + (first - from);
            const int64_t n = last - first;
            for (int64_t i = 0; i < n; ++i)
                target[i] += source[i] * m_gain;
        }
    }
}

void TrackTimelineNode::render(const AudioGraph::RenderContext &context, float *const *out)
{
    for (int c = 0; c < AudioGraph::kChannels; ++c)
        std::fill(out[c], out[c] + context.frames, 0.0f);
    m_timeline.mixInto(out, m_position, context.frames);
    m_position += context.frames;
}

void ParallelMixNode::render(const AudioGraph::RenderContext &context, float *const *out)
{
    std::vector<AudioGraph::Block> blocks(m_inputs.size(), nullptr);
    std::vector<size_t> indexes(m_inputs.size());
    std::iota(indexes.begin(), indexes.end(), size_t(0));
    QtConcurrent::blockingMap(indexes, [&](size_t i) {
        // As on a render thread: denormals flushed, or a decaying tail crawls.
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(saved | 0x8040);
        blocks[i] = m_inputs[i]->pull(context);
        _mm_setcsr(saved);
    });
    AudioGraph::clearBlock(out, context.frames);
    for (AudioGraph::Block block : blocks)
        for (int c = 0; c < AudioGraph::kChannels; ++c)
            for (int f = 0; f < context.frames; ++f)
                out[c][f] += block[c][f];
}

std::shared_ptr<AudioGraph::PCMBuffer> combineTrackBuffers(const std::vector<TrackAudioBuffer> &buffers, uint32_t totalFrames,
                                                           double blockDuration, double sampleRate, double volume)
{
    auto timeline = TrackTimeline::make(buffers, totalFrames, blockDuration, sampleRate, volume);
    if (!timeline)
        return nullptr;
    auto out = std::make_shared<AudioGraph::PCMBuffer>(2, int64_t(totalFrames));
    out->setFrameLength(totalFrames);
    for (int c = 0; c < 2; ++c)
        std::fill(out->channel(c), out->channel(c) + totalFrames, 0.0f);
    float *channels[] = {out->channel(0), out->channel(1)};
    timeline->mixInto(channels, 0, totalFrames);
    return out;
}

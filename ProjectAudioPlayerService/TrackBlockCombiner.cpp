/*
 * Places a track's decoded blocks on the song's frame axis and adds the requested range of them to
 * stereo output, either step by step as a graph node or at once into a full-length buffer. It also
 * sums independent inputs in parallel: a producer thread per input fills a ring of whole blocks,
 * and the mix's render call reads from those rings. The two sides meet in a lane's pair of
 * counters: the producer waits until `read` has freed a slot, the mix waits until `written` covers
 * the block it needs. Samples are copied outside the lock; the counters decide who may touch a
 * slot.
 */
#include "ProjectAudioPlayerService/TrackBlockCombiner.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <xmmintrin.h>
#include <cmath>

std::optional<TrackTimeline> TrackTimeline::make(std::vector<TrackAudioBuffer> buffers, uint32_t totalFrames,
                                                 double blockDuration, double sampleRate, double volume)
{
    if (buffers.empty())
        return std::nullopt;
    TrackTimeline timeline;
    timeline.m_totalFrames = totalFrames;
    timeline.m_gain = float(volume);
    for (TrackAudioBuffer &entry : buffers) {
        // Block 3 of 2-second blocks at 44100 Hz starts at 44100 × (2 × 3) = 264600.
        const double position = sampleRate * (blockDuration * entry.blockIndex);
        // Tested before the cast, because converting NaN or an out-of-range double to an integer
        // is undefined. One bad position rejects the whole timeline, even if its buffer is empty.
        // Values between -1 and 0 pass, since the cast truncates them to frame 0.
        if (!std::isfinite(position) || position <= -1 || position >= 4294967296.0)
            return std::nullopt;
        const int64_t start = int64_t(position);
        // Entries with nothing to play are skipped without failing, so a timeline may hold no
        // blocks and still be valid: it mixes as silence.
        if (!entry.buffer || entry.buffer->channelCount() == 0 || entry.buffer->frameLength() == 0
            || start >= int64_t(totalFrames))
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
        // A block at frame 1000 with 500 frames, asked for 512 frames from 1200, gives first =
        // 1200 and last = 1500: 300 frames, read from offset 200 and added at offset 0.
        const int64_t first = std::max(from, block.start);
        const int64_t last = std::min(end, blockEnd);
        if (first >= last)
            continue;
        for (int c = 0; c < 2; ++c) {
            const float *source =
                block.buffer->channel(std::min(c, block.buffer->channelCount() - 1)) + (first - block.start);
            float *target = out[c] + (first - from);
            const int64_t n = last - first;
            for (int64_t i = 0; i < n; ++i)
                target[i] += source[i] * m_gain;
        }
    }
}

void TrackTimelineNode::render(const AudioGraph::RenderContext &context, float *const *out)
{
    // mixInto adds to what is there, so the output has to start at zero.
    for (int c = 0; c < AudioGraph::kChannels; ++c)
        std::fill(out[c], out[c] + context.frames, 0.0f);
    m_timeline.mixInto(out, m_position, context.frames);
    m_position += context.frames;
}

// One input's blocks, rendered ahead: a ring of kAhead whole blocks, filled by the input's own
// thread and read frame by frame by the mix.
struct ParallelMixNode::Lane {
    AudioGraph::NodePtr input;
    std::vector<float> ring = std::vector<float>(size_t(kAhead) * AudioGraph::kChannels * AudioGraph::kMaxFrames);
    std::mutex mutex;
    std::condition_variable changed;
    // The two counters use different units: blocks here, frames in `read`.
    int64_t written = 0; // blocks filled
    int64_t read = 0;    // frames mixed
    bool stopping = false;
    std::thread thread;

    float *slot(int64_t block, int channel)
    {
        // With two channels and kAhead 8, block 9 channel 1 lands in ring row (9 % 8) × 2 + 1 = 3.
        return ring.data()
               + (size_t(block % kAhead) * AudioGraph::kChannels + size_t(channel)) * AudioGraph::kMaxFrames;
    }
};

ParallelMixNode::ParallelMixNode(std::vector<AudioGraph::NodePtr> inputs)
    : m_inputs(std::move(inputs))
{
    for (const AudioGraph::NodePtr &input : m_inputs) {
        m_lanes.push_back(std::make_unique<Lane>());
        m_lanes.back()->input = input;
    }
    // The thread keeps a raw Lane pointer. It stays valid because a Lane has its own heap
    // allocation and the destructor joins before m_lanes is destroyed.
    for (auto &lane : m_lanes)
        lane->thread = std::thread([this, raw = lane.get()] { produce(*raw); });
}

ParallelMixNode::~ParallelMixNode()
{
    for (auto &lane : m_lanes) {
        {
            // Set under the lock so a producer between testing its condition and going to sleep
            // cannot miss the wake-up. All lanes are told to stop before the first join, so they
            // wind down together; one that is rendering finishes its block first.
            std::lock_guard lock(lane->mutex);
            lane->stopping = true;
        }
        lane->changed.notify_all();
    }
    for (auto &lane : m_lanes)
        lane->thread.join();
}

void ParallelMixNode::produce(Lane &lane)
{
    // As on a render thread: denormals flushed, or a decaying tail crawls.
    _mm_setcsr(_mm_getcsr() | 0x8040);
    for (int64_t block = 0;; ++block) {
        {
            // With kAhead 8, blocks 0 to 7 pass at once; block 8 reuses the slot of block 0 and
            // waits until `read` reaches kMaxFrames.
            std::unique_lock lock(lane.mutex);
            // A slot is free once the mix has read past the block that held it.
            lane.changed.wait(
                lock, [&] { return lane.stopping || (block - kAhead + 1) * AudioGraph::kMaxFrames <= lane.read; });
            if (lane.stopping)
                return;
        }
        AudioGraph::RenderContext context;
        context.cycle = AudioGraph::nextRenderCycle();
        context.frames = AudioGraph::kMaxFrames;
        const AudioGraph::Block rendered = lane.input->pull(context);
        // No lock is needed: the mix does not look at this slot until `written` is raised below.
        for (int c = 0; c < AudioGraph::kChannels; ++c)
            std::copy(rendered[c], rendered[c] + AudioGraph::kMaxFrames, lane.slot(block, c));
        {
            std::lock_guard lock(lane.mutex);
            lane.written = block + 1;
        }
        lane.changed.notify_all();
    }
}

void ParallelMixNode::render(const AudioGraph::RenderContext &context, float *const *out)
{
    AudioGraph::clearBlock(out, context.frames);
    for (auto &lane : m_lanes) {
        // Read without the lock because render is the one place that changes it.
        int64_t at = lane->read;
        const int64_t end = at + context.frames;
        while (at < end) {
            const int64_t block = at / AudioGraph::kMaxFrames;
            {
                std::unique_lock lock(lane->mutex);
                lane->changed.wait(lock, [&] { return lane->written > block; });
            }
            const int64_t offset = at - block * AudioGraph::kMaxFrames;
            // A request may straddle blocks. If kMaxFrames were 4096, 512 frames from 4000 would
            // take 96 from block 0 and 416 from block 1.
            const int64_t n = std::min<int64_t>(end, (block + 1) * AudioGraph::kMaxFrames) - at;
            for (int c = 0; c < AudioGraph::kChannels; ++c) {
                const float *from = lane->slot(block, c) + offset;
                float *to = out[c] + (at - lane->read);
                for (int64_t i = 0; i < n; ++i)
                    to[i] += from[i];
            }
            at += n;
        }
        {
            // Raised after the whole request is mixed; until then the producer may not overwrite
            // the slots just read.
            std::lock_guard lock(lane->mutex);
            lane->read = end;
        }
        lane->changed.notify_all();
    }
}

std::shared_ptr<AudioGraph::PCMBuffer> combineTrackBuffers(const std::vector<TrackAudioBuffer> &buffers,
                                                           uint32_t totalFrames, double blockDuration,
                                                           double sampleRate, double volume)
{
    // make() takes the list by value and moves the pointers out of that copy, so the caller's list
    // stays intact.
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

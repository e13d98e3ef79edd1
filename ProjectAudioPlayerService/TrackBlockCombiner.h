#pragma once

#include "AudioGraph/Node.h"
#include "AudioGraph/PCMBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One loaded block of a track: its audio (already at the project's tempo and key), the block it
// plays in and the sample it comes from (none for the outro).
struct TrackAudioBuffer {
    std::shared_ptr<const AudioGraph::PCMBuffer> buffer;
    int blockIndex = 0;
    std::optional<int> sampleIndex;
};

// A track's blocks placed on the song's timeline: block b starts at frame
// sampleRate × blockDuration × b, each scaled by the volume; overlapping blocks add up, a mono
// block goes to both channels, anything past totalFrames is cut. Any range of the song can be
// mixed out of it, so an export can stream a track without holding it at full length.
class TrackTimeline {
public:
    // None for an empty list or a block position that is not a frame number.
    static std::optional<TrackTimeline> make(std::vector<TrackAudioBuffer> buffers, uint32_t totalFrames,
                                             double blockDuration, double sampleRate, double volume);

    int64_t totalFrames() const { return m_totalFrames; }
    // Adds frames [from, from + count) of the track to out[0] and out[1].
    void mixInto(float *const *out, int64_t from, int64_t count) const;

private:
    struct Placed {
        std::shared_ptr<const AudioGraph::PCMBuffer> buffer;
        int64_t start = 0;
    };
    std::vector<Placed> m_blocks;
    int64_t m_totalFrames = 0;
    float m_gain = 1;
};

// Plays a timeline from its first frame, then silence.
class TrackTimelineNode : public AudioGraph::Node {
public:
    explicit TrackTimelineNode(TrackTimeline timeline)
        : m_timeline(std::move(timeline))
    {
    }

protected:
    void render(const AudioGraph::RenderContext &context, float *const *out) override;

private:
    TrackTimeline m_timeline;
    int64_t m_position = 0;
};

// The sum of independent inputs (no node shared between two). Each input renders on a thread of
// its own, up to kAhead blocks ahead of the mix, so no input waits for a slower one at every
// block and the mix's consumer (the file writer) works while they render. For offline graphs
// only: a render waits for its inputs, and each input renders at most kAhead blocks past the
// last frame mixed.
class ParallelMixNode : public AudioGraph::Node {
public:
    explicit ParallelMixNode(std::vector<AudioGraph::NodePtr> inputs);
    ~ParallelMixNode() override;

protected:
    void render(const AudioGraph::RenderContext &context, float *const *out) override;

private:
    static constexpr int kAhead = 8;
    struct Lane;
    void produce(Lane &lane);

    std::vector<AudioGraph::NodePtr> m_inputs;
    std::vector<std::unique_ptr<Lane>> m_lanes;
};

// The whole timeline in one zeroed stereo buffer of totalFrames frames; null where make() gives none.
std::shared_ptr<AudioGraph::PCMBuffer> combineTrackBuffers(const std::vector<TrackAudioBuffer> &buffers,
                                                           uint32_t totalFrames, double blockDuration,
                                                           double sampleRate, double volume);

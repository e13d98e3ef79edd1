#pragma once

#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"
#include "AudioGraph/PCMBuffer.h"
#include "AudioGraph/PlayerNode.h"

#include <memory>

namespace AudioGraph {

// Passes its input on, and hands over to a loop at a frame of a player's timeline: from that frame
// the loop plays (at the player's volume) in place of the input, faded in over it in phase, and
// drifts back into step by the loop's end, where the input (playing the same loop by then) takes
// over again. So a chain moves from a real-time rendering of a loop to an offline one without a
// click or a dip. Control calls from one thread; the render thread never allocates.
class HandOverNode : public ProcessorNode {
public:
    static constexpr int kSearchFrames = 220; // phase search either side: 5 ms
    static constexpr int kFadeFrames = 256;

    HandOverNode(NodePtr input, std::shared_ptr<const PlayerNode> timeline);

    // From player frame `at`, `loop` plays from its start in place of the input, for one pass.
    void handOverAt(int64_t at, PCMBufferPtr loop);
    // From player frame `at`, `loop` plays from frame `loopOffset` on (round and round) in place of
    // the input, until player frame `until`, where the input plays the same loop in step.
    void handOverAt(int64_t at, PCMBufferPtr loop, int64_t loopOffset, int64_t until);
    // Drops a hand-over not begun yet, or one under way (the input plays on).
    void cancel();

protected:
    void render(const RenderContext &context, float *const *out) override;

private:
    struct Request {
        int generation = 0;
        int64_t at = 0;
        PCMBufferPtr loop;
        int64_t loopOffset = 0;
        int64_t until = 0;
    };
    static constexpr int kHistory = 1024;
    static constexpr int kMatch = 512;

    void remember(const float *const *in, int frames);
    int bestLag(const PCMBuffer &loop, int64_t loopOffset, const float *const *in, int upTo, double &correlation) const;

    std::shared_ptr<const PlayerNode> m_timeline;
    RtPublished<Request> m_requests;
    int m_generation = 0; // control thread

    // Render thread.
    int m_seen = 0;
    const Request *m_request = nullptr;
    bool m_playing = false;
    int64_t m_done = 0; // frames of the hand-over played
    double m_lag = 0;
    bool m_linear = true;
    float m_gain = 0.0f;
    float m_history[kChannels][kHistory] = {};
    int m_historyAt = 0;
};

} // namespace AudioGraph

#pragma once

#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"
#include "AudioGraph/PCMBuffer.h"
#include "AudioGraph/PlayerNode.h"

#include <array>
#include <limits>
#include <memory>
#include <optional>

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
    // Drops a hand-over not begun yet; one under way ends where the loop and the input agree in
    // phase (within 70 ms), faded into the input: for an input that moved on (a new key). A new
    // hand-over asked for while one is under way waits for the same. With `notBefore`, the loop
    // plays on (past the hand-over's end, round) until that player frame before it looks for
    // agreement: for an input that moves on only there.
    void handBack(std::optional<int64_t> notBefore = std::nullopt);

protected:
    void render(const RenderContext &context, float *const *out) override;

private:
    struct Request {
        int generation = 0;
        int64_t at = 0;
        PCMBufferPtr loop;
        int64_t loopOffset = 0;
        int64_t until = 0;
        bool handBack = false;
        int64_t backFrom = std::numeric_limits<int64_t>::min();
        // The loops of the last few requests: one may still be handing back when this is current.
        std::array<PCMBufferPtr, 4> held;
    };
    static constexpr int kBackWindow = 64;
    static constexpr int kBackWait = 3072;
    static constexpr int kBackFade = 128;
    static constexpr int kHistory = 1024;
    static constexpr int kMatch = 512;

    void remember(const float *const *in, int frames);
    int bestLag(const PCMBuffer &loop, int64_t loopOffset, const float *const *in, int upTo, double &correlation) const;

    std::shared_ptr<const PlayerNode> m_timeline;
    RtPublished<Request> m_requests;
    struct Active {
        const PCMBuffer *loop = nullptr;
        int64_t at = 0, loopOffset = 0, until = 0;
    };
    void arm(const Request *request);
    // From `from`, the splice into the input looks for agreement no earlier than `earliest`.
    void spliceBack(const float *const *in, float *const *out, int from, int to, int earliest);

    int m_generation = 0; // control thread
    Request m_last;       // control thread: the last request published
    void publish(Request request);

    // Render thread.
    int m_seen = 0;
    Active m_active;                 // the hand-over armed or under way
    const Request *m_next = nullptr; // one to arm once that has handed back
    bool m_playing = false;
    bool m_handingBack = false;
    int64_t m_backFrom = 0; // handing back: the player frame from which it may end
    int64_t m_done = 0;     // frames of the hand-over played
    int64_t m_fadeFrom = 0; // and where its fade began: later than 0 when armed after its frame
    double m_lag = 0;
    bool m_linear = true;
    float m_gain = 0.0f;
    int m_backWaited = 0; // handing back: frames waited for agreement
    int m_backFade = -1;  // and of the fade done; -1: not begun
    bool m_backLinear = true;
    float m_history[kChannels][kHistory] = {};
    int m_historyAt = 0;
};

} // namespace AudioGraph

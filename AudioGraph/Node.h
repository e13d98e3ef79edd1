#pragma once

#include "AudioGraph/AudioFormat.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace AudioGraph {

// One pull of the graph. Every pull has its own cycle number, so a node that feeds two others
// renders once per pull and hands both the same block.
struct RenderContext {
    uint64_t cycle = 0;
    int frames = 0;                           // 1 ... kMaxFrames
    int64_t hostTimeNs = 0;                   // host time at which the first frame reaches the output
    double nsPerFrame = kNanosecondsPerFrame; // host time per frame in this node's rate domain
};

uint64_t nextRenderCycle();

// A stereo block: two channel pointers valid until the next pull of the node that made it.
using Block = const float *const *;

// Render thread helpers: copy `frames` frames of a stereo block, or silence `frames` frames of one
// from frame `offset`.
inline void copyBlock(Block from, float *const *to, int frames)
{
    for (int c = 0; c < kChannels; ++c)
        std::memcpy(to[c], from[c], sizeof(float) * static_cast<size_t>(frames));
}

inline void clearBlock(float *const *block, int frames, int offset = 0)
{
    for (int c = 0; c < kChannels; ++c)
        std::memset(block[c] + offset, 0, sizeof(float) * static_cast<size_t>(frames));
}

// A node of the graph. Nodes are made and wired on a control thread and rendered on one render
// thread at a time. Each node is started (processing) or bypassed (passing its input through
// untouched); the switch is an atomic read by the render thread.
class Node {
public:
    virtual ~Node();
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    virtual void start();
    virtual void bypass();
    bool isStarted() const { return m_started.load(std::memory_order_acquire); }
    bool isBypassed() const { return !isStarted(); }

    // Render thread: the node's output for this pull; never allocates, locks or waits.
    Block pull(const RenderContext &context);

    // A block of silence, kMaxFrames long.
    static Block silence();

protected:
    explicit Node(bool started = true);

    // Render thread, node started: fill out (two channels, context.frames each).
    virtual void render(const RenderContext &context, float *const *out) = 0;
    // Render thread, node bypassed: the input's block, or silence for a node without input.
    virtual Block renderBypassed(const RenderContext &context);
    // Render thread: called once when the node turns from bypassed to started, before render().
    virtual void onResume() {}

    float *const *outputStorage() { return m_out; }

private:
    std::atomic<bool> m_started;
    bool m_renderedStarted = false;
    uint64_t m_lastCycle = 0;
    Block m_lastBlock = nullptr;
    std::unique_ptr<float[]> m_storage;
    float *m_out[kChannels];
};

using NodePtr = std::shared_ptr<Node>;

// A node with one fixed input (which it keeps alive); bypass passes that input's block on.
class ProcessorNode : public Node {
public:
    const NodePtr &input() const { return m_input; }

protected:
    explicit ProcessorNode(NodePtr input, bool started = true);
    Block renderBypassed(const RenderContext &context) override;
    Block pullInput(const RenderContext &context);

private:
    NodePtr m_input;
};

} // namespace AudioGraph

/*
 * A pull runs from a node back through its inputs, and pull() keeps the resulting block for
 * repeated pulls in the same cycle. Started nodes render into their own storage, while bypassed
 * ones return a block from elsewhere, by default shared zeros. Each pull of the whole graph needs
 * a fresh nextRenderCycle() number, or the old block comes back.
 */
#include "AudioGraph/Node.h"

#include <algorithm>

namespace AudioGraph {

namespace {
std::atomic<uint64_t> g_cycle{0};

struct SilentBlock {
    float zeros[kMaxFrames] = {};
    const float *channels[kChannels] = {zeros, zeros};
};
const SilentBlock g_silence;
} // namespace

uint64_t nextRenderCycle()
{
    // The first number is 1, so it differs from the 0 a new node holds as its last cycle.
    return g_cycle.fetch_add(1, std::memory_order_relaxed) + 1;
}

Block Node::silence()
{
    return g_silence.channels;
}

Node::Node(bool started)
    : m_started(started)
    , m_renderedStarted(started)
    , m_storage(new float[static_cast<size_t>(kChannels) * kMaxFrames]())
{
    for (int c = 0; c < kChannels; ++c)
        m_out[c] = m_storage.get() + static_cast<size_t>(c) * kMaxFrames;
}

Node::~Node() = default;

void Node::start()
{
    m_started.store(true, std::memory_order_release);
}

void Node::bypass()
{
    m_started.store(false, std::memory_order_release);
}

Block Node::pull(const RenderContext &context)
{
    if (context.cycle == m_lastCycle && m_lastBlock)
        return m_lastBlock;
    m_lastCycle = context.cycle;
    const bool started = m_started.load(std::memory_order_acquire);
    if (started) {
        // Compared with the state at the last pull: a bypass and restart between two pulls goes
        // unnoticed.
        if (!m_renderedStarted)
            onResume();
        render(context, m_out);
        m_lastBlock = m_out;
    } else {
        m_lastBlock = renderBypassed(context);
    }
    m_renderedStarted = started;
    return m_lastBlock;
}

Block Node::renderBypassed(const RenderContext &)
{
    return silence();
}

ProcessorNode::ProcessorNode(NodePtr input, bool started)
    : Node(started)
    , m_input(std::move(input))
{
}

Block ProcessorNode::renderBypassed(const RenderContext &context)
{
    return pullInput(context);
}

Block ProcessorNode::pullInput(const RenderContext &context)
{
    return m_input ? m_input->pull(context) : silence();
}

} // namespace AudioGraph

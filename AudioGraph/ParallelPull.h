#pragma once

#include "AudioGraph/Node.h"

#include <atomic>
#include <cstdint>

namespace AudioGraph {

// Pulls the nodes of one render on a few helper threads as well as on the render thread itself,
// for a mixer whose inputs are costly (a real-time shift in every chain): each input is taken by
// whichever thread is free, and the blocks are summed afterwards in their order, so the result is
// the same to the sample as a pull one after another. The nodes must share no node upstream.
// The helpers (never ended) wait on an atomic and are woken only while a parallel mixer renders;
// they ask for real-time priority once a render thread that has it wakes them.
class ParallelPull {
public:
    static constexpr int kHelpers = 3;

    // Made on a control thread, on first use; lives for the process.
    static ParallelPull &shared();

    // Render thread: blocks[i] = nodes[i]->pull(context) for every i. Never allocates or locks; it
    // waits only for an input a helper has begun. While one render thread uses the helpers, another
    // pulls its nodes itself.
    void pullAll(const RenderContext &context, const NodePtr *nodes, Block *blocks, int count);

private:
    ParallelPull();
    void helperLoop();
    void work(uint32_t generation);

    // generation (32 bits) | count (16) | next index (16): a claim is one compare-exchange, and a
    // helper late for a render claims nothing of the next one.
    std::atomic<uint64_t> m_word{0};
    std::atomic<uint32_t> m_generation{0};
    std::atomic<int> m_done{0};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_realTimeCaller{false}; // the last render thread runs at real-time priority
    // Fixed while any input of the render is unfinished.
    const RenderContext *m_context = nullptr;
    const NodePtr *m_nodes = nullptr;
    Block *m_blocks = nullptr;
};

} // namespace AudioGraph

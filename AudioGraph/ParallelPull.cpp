#include "AudioGraph/ParallelPull.h"

#include "AudioGraph/RealTime.h"

#include <algorithm>
#include <thread>

namespace AudioGraph {

namespace {
uint32_t generationOf(uint64_t word)
{
    return uint32_t(word >> 32);
}
int countOf(uint64_t word)
{
    return int((word >> 16) & 0xffff);
}
int indexOf(uint64_t word)
{
    return int(word & 0xffff);
}
} // namespace

ParallelPull &ParallelPull::shared()
{
    // Never destroyed: a render may still be under way while the process exits.
    static auto *pull = new ParallelPull;
    return *pull;
}

ParallelPull::ParallelPull()
{
    const int helpers = std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, kHelpers);
    for (int i = 0; i < helpers; ++i)
        std::thread([this] { helperLoop(); }).detach();
}

void ParallelPull::helperLoop()
{
    uint32_t seen = m_generation.load(std::memory_order_acquire);
    bool asked = false;
    for (;;) {
        m_generation.wait(seen, std::memory_order_acquire);
        seen = m_generation.load(std::memory_order_acquire);
        // A render thread at real-time priority waits for its helpers: they run as it does, or
        // any busy thread (a loop rendering in the background) would hold its block up.
        if (!asked && m_realTimeCaller.load(std::memory_order_relaxed)) {
            asked = true;
            RealTime::raiseThisThread();
        }
        work(seen);
    }
}

void ParallelPull::work(uint32_t generation)
{
    uint64_t word = m_word.load(std::memory_order_acquire);
    for (;;) {
        if (generationOf(word) != generation || indexOf(word) >= countOf(word))
            return;
        if (!m_word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        // The claim pins the render: its inputs stay as they are until this one is done.
        const int i = indexOf(word);
        m_blocks[i] = m_nodes[i]->pull(*m_context);
        m_done.fetch_add(1, std::memory_order_acq_rel);
        word = m_word.load(std::memory_order_acquire);
    }
}

void ParallelPull::pullAll(const RenderContext &context, const NodePtr *nodes, Block *blocks, int count)
{
    // Another engine's render thread using the helpers at the same time pulls its own one by one.
    if (count <= 1 || count > 0xffff || m_busy.exchange(true, std::memory_order_acquire)) {
        for (int i = 0; i < count; ++i)
            blocks[i] = nodes[i]->pull(context);
        return;
    }
    const uint32_t generation = m_generation.load(std::memory_order_relaxed) + 1;
    m_realTimeCaller.store(RealTime::isThisThreadRaised(), std::memory_order_relaxed);
    m_context = &context;
    m_nodes = nodes;
    m_blocks = blocks;
    m_done.store(0, std::memory_order_relaxed);
    m_word.store(uint64_t(generation) << 32 | uint64_t(count) << 16, std::memory_order_release);
    m_generation.store(generation, std::memory_order_release);
    m_generation.notify_all();
    work(generation);
    for (int spins = 0; m_done.load(std::memory_order_acquire) < count; ++spins)
        if (spins > 64)
            std::this_thread::yield();
    m_busy.store(false, std::memory_order_release);
}

} // namespace AudioGraph

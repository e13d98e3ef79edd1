/*
 * Control calls edit m_inputs and m_parallel, then publish() copies both into a snapshot that
 * sum() acquires once per pull and uses for the whole block. An edit is therefore heard from a
 * block boundary, not in the middle of one. Both render paths go through sum() and differ only in
 * the gain they pass.
 */
#include "AudioGraph/Mixer.h"

#include "AudioGraph/ParallelPull.h"

#include <algorithm>

namespace AudioGraph {

Mixer::Mixer(float volume)
    : m_volume(volume)
{
    publish();
}

Mixer::~Mixer() = default;

void Mixer::addInput(const NodePtr &node)
{
    if (!node || hasInput(node))
        return;
    m_inputs.push_back(node);
    publish();
}

void Mixer::removeInput(const NodePtr &node)
{
    auto it = std::find(m_inputs.begin(), m_inputs.end(), node);
    if (it == m_inputs.end())
        return;
    m_inputs.erase(it);
    publish();
}

void Mixer::removeAllInputs()
{
    m_inputs.clear();
    publish();
}

bool Mixer::hasInput(const NodePtr &node) const
{
    return std::find(m_inputs.begin(), m_inputs.end(), node) != m_inputs.end();
}

void Mixer::setParallel(bool parallel)
{
    if (parallel == m_parallel)
        return;
    m_parallel = parallel;
    if (parallel)
        ParallelPull::shared(); // its helpers start here, not on the render thread
    publish();
}

void Mixer::publish()
{
    // The block slots are sized here, one per node, so the parallel pull can fill them without
    // allocating on the render thread. The copied pointers also keep a removed input alive until
    // its old snapshot is freed.
    m_published.publish(Inputs{m_inputs, std::vector<Block>(m_inputs.size(), nullptr), m_parallel});
}

void Mixer::sum(const RenderContext &context, float *const *out, float gain)
{
    const int n = context.frames;
    // The inputs are added onto the output, so it must start at zero; with no inputs this leaves
    // silence.
    clearBlock(out, n);
    Inputs *inputs = m_published.acquire();
    if (!inputs)
        return;
    if (inputs->parallel)
        ParallelPull::shared().pullAll(context, inputs->nodes.data(), inputs->blocks.data(), int(inputs->nodes.size()));
    for (size_t k = 0; k < inputs->nodes.size(); ++k) {
        Block in = inputs->parallel ? inputs->blocks[k] : inputs->nodes[k]->pull(context);
        for (int c = 0; c < kChannels; ++c) {
            float *o = out[c];
            const float *i = in[c];
            for (int f = 0; f < n; ++f)
                o[f] += i[f];
        }
    }
    if (gain != 1.0f) {
        for (int c = 0; c < kChannels; ++c)
            for (int f = 0; f < n; ++f)
                out[c][f] *= gain;
    }
}

void Mixer::render(const RenderContext &context, float *const *out)
{
    sum(context, out, m_volume.load());
}

Block Mixer::renderBypassed(const RenderContext &context)
{
    sum(context, outputStorage(), 1.0f);
    return outputStorage();
}

} // namespace AudioGraph

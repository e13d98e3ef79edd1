/*
 * Blends two pulled inputs with linear gains that sum to one, treating a missing input as silence.
 */
#include "AudioGraph/DryWetMixer.h"

namespace AudioGraph {

DryWetMixer::DryWetMixer(NodePtr dry, NodePtr wet, float balance)
    : m_dry(std::move(dry))
    , m_wet(std::move(wet))
    , m_balance(balance)
{
}

void DryWetMixer::render(const RenderContext &context, float *const *out)
{
    Block dry = m_dry ? m_dry->pull(context) : silence();
    Block wet = m_wet ? m_wet->pull(context) : silence();
    // Read once so the whole block uses one balance; 0.25 gives 0.75 of dry plus 0.25 of wet.
    const float b = m_balance.load();
    for (int c = 0; c < kChannels; ++c)
        for (int f = 0; f < context.frames; ++f)
            out[c][f] = dry[c][f] * (1.0f - b) + wet[c][f] * b;
}

Block DryWetMixer::renderBypassed(const RenderContext &context)
{
    return m_dry ? m_dry->pull(context) : silence();
}

} // namespace AudioGraph

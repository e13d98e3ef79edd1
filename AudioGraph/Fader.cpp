/*
 * Scales each channel by its own linear gain, sliding from the gain last reached to the one now
 * set; setGains() only stores atomic targets, which render() picks up once per block.
 */
#include "AudioGraph/Fader.h"

#include <algorithm>
#include <cstring>

namespace AudioGraph {

void applyRampedGain(const float *in, float *out, int frames, float from, float to, int rampFrames)
{
    if (from == to) {
        if (to == 1.0f) {
            if (in != out)
                std::memcpy(out, in, sizeof(float) * static_cast<size_t>(frames));
        } else {
            for (int f = 0; f < frames; ++f)
                out[f] = in[f] * to;
        }
        return;
    }
    const int ramp = std::min(frames, rampFrames);
    // A block shorter than rampFrames finishes the ramp within itself: 128 frames from 0 to 1 move
    // by 1/128 each. The max() avoids dividing by zero when there are no frames to ramp.
    const float step = (to - from) / static_cast<float>(std::max(ramp, 1));
    int f = 0;
    for (; f < ramp; ++f)
        out[f] = in[f] * (from + step * static_cast<float>(f + 1));
    for (; f < frames; ++f)
        out[f] = in[f] * to;
}

Fader::Fader(NodePtr input, float gain)
    : ProcessorNode(std::move(input))
    , m_left(gain)
    , m_right(gain)
    , m_current{gain, gain}
{
}

void Fader::setGains(float left, float right)
{
    m_left.store(left);
    m_right.store(right);
}

// Jumps to the targets, so no ramp from the gain held before the pause is heard.
void Fader::onResume()
{
    m_current[0] = m_left.load();
    m_current[1] = m_right.load();
}

void Fader::render(const RenderContext &context, float *const *out)
{
    Block in = pullInput(context);
    const float targets[kChannels] = {m_left.load(), m_right.load()};
    for (int c = 0; c < kChannels; ++c) {
        applyRampedGain(in[c], out[c], context.frames, m_current[c], targets[c]);
        m_current[c] = targets[c];
    }
}

} // namespace AudioGraph

#pragma once

#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"

namespace AudioGraph {

// Linear gain per channel. Gain changes are ramped over one short stretch to avoid clicks.
class Fader : public ProcessorNode {
public:
    explicit Fader(NodePtr input, float gain = 1.0f);

    void setGain(float gain) { setGains(gain, gain); }
    void setGains(float left, float right);
    float leftGain() const { return m_left.load(); }
    float rightGain() const { return m_right.load(); }

protected:
    void render(const RenderContext &context, float *const *out) override;
    void onResume() override;

private:
    AtomicFloat m_left;
    AtomicFloat m_right;
    float m_current[kChannels];
};

// Applies a gain that moves linearly from `from` to `to` over the first rampFrames frames.
void applyRampedGain(const float *in, float *out, int frames, float from, float to, int rampFrames = 256);

} // namespace AudioGraph

#pragma once

#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"

namespace AudioGraph {

// Crossfades two inputs: balance 0 is the dry input only, 1 the wet input only.
// Bypassed, it passes the dry input.
class DryWetMixer : public Node {
public:
    DryWetMixer(NodePtr dry, NodePtr wet, float balance = 0.5f);

    void setBalance(float balance) { m_balance.store(balance); }
    float balance() const { return m_balance.load(); }

protected:
    void render(const RenderContext &context, float *const *out) override;
    Block renderBypassed(const RenderContext &context) override;

private:
    NodePtr m_dry;
    NodePtr m_wet;
    AtomicFloat m_balance;
};

} // namespace AudioGraph

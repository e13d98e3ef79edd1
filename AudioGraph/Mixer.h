#pragma once

#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"

#include <vector>

namespace AudioGraph {

// Sums its inputs and scales the sum by its volume. Inputs can be added and removed while the
// graph renders: the new input list is built on the control thread and swapped in whole.
// Bypassed, it passes the plain sum (volume ignored).
class Mixer : public Node {
public:
    explicit Mixer(float volume = 1.0f);
    ~Mixer() override;

    // Control thread.
    void addInput(const NodePtr &node);    // a node already present is not added twice
    void removeInput(const NodePtr &node); // a node not present is ignored
    void removeAllInputs();
    bool hasInput(const NodePtr &node) const;
    std::vector<NodePtr> inputs() const { return m_inputs; }

    // Pulls the inputs on helper threads too (ParallelPull): for inputs that share no node and
    // cost much, as chains bridging a key change through real-time shifts do.
    void setParallel(bool parallel);
    bool isParallel() const { return m_parallel; }

    void setVolume(float volume) { m_volume.store(volume); }
    float volume() const { return m_volume.load(); }

protected:
    void render(const RenderContext &context, float *const *out) override;
    Block renderBypassed(const RenderContext &context) override;

private:
    void publish();
    void sum(const RenderContext &context, float *const *out, float gain);

    struct Inputs {
        std::vector<NodePtr> nodes;
        std::vector<Block> blocks; // the pulled blocks, when pulled in parallel
        bool parallel = false;
    };
    std::vector<NodePtr> m_inputs; // control thread's view
    bool m_parallel = false;
    RtPublished<Inputs> m_published;
    AtomicFloat m_volume;
};

} // namespace AudioGraph

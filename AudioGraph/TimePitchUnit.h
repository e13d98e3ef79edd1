#pragma once

#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace RubberBand {
class RubberBandStretcher;
}

namespace AudioGraph {

// Changes speed without changing pitch and pitch without changing speed (Rubber Band, real-time).
// Rate is a speed factor (1/32 ... 32), pitch is in cents (-2400 ... 2400).
//
// The output stays aligned with the input timeline: the unit reads ahead of its output by the
// stretcher's delay, so a shifted chain and a plain one sound in step. At rate 1 and pitch 0 the
// input passes untouched and no stretcher runs; the stretcher and its buffers are made on the
// control thread the first time they are needed. While the input has been silent for longer than
// the stretcher remembers, the stretcher rests and the unit outputs silence, reading ahead so it
// restarts in time for the next sound.
class TimePitchUnit : public ProcessorNode {
public:
    explicit TimePitchUnit(NodePtr input, float rate = 1.0f, float cents = 0.0f, float overlap = 8.0f);
    ~TimePitchUnit() override;

    void setRate(float rate);
    float rate() const { return m_rate.load(); }
    void setPitch(float cents);
    float pitch() const { return m_cents.load(); }
    // Kept for callers that read it back; Rubber Band picks its own window and overlap.
    void setOverlap(float overlap) { m_overlap.store(std::clamp(overlap, 3.0f, 32.0f)); }
    float overlap() const { return m_overlap.load(); }

protected:
    void render(const RenderContext &context, float *const *out) override;

private:
    struct Stretch;
    void prepare();
    void pullInto(const RenderContext &context, int64_t until, double rate);
    void copyFromRing(int64_t from, float *const *out, int offset, int frames) const;

    AtomicFloat m_rate;
    AtomicFloat m_cents;
    AtomicFloat m_overlap;
    std::unique_ptr<Stretch> m_stretchStorage;
    std::atomic<Stretch *> m_stretch{nullptr};

    // Render thread only.
    bool m_stretching = false;
    int64_t m_pulled = 0;      // input frames taken from upstream
    double m_aligned = 0.0;    // input frame aligned with the next output frame
    int64_t m_fed = 0;         // input frames given to the stretcher
    int64_t m_discard = 0;     // stretcher output still to drop after a restart
    int64_t m_lastSound = -1;  // last input frame that was not silent
    bool m_dormant = false;    // input silent for long: the stretcher rests
    double m_appliedRate = 1.0;
    double m_appliedScale = 1.0;
};

} // namespace AudioGraph

#pragma once

#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"
#include "AudioGraph/PlayerNode.h"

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
// input passes untouched and no stretcher runs. Each new rate or pitch gets a stretcher made and
// run in for exactly those values on the calling (control) thread; the render thread swaps it in
// at its next pull and restarts from the input it holds, so it never resizes or allocates. The
// pitch ratio is held to a fraction of small terms (well under a hundredth of a cent off), which
// keeps Rubber Band's resampler quick to restart. While the input has been silent for longer than
// the stretcher remembers (or from the start, until the first sound), the stretcher rests and the
// unit outputs silence, reading ahead so it restarts in time for the next sound. A new pitch after
// the plain input splices in where the two agree in phase (within 70 ms), so the change neither
// clicks nor dips.
class TimePitchUnit : public ProcessorNode {
public:
    // The faster engine swells and dips a held tone by about a third; the finer one holds its level
    // at several times the work. FinerForPitch uses it for pitch-only shifts. ShortFinerForPitch
    // uses its single short window: half the work, a held tone's level still held, but the low
    // partials of a bass note under about 150 Hz beat against each other.
    enum class Engine { Faster, FinerForPitch, ShortFinerForPitch };

    explicit TimePitchUnit(NodePtr input, float rate = 1.0f, float cents = 0.0f, float overlap = 8.0f,
                           Engine engine = Engine::Faster);
    ~TimePitchUnit() override;

    void setRate(float rate);
    float rate() const { return m_rate.load(); }
    void setPitch(float cents);
    // The same, but the new pitch takes over at once, spliced in from nothing: for a unit whose
    // output is not heard at the moment (its chain plays something else).
    void setPitchAtOnce(float cents);
    float pitch() const { return m_cents.load(); }
    // Kept for callers that read it back; Rubber Band picks its own window and overlap.
    void setOverlap(float overlap) { m_overlap.store(std::clamp(overlap, 3.0f, 32.0f)); }
    float overlap() const { return m_overlap.load(); }
    // Keeps the input from now on, so a first rate change starts its stretcher from the sound
    // before it and splices in from the plain input like a new pitch does (not from silence, which
    // swells in and clicks), and a later one from the previous stretch. For a stage that changes
    // rate while it is heard.
    void holdInput();

    // From the input frame that `timeline` plays as `playerFrame`, the input passes untouched: the
    // stretch fades into it over the moment before, in phase, and that frame sounds where the
    // stretch would have played it. For loops rendered at the tempo the stretch played them at,
    // which the timeline plays from that frame. setRate(1) afterwards publishes no new stretcher.
    void passFrom(std::shared_ptr<const PlayerNode> timeline, int64_t playerFrame);
    void cancelPass();
    // The render thread has reached the last passFrom()'s frame and plays the input untouched.
    bool hasPassed() const;
    // A stretcher made the last block rendered.
    bool isStretching() const { return m_stretchingNow.load(std::memory_order_relaxed); }

protected:
    void render(const RenderContext &context, float *const *out) override;

private:
    struct History;
    struct Stretch;
    void retune();
    void pullInto(const RenderContext &context, History &history, int64_t until, double rate);
    void copyFromRing(const History &history, int64_t from, float *const *out, int offset, int frames) const;
    // Gives the stretcher the input it asks for next.
    void feed(const RenderContext &context, History &history, Stretch &stretch);
    // Stretched output for `frames` frames (fewer when the stretcher stops answering).
    int produce(const RenderContext &context, History &history, Stretch &stretch, float *const *out, int frames);
    // Drops up to `frames` of the output still to drop, feeding the stretcher as it asks.
    int64_t dropAhead(const RenderContext &context, History &history, Stretch &stretch, int64_t frames);
    // Runs a restarted stretcher on through its start delay, a little each block; true while some
    // of it is left.
    bool catchUp(const RenderContext &context, History &history, Stretch &stretch, int frames);
    bool soundWithin(const History &history, int64_t from, int frames) const;
    void spliceFromPlain(History &history, int64_t from, float *const *out, int frames);
    void spliceFromTail(History &history, float *const *out, int frames);
    // `plain` plays until it and `out` agree (or `wait` frames have passed), then fades into `out`.
    void splice(const float *const *plain, float *const *out, int frames, int wait);
    void locatePass(const RenderContext &sub, int64_t pulledBefore);
    void beginPass(const RenderContext &context, History &history, Stretch &stretch);
    void renderPass(const RenderContext &context, History &history, float *const *out, int from, int frames);
    void finishPass();
    double ringAt(const History &history, double position, int channel) const;

    struct Pass {
        int generation = 0;
        std::shared_ptr<const PlayerNode> timeline;
        int64_t playerFrame = -1;
    };

    const Engine m_engine;
    AtomicFloat m_rate;
    AtomicFloat m_cents;
    AtomicFloat m_overlap;
    // Control thread: the values the last published stretcher was made for.
    bool m_tuned = false;
    float m_tunedRate = 1.0f;
    float m_tunedCents = 0.0f;
    bool m_spliceNext = true;
    std::atomic<bool> m_dropAtOnce{false}; // the last identity published takes over at once
    std::atomic<bool> m_holdInput{false};
    // Made once, before the first stretcher; kept for the unit's life.
    std::unique_ptr<History> m_historyStorage;
    std::atomic<History *> m_history{nullptr};
    // The stretcher for the current values; null for identity. Retired ones are freed on the
    // control thread.
    RtPublished<std::unique_ptr<Stretch>> m_published;

    // Render thread only.
    Stretch *m_active = nullptr;
    bool m_stretching = false;
    int64_t m_pulled = 0;              // input frames taken from upstream
    double m_aligned = 0.0;            // input frame aligned with the next output frame
    int64_t m_fed = 0;                 // input frames given to the stretcher
    int64_t m_discard = 0;             // stretcher output still to drop after a restart
    int64_t m_lastSound = -1;          // last input frame that was not silent
    bool m_dormant = false;            // input silent for long: the stretcher rests
    bool m_wokeFromSilence = false;    // and has just woken, before a sound
    bool m_catchingUp = false;         // a restarted stretcher runs through its start delay
    bool m_catchUpFromSilence = false; // meanwhile the output is silent (else the plain input)
    int m_splice = -1;                 // frames waited for a new pitch to splice in from the plain input; -1: none
    int64_t m_splicePlain = 0;         // input frame of the plain input that splice plays next
    int m_fade = -1;                   // frames of that splice's fade done; -1: not begun
    bool m_fadeLinear = true;
    bool m_spliceFromTail = false; // the splice is from the old pitch's tail, not the plain input
    int m_tailFrames = 0;
    int m_tailAt = 0;           // tail frames played
    int64_t m_historyFrom = -1; // first input frame the ring holds
    int m_catchUpBlocks = 0;    // blocks left to build a first stretcher's read-ahead over
    int64_t m_catchUpTotal = 0; // output frames it drops over them

    RtPublished<Pass> m_passes;
    int m_passGeneration = 0; // control thread: the last one published
    std::atomic<int> m_passedGeneration{0};
    std::atomic<bool> m_stretchingNow{false};
    // Render thread: the pass waiting for its frame, and the one under way.
    int m_passSeen = 0;
    const Pass *m_passArmed = nullptr;
    int64_t m_passInput = -1;              // its input frame, once located
    const Stretch *m_passedFrom = nullptr; // the stretcher passed from, still the published one
    bool m_passing = false;
    int64_t m_passDone = 0;  // output frames since the fade began
    int64_t m_passLead = 0;  // from there to the pass's frame
    int64_t m_passPlain = 0; // input frame of the fade's first frame, in step
    double m_passLag = 0;    // the input read this far off it, closed by the pass's frame
    bool m_passLinear = true;
};

} // namespace AudioGraph

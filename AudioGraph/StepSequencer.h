#pragma once

#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace AudioGraph {

// A MIDI event of the step sequencer, stamped with where it falls: its beat in the sequence and
// the host time at which that frame reaches the output.
struct MidiEvent {
    uint8_t status = 0; // 0x90 | channel: note on; 0x80 | channel: note off
    uint8_t data1 = 0;  // note number
    uint8_t data2 = 0;  // velocity
    double beat = 0.0;
    int64_t hostTimeNs = 0;
    int64_t sampleTime = 0; // frame of the sequencer's own render timeline
};

// Plays a looped sequence of notes against the frames it is pulled for, so its beats keep the
// time of the graph it sits in (add it as an input of a mixer; it outputs silence). Events leave
// the render thread through a lock-free queue and reach the callback on the completion
// dispatcher's thread, in order. Control calls come from one thread at a time.
class StepSequencer : public Node {
public:
    struct Note {
        uint8_t number = 60;
        uint8_t velocity = 127;
        uint8_t channel = 0;
        double position = 0.0; // beats
        double duration = 1.0; // beats
    };
    using Callback = std::function<void(const MidiEvent &)>;

    explicit StepSequencer(Callback callback);
    ~StepSequencer() override;

    void setNotes(const std::vector<Note> &notes);
    void setTempo(double bpm); // beats per minute, above 0
    double tempo() const { return m_tempo.load(); }
    void setLength(double beats); // above 0
    double length() const { return m_length.load(); }
    void setLooping(bool looping) { m_looping.store(looping); }
    bool isLooping() const { return m_looping.load(); }

    void play();
    void stop();
    void rewind(); // back to beat 0 at the next render
    bool isPlaying() const { return m_playing.load(); }
    double currentPosition() const { return m_position.load(); }

protected:
    void render(const RenderContext &context, float *const *out) override;
    Block renderBypassed(const RenderContext &context) override;

private:
    struct Shared;
    struct Step {
        double beat;
        uint8_t status, data1, data2;
        bool wrapped; // an off carried over from the previous pass
    };
    void publishSteps();
    void advance(const RenderContext &context);
    void postStep(const Step &step, double blockStartBeat, double beatsPerFrame, double beatOffset,
                  const RenderContext &context);

    std::shared_ptr<Shared> m_shared;
    int m_dispatcherId = 0;
    std::vector<Note> m_notes; // control thread
    RtPublished<std::vector<Step>> m_steps;
    std::atomic<double> m_tempo{120.0};
    std::atomic<double> m_length{4.0};
    std::atomic<bool> m_looping{true};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_rewind{false};
    std::atomic<double> m_position{0.0};
    int64_t m_renderFrame = 0; // render thread
    int64_t m_pass = 0;        // render thread: loop passes since the last rewind
};

} // namespace AudioGraph

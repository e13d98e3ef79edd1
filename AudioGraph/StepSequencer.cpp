/*
 * Plays a list of notes as timed MIDI events while its audio output stays silent. A change of
 * notes or length rebuilds a sorted list of steps and publishes it whole for the render thread.
 * While playing, a render moves the beat position on by one block, posts the steps that fall
 * inside it with their exact times, and wakes the dispatcher, whose drain passes them to the
 * callback.
 */
#include "AudioGraph/StepSequencer.h"

#include "AudioGraph/CompletionDispatcher.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace AudioGraph {

struct StepSequencer::Shared {
    SpscQueue<MidiEvent> events{4096};
    Callback callback;

    void drain()
    {
        while (auto event = events.pop())
            if (callback)
                callback(*event);
    }
};

StepSequencer::StepSequencer(Callback callback)
    : m_shared(std::make_shared<Shared>())
{
    // Set before the registration below, after which a drain may run on the dispatcher's thread.
    m_shared->callback = std::move(callback);
    std::weak_ptr<Shared> weak = m_shared;
    m_dispatcherId = CompletionDispatcher::shared().add([weak] {
        if (auto shared = weak.lock())
            shared->drain();
    });
    publishSteps();
}

StepSequencer::~StepSequencer()
{
    CompletionDispatcher::shared().remove(m_dispatcherId);
}

void StepSequencer::setNotes(const std::vector<Note> &notes)
{
    m_notes = notes;
    publishSteps();
}

void StepSequencer::setTempo(double bpm)
{
    if (bpm > 0)
        m_tempo.store(bpm);
}

void StepSequencer::setLength(double beats)
{
    if (beats > 0) {
        m_length.store(beats);
        publishSteps();
    }
}

void StepSequencer::play()
{
    m_playing.store(true);
}

void StepSequencer::stop()
{
    m_playing.store(false);
}

void StepSequencer::rewind()
{
    m_position.store(0.0);
    // The flag is needed besides the store: a render under way may still overwrite the position
    // with its own end, and the pass count is reset only on the render thread.
    m_rewind.store(true);
}

void StepSequencer::publishSteps()
{
    const double length = m_length.load();
    std::vector<Step> steps;
    for (const Note &note : m_notes) {
        const auto channel = static_cast<uint8_t>(note.channel & 0x0f);
        double off = note.position + note.duration;
        // An off past the loop's end falls in the next pass.
        const bool wrapped = off >= length;
        // In a loop of 4 beats, a note at 3.5 lasting 1 beat ends at 4.5, which becomes beat 0.5
        // of the next pass.
        if (wrapped)
            off = std::fmod(off, length);
        steps.push_back({off, static_cast<uint8_t>(0x80 | channel), note.number, 0, wrapped});
        steps.push_back({note.position, static_cast<uint8_t>(0x90 | channel), note.number, note.velocity, false});
    }
    // By beat; at one beat, offs before ons.
    std::stable_sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) {
        if (a.beat != b.beat)
            return a.beat < b.beat;
        // Note-off (0x80) sorts before note-on (0x90), so a note repeated without a gap is not
        // silenced by the end of the one before it.
        return (a.status & 0xf0) < (b.status & 0xf0);
    });
    m_steps.publish(std::move(steps));
}

void StepSequencer::postStep(const Step &step, double blockStartBeat, double beatsPerFrame, double beatOffset,
                             const RenderContext &context)
{
    const double frame = (step.beat + beatOffset - blockStartBeat) / beatsPerFrame;
    MidiEvent event;
    event.status = step.status;
    event.data1 = step.data1;
    event.data2 = step.data2;
    event.beat = step.beat;
    event.sampleTime = m_renderFrame + std::llround(frame);
    event.hostTimeNs = context.hostTimeNs + std::llround(frame * context.nsPerFrame);
    m_shared->events.push(event);
}

void StepSequencer::advance(const RenderContext &context)
{
    const std::vector<Step> *steps = m_steps.acquire();
    if (m_rewind.exchange(false)) {
        m_position.store(0.0);
        m_pass = 0;
    }
    if (!m_playing.load())
        return;
    const double length = m_length.load();
    const double beatsPerFrame = m_tempo.load() / 60.0 / kSampleRate;
    double start = m_position.load();
    double end = start + beatsPerFrame * context.frames;
    bool any = false;
    auto fire = [&](double from, double to, double offset) {
        if (!steps)
            return;
        const int64_t pass = m_pass + (offset > 0 ? 1 : 0);
        // The range is half-open, so a step on a block boundary fires once. Wrapped offs are
        // skipped in the first pass, where their notes have not yet sounded.
        for (const Step &step : *steps)
            if (step.beat >= from && step.beat < to && step.beat < length && !(step.wrapped && pass == 0)) {
                postStep(step, start, beatsPerFrame, offset, context);
                any = true;
            }
    };
    if (end < length) {
        fire(start, end, 0.0);
        m_position.store(end);
    } else if (m_looping.load()) {
        fire(start, length, 0.0);
        // With length 4, a block from 3.9 to 4.1 fires 3.9 to 4, then 0 to 0.1. The offset of 4
        // places beat 0.05 at 0.15 beats into the block.
        fire(0.0, end - length, length);
        ++m_pass;
        m_position.store(std::fmod(end - length, length));
    } else {
        fire(start, length, 0.0);
        m_position.store(length);
        // The position stays at the end, so with the same length and no looping, another play
        // stops at once unless rewind() comes first.
        m_playing.store(false);
    }
    if (any)
        CompletionDispatcher::shared().wake();
}

void StepSequencer::render(const RenderContext &context, float *const *out)
{
    advance(context);
    m_renderFrame += context.frames;
    clearBlock(out, context.frames);
}

Block StepSequencer::renderBypassed(const RenderContext &context)
{
    // Only the sample clock runs on; the beat position and a pending rewind wait until the node
    // renders normally again.
    m_renderFrame += context.frames;
    return silence();
}

} // namespace AudioGraph

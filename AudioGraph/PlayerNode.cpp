/*
 * Turns queued buffers into sample-accurate output blocks. Control calls post commands; a render
 * first applies them to a ring of items that belongs to the render thread, then copies samples
 * from the item at the head, blends the start of a joined loop, applies the volume and publishes a
 * timestamp. An item played or dropped goes through the shared finished queue to the dispatcher,
 * which runs its completion and frees it, so rendering deletes no item. The in-flight count covers
 * an item for that whole trip and keeps the ring and the finished queue from overflowing.
 */
#include "AudioGraph/PlayerNode.h"

#include "AudioGraph/CompletionDispatcher.h"
#include "AudioGraph/Fader.h"
#include "AudioGraph/LagMatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace AudioGraph {

// Passed as a raw pointer from queue to queue, with one owner at a time: whoever pops it must pass
// it on or delete it.
struct PlayerNode::Item {
    PCMBufferPtr buffer;
    PCMBufferPtr fadeFrom;
    int joinLag = 0;
    bool hasTime = false;
    AudioTime time;
    Completion completion;
    int64_t position = 0;
    bool begun = false;
    CompletionReason reason = CompletionReason::Played;
};

// Kept apart from the node so that a drain under way on the dispatcher can hold it alive while the
// node is destroyed.
struct PlayerNode::Shared {
    SpscQueue<Item *> finished{kMaxQueued + 8};
    std::atomic<int> inFlight{0};

    // Items left here are freed without their completions being called.
    ~Shared()
    {
        while (auto item = finished.pop())
            delete *item;
    }

    void drain()
    {
        while (auto item = finished.pop()) {
            Item *done = *item;
            if (done->completion)
                done->completion(done->reason);
            delete done;
            // The slot is given back last, so a completion that calls schedule() still finds its
            // own item counted against the limit.
            inFlight.fetch_sub(1);
        }
    }
};

PlayerNode::PlayerNode()
    : m_shared(std::make_shared<Shared>())
    , m_queue(new Item *[kMaxQueued])
{
    // A weak pointer, so the registered callback does not itself keep the shared state alive; once
    // that is gone, the callback does nothing.
    std::weak_ptr<Shared> weak = m_shared;
    m_dispatcherId = CompletionDispatcher::shared().add([weak] {
        if (auto shared = weak.lock())
            shared->drain();
    });
}

PlayerNode::~PlayerNode()
{
    // Rendering must have ended before this: the code below pops the commands and walks the ring,
    // which is otherwise the render thread's work. Items found there are deleted without a
    // completion.
    CompletionDispatcher::shared().remove(m_dispatcherId);
    while (auto command = m_commands.pop())
        delete command->item;
    for (int i = 0; i < m_queueCount; ++i)
        delete m_queue[static_cast<size_t>((m_queueHead + i) % kMaxQueued)];
}

bool PlayerNode::schedule(PCMBufferPtr buffer, std::optional<AudioTime> at, Completion completion,
                          PCMBufferPtr fadeFrom)
{
    if (!buffer || buffer->frameLength() <= 0)
        return false;
    // Checking first and adding later is enough with one control caller at a time, since the
    // dispatcher only lowers the count.
    if (m_shared->inFlight.load() >= kMaxQueued)
        return false;
    auto *item = new Item;
    item->buffer = std::move(buffer);
    // The join needs more than 8192 frames in the new buffer; a shorter one is still queued but
    // starts without a fade. The lag search runs here, on the caller's thread, to keep its cost
    // out of the render.
    if (fadeFrom && fadeFrom->frameLength() > 0 && item->buffer->frameLength() > 2 * kJoinFrames) {
        item->joinLag = joinLag(*fadeFrom, *item->buffer);
        item->fadeFrom = std::move(fadeFrom);
    }
    item->hasTime = at.has_value();
    if (at)
        item->time = *at;
    item->completion = std::move(completion);
    // Counted before the push: once pushed, the item may be played, completed and subtracted
    // before this thread goes on.
    m_shared->inFlight.fetch_add(1);
    if (!m_commands.push(Command{Op::Schedule, item, false, {}})) {
        m_shared->inFlight.fetch_sub(1);
        delete item;
        return false;
    }
    return true;
}

void PlayerNode::play(std::optional<AudioTime> at)
{
    Command command{Op::Play, nullptr, at.has_value(), at.value_or(AudioTime{})};
    // The command queue holds twice the item limit, so a control command always finds room.
    m_commands.push(command);
    m_playing = true;
}

void PlayerNode::setVolumeAt(float volume, AudioTime at)
{
    m_commands.push(Command{Op::Volume, nullptr, true, at, volume});
}

void PlayerNode::stop()
{
    m_commands.push(Command{Op::Stop, nullptr, false, {}});
    m_playing = false;
}

void PlayerNode::dropPending()
{
    m_commands.push(Command{Op::DropPending, nullptr, false, {}});
}

PlayerNode::Timestamp PlayerNode::lastRenderTime() const
{
    return m_stamp.load();
}

void PlayerNode::finish(Item *item, CompletionReason reason)
{
    item->reason = reason;
    m_shared->finished.push(item); // cannot be full: at most kMaxQueued items exist
}

void PlayerNode::drainCommands()
{
    bool finishedAny = false;
    while (auto command = m_commands.pop()) {
        switch (command->op) {
        case Op::Schedule:
            // Commands are applied in the order given, so a buffer scheduled after a stop in the
            // same batch survives it.
            if (m_queueCount < kMaxQueued) {
                m_queue[static_cast<size_t>((m_queueHead + m_queueCount) % kMaxQueued)] = command->item;
                ++m_queueCount;
            } else {
                finish(command->item, CompletionReason::Stopped);
                finishedAny = true;
            }
            break;
        case Op::Play:
            // A play while waiting or playing changes nothing, not even the start time; a new
            // start needs a stop first.
            if (m_state == State::Stopped) {
                m_state = State::Waiting;
                m_hasStartTime = command->hasTime;
                m_startTime = command->time;
            }
            break;
        case Op::Stop:
            while (m_queueCount > 0) {
                finish(m_queue[static_cast<size_t>(m_queueHead)], CompletionReason::Stopped);
                m_queueHead = (m_queueHead + 1) % kMaxQueued;
                --m_queueCount;
                finishedAny = true;
            }
            m_state = State::Stopped;
            // The next play counts player frames from 0 again. The volume itself is kept; only the
            // timed changes are dropped.
            m_playerFrame = -1;
            m_timedVolumeCount = 0;
            break;
        case Op::DropPending: {
            // Only the head can have begun; what follows it has not.
            const int kept = m_queueCount > 0 && m_queue[static_cast<size_t>(m_queueHead)]->begun ? 1 : 0;
            while (m_queueCount > kept) {
                // Taken from the tail, so the head index and a buffer already playing stay
                // untouched.
                const auto last = static_cast<size_t>((m_queueHead + m_queueCount - 1) % kMaxQueued);
                finish(m_queue[last], CompletionReason::Stopped);
                --m_queueCount;
                finishedAny = true;
            }
            break;
        }
        case Op::Volume:
            // When the list is full the newest change replaces the last entry: a 17th overwrites
            // the 16th.
            if (m_timedVolumeCount < kMaxTimedVolumes)
                m_timedVolumes[m_timedVolumeCount++] = TimedVolume{command->time, command->volume};
            else
                m_timedVolumes[kMaxTimedVolumes - 1] = TimedVolume{command->time, command->volume};
            break;
        }
    }
    if (finishedAny)
        CompletionDispatcher::shared().wake();
}

// Gives the frame offset of a time from the start of this block, negative when it is past. A host
// time 2000000 ns ahead at 20000 ns per frame gives 100. A sample time counts from the player
// frame passed in, or from the node's render timeline when that is negative.
int64_t PlayerNode::offsetOf(const AudioTime &time, const RenderContext &context, int64_t playerFrameAtBlockStart) const
{
    if (time.kind == AudioTime::Kind::Host)
        return std::llround(static_cast<double>(time.value - context.hostTimeNs) / context.nsPerFrame);
    if (playerFrameAtBlockStart >= 0)
        return time.value - playerFrameAtBlockStart;
    return time.value - m_renderFrame;
}

int PlayerNode::joinLag(const PCMBuffer &from, const PCMBuffer &to)
{
    // The lag at which `to`, read round, agrees best with the start of `from`.
    constexpr int kMatch = 512;
    const int64_t length = to.frameLength();
    const float *x = from.channel(0);
    const float *y = to.channel(0);
    const int n = int(std::min<int64_t>(kMatch, from.frameLength()));
    // Only the first channel is compared. The double modulo keeps negative positions inside the
    // loop: -3 in a length of 100 reads frame 97.
    return bestLag(
               n, kJoinSearch, [&](int i) { return x[i]; }, [&](int at) { return y[(at % length + length) % length]; })
        .lag;
}

// Must run before the item's position moves on, as it works out from it which frames were just
// copied. It overwrites the copy, and stops at kJoinFrames even in mid-block.
void PlayerNode::joinIn(const Item &item, float *const *out, int f, int n) const
{
    // Frames [position, position + n) of the item, just copied to out[f...]: read at the lag
    // instead (closing it linearly), and faded in over the old loop's continuation.
    const PCMBuffer &buffer = *item.buffer;
    const PCMBuffer &from = *item.fadeFrom;
    const int64_t length = buffer.frameLength(), fromLength = from.frameLength();
    for (int i = 0; i < n && item.position + i < kJoinFrames; ++i) {
        const int64_t p = item.position + i;
        // With a lag of 40, frame 0 reads at 40, frame 2048 at 2068, and by frame 4096 the lag is
        // gone, so the plain copy takes over without a jump.
        const double position = double(p) + item.joinLag * (1.0 - double(p) / kJoinFrames);
        const double floorPosition = std::floor(position);
        const double t = position - floorPosition;
        // The position is mostly fractional, so two neighbouring frames are mixed. Both wrap: a
        // lag of -10 in a loop of 10000 starts at frame 9990.
        const int64_t i0 = (int64_t(floorPosition) % length + length) % length, i1 = (i0 + 1) % length;
        for (int c = 0; c < kChannels; ++c) {
            const float *ch = buffer.channel(std::min(c, buffer.channelCount() - 1));
            const float value = float((1.0 - t) * ch[i0] + t * ch[i1]);
            if (p < kJoinFadeFrames) {
                // Half a frame is added to centre the ramp: the weight runs from about 0.002 to
                // 0.998 over the 256 frames, and the old loop gets the rest.
                const float w = (float(p) + 0.5f) / kJoinFadeFrames;
                const float old = from.channel(std::min(c, from.channelCount() - 1))[p % fromLength];
                out[c][f + i] = w * value + (1.0f - w) * old;
            } else {
                out[c][f + i] = value;
            }
        }
    }
}

void PlayerNode::renderPlayback(const RenderContext &context, float *const *out, bool applyVolume)
{
    const int frames = context.frames;
    // Playback writes only where a buffer sounds, so gaps, waiting and an empty queue rely on this
    // silence.
    clearBlock(out, frames);
    drainCommands();

    int startAt = 0;
    if (m_state == State::Waiting) {
        const int64_t offset = m_hasStartTime ? offsetOf(m_startTime, context, -1) : 0;
        if (offset >= frames) {
            startAt = frames;
        } else {
            // A start time already past begins at the first frame of this block; nothing is
            // skipped to catch up.
            startAt = static_cast<int>(std::max<int64_t>(offset, 0));
            m_state = State::Playing;
            m_playerFrame = 0;
        }
    }

    bool finishedAny = false;
    if (m_state == State::Playing) {
        const int64_t playerFrameAtStart = m_playerFrame - startAt; // player frame of block frame 0
        int f = startAt;
        // One block can span several buffers: with 512 frames to fill and 200 left in the head,
        // the next untimed one gives the other 312. An empty queue does not end the playing state.
        while (f < frames && m_queueCount > 0) {
            Item *item = m_queue[static_cast<size_t>(m_queueHead)];
            if (!item->begun) {
                if (item->hasTime) {
                    const int64_t offset = offsetOf(item->time, context, playerFrameAtStart);
                    // A head not yet due also holds back what is queued behind it, whatever time
                    // that has.
                    if (offset >= frames)
                        break;
                    // A late buffer starts at the current frame from its own beginning, so it is
                    // delayed rather than cut.
                    if (offset > f)
                        f = static_cast<int>(offset);
                }
                item->begun = true;
            }
            const PCMBuffer &buffer = *item->buffer;
            const int64_t left = buffer.frameLength() - item->position;
            const int n = static_cast<int>(std::min<int64_t>(frames - f, left));
            const float *l = buffer.channel(0) + item->position;
            const float *r = buffer.channel(buffer.channelCount() > 1 ? 1 : 0) + item->position;
            std::memcpy(out[0] + f, l, sizeof(float) * static_cast<size_t>(n));
            std::memcpy(out[1] + f, r, sizeof(float) * static_cast<size_t>(n));
            if (item->fadeFrom && item->position < kJoinFrames)
                joinIn(*item, out, f, n);
            item->position += n;
            f += n;
            if (item->position >= buffer.frameLength()) {
                // From here the dispatcher may delete the item at any moment, so neither it nor
                // the buffer reference may be used again.
                finish(item, CompletionReason::Played);
                finishedAny = true;
                m_queueHead = (m_queueHead + 1) % kMaxQueued;
                --m_queueCount;
            }
        }
        // Silent gaps count too: the player's timeline runs on whether or not a buffer sounds.
        m_playerFrame += frames - startAt;
    }
    if (finishedAny)
        CompletionDispatcher::shared().wake();

    // The last argument is the player frame at block frame 0. If playing began at frame 100 of
    // 512, it is 412 - 512 = -100, which puts sample time 0 at offset 100.
    applyVolumes(context, out, applyVolume, m_state == State::Playing, m_playerFrame - frames);

    // Stored before the render frame advances, so the fields describe the first frame of this
    // block.
    m_stamp.store({context.hostTimeNs, m_renderFrame, m_state == State::Playing ? m_playerFrame - frames : -1});
    m_renderFrame += frames;
}

void PlayerNode::applyVolumes(const RenderContext &context, float *const *out, bool applyVolume, bool playing,
                              int64_t playerFrameAtStart)
{
    const int frames = context.frames;
    int f = 0;
    // Timed volumes due in this render, in the order given: the gain jumps at each one's frame.
    while (m_timedVolumeCount > 0) {
        const TimedVolume next = m_timedVolumes[0];
        if (next.time.kind == AudioTime::Kind::Sample && !playing)
            break; // the player's timeline has not begun
        const int64_t offset = next.time.kind == AudioTime::Kind::Sample ? next.time.value - playerFrameAtStart
                                                                         : offsetOf(next.time, context, -1);
        // The list is not sorted by time: a first entry still ahead keeps later ones waiting, even
        // if they are due.
        if (offset >= frames)
            break;
        const int at = static_cast<int>(std::clamp<int64_t>(offset, f, frames));
        // The stretch before the change gets its own ramp. For a change to 0.5 at frame 200 of
        // 512, frames 0 to 199 ramp to the old volume and the other 312 hold 0.5.
        if (at > f) {
            const float target = applyVolume ? m_volume.load() : 1.0f;
            for (int c = 0; c < kChannels; ++c)
                applyRampedGain(out[c] + f, out[c] + f, at - f, m_appliedVolume, target);
            m_appliedVolume = target;
        }
        f = at;
        m_volume.store(next.volume);
        // Setting the applied volume as well makes the next ramp start at its target, which is
        // what turns the change into a jump. Bypassed, the gain stays 1 but the new volume is
        // still remembered.
        m_appliedVolume = applyVolume ? next.volume : 1.0f;
        for (int i = 1; i < m_timedVolumeCount; ++i)
            m_timedVolumes[i - 1] = m_timedVolumes[i];
        --m_timedVolumeCount;
    }
    const float target = applyVolume ? m_volume.load() : 1.0f;
    for (int c = 0; c < kChannels; ++c)
        applyRampedGain(out[c] + f, out[c] + f, frames - f, m_appliedVolume, target);
    m_appliedVolume = target;
}

void PlayerNode::render(const RenderContext &context, float *const *out)
{
    renderPlayback(context, out, true);
}

Block PlayerNode::renderBypassed(const RenderContext &context)
{
    renderPlayback(context, outputStorage(), false);
    return outputStorage();
}

} // namespace AudioGraph

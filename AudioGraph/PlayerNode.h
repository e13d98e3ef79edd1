#pragma once

#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"
#include "AudioGraph/PCMBuffer.h"

#include <functional>
#include <memory>
#include <optional>

namespace AudioGraph {

// A point on the output timeline: a host time (the monotonic clock, ns), or a sample time of the
// node's own render timeline.
struct AudioTime {
    enum class Kind { Host, Sample };
    Kind kind = Kind::Host;
    int64_t value = 0;

    static AudioTime hostTime(int64_t ns) { return {Kind::Host, ns}; }
    static AudioTime sampleTime(int64_t frame) { return {Kind::Sample, frame}; }
};

enum class CompletionReason { Played, Stopped };

// Plays a queue of PCM buffers, each one after the other or at its own time, sample-accurately.
// Scheduling, play and stop are control calls (one caller at a time) that reach the render thread through a
// lock-free command queue, in order. Completions leave the render thread through a lock-free
// queue and run on the completion dispatcher's thread. A mono buffer plays on both channels.
// Bypassed, the player still plays but ignores its volume.
class PlayerNode : public Node {
public:
    using Completion = std::function<void(CompletionReason)>;
    static constexpr int kMaxQueued = 1024;

    PlayerNode();
    ~PlayerNode() override;

    static constexpr int kJoinFadeFrames = 256;
    static constexpr int kJoinFrames = 4096;
    static constexpr int kJoinSearch = 110;

    // Queues a buffer; at none plays it right after the previous one. False when the queue is full
    // or the buffer is empty (the completion is then not called). With `fadeFrom`, the buffer fades
    // in over kJoinFadeFrames from `fadeFrom` read from its start: for a loop (played round) taking
    // over from another of the same music, whose own start continues where that one ends. The two
    // may differ in phase: the new one is read at the lag (within kJoinSearch) where it agrees
    // with the old one best, closed by kJoinFrames.
    bool schedule(PCMBufferPtr buffer, std::optional<AudioTime> at = std::nullopt, Completion completion = {},
                  PCMBufferPtr fadeFrom = nullptr);
    // Starts the timeline at a time, or at the next render when none is given.
    void play(std::optional<AudioTime> at = std::nullopt);
    // Stops and drops every queued buffer; their completions report Stopped.
    void stop();
    // Drops the queued buffers not begun yet (the one playing plays on, then what is queued after
    // this call); their completions report Stopped.
    void dropPending();
    bool isPlaying() const { return m_playing; }

    // Ramps to the volume over the next render.
    void setVolume(float volume) { m_volume.store(volume); }
    // Jumps to the volume at exactly that frame (a sample time counts on the player's own timeline
    // while it plays); one already past applies at the next render. Dropped by stop().
    void setVolumeAt(float volume, AudioTime at);
    float volume() const { return m_volume.load(); }

    struct Timestamp {
        int64_t hostTimeNs = 0;   // host time of the first frame of the last render
        int64_t renderFrame = 0;  // the node's render timeline at that frame
        int64_t playerFrame = -1; // frames played since the player started; -1 while not playing
    };
    Timestamp lastRenderTime() const;

protected:
    void render(const RenderContext &context, float *const *out) override;
    Block renderBypassed(const RenderContext &context) override;

private:
    struct Item;
    struct Shared;
    enum class Op { Schedule, Play, Stop, Volume, DropPending };
    struct Command {
        Op op = Op::Schedule;
        Item *item = nullptr;
        bool hasTime = false;
        AudioTime time;
        float volume = 0.0f;
    };
    struct TimedVolume {
        AudioTime time;
        float volume = 0.0f;
    };
    static constexpr int kMaxTimedVolumes = 16;
    enum class State { Stopped, Waiting, Playing };

    void drainCommands();
    static int joinLag(const PCMBuffer &from, const PCMBuffer &to);
    void joinIn(const Item &item, float *const *out, int f, int n) const;
    void finish(Item *item, CompletionReason reason);
    int64_t offsetOf(const AudioTime &time, const RenderContext &context, int64_t playerFrameAtBlockStart) const;
    void renderPlayback(const RenderContext &context, float *const *out, bool applyVolume);
    void applyVolumes(const RenderContext &context, float *const *out, bool applyVolume, bool playing,
                      int64_t playerFrameAtStart);

    std::shared_ptr<Shared> m_shared;
    SpscQueue<Command> m_commands{2 * kMaxQueued};
    int m_dispatcherId = 0;
    bool m_playing = false; // control thread's view
    AtomicFloat m_volume{1.0f};

    // Render thread only.
    std::unique_ptr<Item *[]> m_queue;
    int m_queueHead = 0;
    int m_queueCount = 0;
    State m_state = State::Stopped;
    bool m_hasStartTime = false;
    AudioTime m_startTime;
    int64_t m_renderFrame = 0;
    int64_t m_playerFrame = -1;
    float m_appliedVolume = 1.0f;
    TimedVolume m_timedVolumes[kMaxTimedVolumes]; // in the order given
    int m_timedVolumeCount = 0;

    SeqLocked<Timestamp> m_stamp; // for lastRenderTime()
};

} // namespace AudioGraph

#pragma once

#include "AudioGraph/Device.h"
#include "AudioGraph/HostClock.h"
#include "AudioGraph/LockFree.h"
#include "AudioGraph/Node.h"
#include "AudioGraph/PCMBuffer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace AudioGraph {

enum class DeviceKind {
    Automatic, // the default output device; without one the engine runs silent until the next play
    PortAudio, // the default output device; start fails when there is none
    Null,      // no sound: a thread pulls the graph at real-time pace (tests and benches)
};

// What a watch of the device found (Engine::checkDevice()).
enum class DeviceHealth {
    Idle,       // nothing should pull: suspended, stopped, offline
    Pulling,    // the device pulls the graph
    Recovering, // the output went away; the engine is opening the default output again
    Lost,       // no output could be opened again: the device is suspended until the next resume
};

// An output latency that holds under an ordinary desktop's load (see the benches).
inline constexpr double kDefaultOutputLatency = 0.040;

enum class RenderStatus { Success, InsufficientDataFromInputNode, CannotDoInCurrentContext, Error };

// Runs one graph: pulls its output node in blocks of at most 4096 stereo frames, either from an
// audio device (real time) or from the caller in manual rendering mode (offline, as fast as the
// caller pulls). The output node can be changed while running. Control calls come from one
// thread at a time; the render thread touches only atomics and lock-free structures.
class Engine {
public:
    struct Options {
        DeviceKind device = DeviceKind::Automatic;
        std::shared_ptr<HostClock> clock; // the monotonic clock when none
        int nullDeviceBlockFrames = 512;
        double outputLatencySeconds = kDefaultOutputLatency; // asked of a real output
    };

    Engine();
    explicit Engine(Options options);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    void setOutput(NodePtr node);
    NodePtr output() const { return m_output; }

    // Real time: opens and starts the device. Manual rendering mode: arms rendering. Throws AudioError.
    void start();
    void stop();
    bool isRunning() const { return m_running.load(); }
    // Real time: the device stops pulling (an idle player then costs no CPU) while the engine stays
    // started with its sample time, and a real output keeps its stream for a quick restart;
    // resumeDevice() starts the device again (opening the default output if it has none), and the
    // last render time is unknown until it has rendered. A start() while suspended leaves the device
    // idle, and so does a start() that finds no output (DeviceKind::Automatic). No effect in manual
    // rendering mode, where the caller pulls. resumeDevice() throws AudioError (NoAudioOutputError
    // when no output opens).
    void suspendDevice();
    void resumeDevice();
    bool isDeviceSuspended() const { return m_suspended; }
    // The device pulls the graph now (not suspended, not recovering from a lost output).
    bool isDevicePulling() const;
    // Watches the device while it should pull (call it a few times a second from the control
    // thread): logs new underruns, notices a stream that stopped, failed or stalled, and opens the
    // default output again, retrying for kReopenGraceMs before it gives up (DeviceHealth::Lost).
    static constexpr int kReopenGraceMs = 4000;
    DeviceHealth checkDevice();
    // The host time (of clock()) at which the output was last found gone; 0 if never.
    int64_t outputLostAtNs() const { return m_lostAtNs; }
    // The device's own counts (zero for the null device and offline).
    DeviceStatus deviceStatus() const;
    // Frames rendered since the output last held a sample above -120 dBFS; huge before any sound.
    int64_t silentFrames() const { return m_silentFrames.load(std::memory_order_relaxed); }

    // Offline manual rendering. Only while stopped.
    void enableManualRenderingMode(int maximumFrameCount = kMaxFrames);
    void disableManualRenderingMode();
    bool isInManualRenderingMode() const { return m_manual; }
    int manualRenderingMaximumFrameCount() const { return m_maxManualFrames; }
    int64_t manualRenderingSampleTime() const { return sampleTime(); }
    // Frames rendered since start (or the last reset), in either mode.
    int64_t sampleTime() const { return m_sampleTime.load(); }
    // The most frames one render cycle has rendered so far (0 before the first): how far the
    // output moves on between two looks of the control thread at the render thread's position.
    int largestCycleFrames() const { return m_largestCycle.load(std::memory_order_relaxed); }
    // Renders `frames` frames into the start of `buffer` (stereo; mono takes the left channel)
    // and sets its frame length. Error when not running in manual mode or when the request
    // exceeds the maximum frame count or the buffer.
    RenderStatus renderOffline(int frames, PCMBuffer &buffer);
    // Stops and returns the timeline to sample time 0.
    void reset();

    // Which device runs the graph (after start()), its name and its real sample rate.
    DeviceKind activeDevice() const { return m_activeDevice; }
    std::string deviceName() const;
    double deviceSampleRate() const;

    // The host time at which the first frame of the last render cycle reaches the output.
    struct Timestamp {
        int64_t hostTimeNs = 0;
        int64_t sampleTime = 0;
    };
    std::optional<Timestamp> lastRenderTime() const;
    // How much of the host time span [from, to) the output played nothing, though the engine ran:
    // the device stalled, was lost and came back, or started late (its first cycle reached the
    // output well after it was started). Less than nothing where the output took frames faster
    // than it played them, as a server does catching up after a freeze: the span then played more
    // than its length. Shifts under kStallThresholdNs wait until, added up, they reach it.
    static constexpr int64_t kStallThresholdNs = 20'000'000;
    int64_t silentNsWithin(int64_t from, int64_t to) const;
    // The host time of a sample of the output timeline, from the last render cycle.
    std::optional<int64_t> hostTimeForSampleTime(int64_t sampleTime) const;
    const std::shared_ptr<HostClock> &clock() const { return m_clock; }

    // Called on the render thread with every rendered block; set only while stopped.
    using OutputTap = std::function<void(Block block, int frames, int64_t sampleTime)>;
    void setOutputTap(OutputTap tap);

    // Devices call this from their render thread; frames at most kMaxFrames.
    void renderCycle(float *const *out, int frames, int64_t hostTimeNs);

private:
    void startDevice();
    void reportDeviceStatus();

    Options m_options;
    std::shared_ptr<HostClock> m_clock;
    NodePtr m_output;
    RtPublished<NodePtr> m_publishedOutput;
    std::unique_ptr<Device> m_device;
    DeviceKind m_activeDevice = DeviceKind::Null;
    std::atomic<bool> m_running{false};
    bool m_suspended = false;
    bool m_recovering = false;
    int64_t m_lostAtNs = 0;
    int64_t m_nextAttemptNs = 0;
    uint64_t m_reportedUnderruns = 0;
    int m_reportedPriority = -1;    // -1: not yet reported
    bool m_priorityChecked = false; // since the device last started
    bool m_manual = false;
    int m_maxManualFrames = kMaxFrames;
    std::atomic<int64_t> m_sampleTime{0};
    std::atomic<int> m_largestCycle{0};
    std::atomic<int64_t> m_silentFrames{int64_t(1) << 40};
    OutputTap m_tap;

    SeqLocked<Timestamp> m_stamp;
    std::atomic<bool> m_hasStamp{false};
    // Written by the render thread: where the last cycle's output ends, and the last shifts of the
    // output against the frames (a stall: from < to, amount to - from; a rush: from == to, amount < 0),
    // each with the sum of all shifts up to it.
    struct Shift {
        std::atomic<int64_t> from{0};
        std::atomic<int64_t> to{0};
        std::atomic<int64_t> amount{0};
        std::atomic<int64_t> total{0};
    };
    static constexpr int kShiftRecords = 1024;
    int64_t silentNsUntil(int64_t t) const; // the shifts' sum up to host time t
    std::atomic<int64_t> m_playedUntilNs{0};
    int64_t m_pendingShiftNs = 0; // render thread
    Shift m_shifts[kShiftRecords];
    std::atomic<int64_t> m_shiftCount{0};
};

} // namespace AudioGraph

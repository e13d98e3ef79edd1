#pragma once

#include "AudioGraph/HostClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace AudioGraph {

class Engine;

// What a device has seen of its stream since it was opened.
struct DeviceStatus {
    uint64_t callbacks = 0;
    uint64_t underruns = 0;        // cycles the device reported as underflowed
    bool realTimePriority = false; // the callback thread runs with a real-time policy
    int callbackThread = 0;        // the callback thread's id (0 before the first callback)
    double latencySeconds = 0.0;   // the output latency the stream opened with
};

// The device layer: what drives an engine in real time. start() opens the stream when it is not
// open and starts pulling; stop() stops pulling and keeps the stream open, so the next start is
// cheap; close() gives the stream back. Control calls come from one thread at a time per device.
class Device {
public:
    virtual ~Device() = default;
    virtual void start(Engine &engine) = 0; // throws AudioError (NoAudioOutputError when there is none)
    virtual void stop() = 0;
    virtual void close() { stop(); }
    // While started: false once the stream finished, failed, or its callback stopped coming.
    virtual bool isAlive() { return true; }
    virtual DeviceStatus status() const { return {}; }
    virtual std::string name() const = 0;
    virtual double sampleRate() const = 0;

    // The system's default PortAudio output, chosen afresh at each open, with the output latency
    // asked for (seconds). Throws AudioError when PortAudio cannot start at all.
    static std::unique_ptr<Device> portAudio(double latencySeconds);
    // Pulls blocks of blockFrames at real-time pace on the given clock, one block ahead.
    static std::unique_ptr<Device> null(std::shared_ptr<HostClock> clock, int blockFrames);
};

// Where the device layer's lines go (each open, fallback, reopen and underrun). Called on control
// threads, never on the render thread; the default drops them.
void setDeviceLog(std::function<void(const std::string &line)> log);
void deviceLog(const std::string &line);

// Audio input at 44100 Hz, delivered as interleaved stereo (a mono device on both channels) to a
// sink called on the device's own thread, in blocks of at most 1024 frames.
class InputDevice {
public:
    using Sink = std::function<void(const float *interleavedStereo, int frames)>;
    virtual ~InputDevice() = default;
    // Throws AudioError naming the call that failed and the audio system's own text for it.
    virtual void start(Sink sink) = 0;
    virtual void stop() = 0;

    // A PortAudio input: the default input device, or the device of that index.
    static std::unique_ptr<InputDevice> portAudio(std::optional<int> deviceIndex = std::nullopt);
    // Whether PortAudio has a default input device.
    static bool hasPortAudioInput();
};

} // namespace AudioGraph

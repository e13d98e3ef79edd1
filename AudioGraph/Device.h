#pragma once

#include "AudioGraph/HostClock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace AudioGraph {

class Engine;

// The device layer: what drives an engine in real time (opens on start(), stops pulling on
// stop()), and audio input.
class Device {
public:
    virtual ~Device() = default;
    virtual void start(Engine &engine) = 0;   // throws AudioError
    virtual void stop() = 0;
    virtual std::string name() const = 0;
    virtual double sampleRate() const = 0;

    // The default PortAudio output, or none when PortAudio has no output device.
    static std::unique_ptr<Device> portAudio(std::string *whyNot = nullptr);
    // Pulls blocks of blockFrames at real-time pace on the given clock, one block ahead.
    static std::unique_ptr<Device> null(std::shared_ptr<HostClock> clock, int blockFrames);
};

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

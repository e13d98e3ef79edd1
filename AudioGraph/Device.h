#pragma once

#include "AudioGraph/HostClock.h"

#include <memory>
#include <string>

namespace AudioGraph {

class Engine;

// What drives an engine in real time: opens on start(), stops pulling on stop().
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

} // namespace AudioGraph

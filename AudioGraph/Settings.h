#pragma once

namespace AudioGraph {

// Process-wide settings of the engine layer.
namespace Settings {

// The sample rate at which real-time devices are opened. The graph computes at kSampleRate only,
// so an engine refuses to start on a device while this differs from it.
double sampleRate();
void setSampleRate(double rate);

} // namespace Settings
} // namespace AudioGraph

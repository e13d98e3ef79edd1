#pragma once

#include <cstdint>

namespace AudioGraph {

// The whole audio side runs at one rate, in stereo, in blocks of at most 4096 frames.
inline constexpr double kSampleRate = 44100.0;
inline constexpr int kChannels = 2;
inline constexpr int kMaxFrames = 4096;
inline constexpr double kNanosecondsPerFrame = 1.0e9 / kSampleRate;

} // namespace AudioGraph

#pragma once

#include "AudioGraph/PCMBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One loaded block of a track: its audio, the block it plays in, its key shift and the sample it
// comes from (none for the outro).
struct TrackAudioBuffer {
    std::shared_ptr<const AudioGraph::PCMBuffer> buffer;
    int blockIndex = 0;
    int keyShift = 0;
    std::optional<int> sampleIndex;
};

// Lays a track's block buffers into one zeroed stereo buffer of totalFrames frames, each at
// sampleRate × blockDuration × blockIndex and scaled by volume; overlapping blocks add up, a
// mono block goes to both channels, anything past totalFrames is cut. Null for an empty list or
// a block position that is not a frame number.
std::shared_ptr<AudioGraph::PCMBuffer> combineTrackBuffers(const std::vector<TrackAudioBuffer> &buffers, uint32_t totalFrames,
                                                           double blockDuration, double sampleRate, double volume);

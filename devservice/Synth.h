#pragma once

// Offline synthesis of the catalogue's loops: one block of 16 beats at 44100 Hz, stereo.

#include "devservice/Music.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devservice {

enum class DrumStyle { boomBap, trap, fourFloor, breakbeat, backbeat, afro, sparse };

struct RenderRequest {
    std::string stem;       // "me", "bc", "bs", "dr", "ff", "fe"
    std::string instrument; // instrument id of the catalogue (tonal stems)
    DrumStyle style = DrumStyle::backbeat;
    MusicalKey key;
    std::vector<int> degrees; // chord degree of each of the four bars
    int bpm = 120;
    int strength = 0; // 0 low, 1 high, 2 special
    bool outro = false;
    std::uint64_t seed = 0;
    double swing = 0.0; // share of a sixteenth by which off-beat sixteenths lag
};

constexpr int kSampleRate = 44100;
constexpr int kBeatsPerBlock = 16;

long long blockFrames(int bpm);

// Interleaved 16-bit stereo frames; the same request always gives the same samples.
std::vector<std::int16_t> renderAudio(const RenderRequest &request);
std::string wavFile(const std::vector<std::int16_t> &interleavedStereo);

} // namespace devservice

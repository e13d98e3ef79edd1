/*
 * Declares functions that each hand the caller sole ownership of one Faust program, seen only
 * through the FaustDsp base, so callers do not depend on the generated classes.
 */
#pragma once

#include "AudioGraph/Faust/FaustDsp.h"

#include <memory>

// Factories of the generated stage classes, one per .dsp program in this folder.
namespace AudioGraph::Faust {
// Faust programs derive their rate-dependent constants in init(), so that call has to come before
// the first compute().
std::unique_ptr<FaustDsp> makeLowPassFilter();
std::unique_ptr<FaustDsp> makeHighPassFilter();
std::unique_ptr<FaustDsp> makeBitCrusher();
std::unique_ptr<FaustDsp> makeTanhDistortion();
std::unique_ptr<FaustDsp> makePitchShifter();
std::unique_ptr<FaustDsp> makeChorus();
std::unique_ptr<FaustDsp> makePhaser();
std::unique_ptr<FaustDsp> makeStereoDelay();
std::unique_ptr<FaustDsp> makeFlanger();
std::unique_ptr<FaustDsp> makeZitaReverb();
std::unique_ptr<FaustDsp> makeAutoWah();
std::unique_ptr<FaustDsp> makePeakLimiter();
std::unique_ptr<FaustDsp> makeCompressor();
std::unique_ptr<FaustDsp> makeEqualizerBand();
std::unique_ptr<FaustDsp> makeHighShelfFilter();
std::unique_ptr<FaustDsp> makeResonantHighPassFilter();
std::unique_ptr<FaustDsp> makeDelay();
} // namespace AudioGraph::Faust

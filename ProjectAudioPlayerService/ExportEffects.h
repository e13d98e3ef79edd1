#pragma once

#include "AudioGraph/PCMBuffer.h"
#include "Core/Audio/TrackEffectNode.h"

#include <memory>

namespace ExportEffects {

// One block of a track at the track's volume (clamped to 0 ... 1) through the track's effect
// chain, offline, exactly as long as the input (a tail ringing past its end is cut). As in
// playback the volume comes before the chain, and the chain always runs, its limiter's pre-gain
// included, whether or not an effect is set. The key shift is no part of it: the block comes
// already shifted from the stretch. A render that fails or comes up short throws
// V3AudioExporterError::renderFailed.
std::shared_ptr<const AudioGraph::PCMBuffer> applyEffects(const std::shared_ptr<const AudioGraph::PCMBuffer> &buffer,
                                                          const EffectAmounts &effects, double volume, double bpm);

} // namespace ExportEffects

#pragma once

#include "AudioGraph/PCMBuffer.h"
#include "Core/Audio/TrackEffectNode.h"

#include <memory>

namespace ExportEffects {

// One block of a track through the track's effect chain, offline, exactly as long as the input
// (a tail ringing past its end is cut). With no effects and no key shift the input itself comes
// back. A render that fails or comes up short throws V3AudioExporterError::renderFailed.
std::shared_ptr<const AudioGraph::PCMBuffer> applyEffects(std::shared_ptr<const AudioGraph::PCMBuffer> buffer, const EffectAmounts &effects,
                                                          double keyShift, double bpm);

} // namespace ExportEffects

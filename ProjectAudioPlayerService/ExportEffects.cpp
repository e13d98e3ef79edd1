/*
 * Runs one buffer through a track's effect chain offline and returns the result as a new buffer.
 * The volume is worked into the samples first, then a private engine plays them through a
 * TrackEffectNode and the rendered blocks are gathered one after another. Player, chain and engine
 * exist for a single call, so calls share no state here and the input buffer is left unchanged.
 */
#include "ProjectAudioPlayerService/ExportEffects.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/Engine.h"
#include "AudioGraph/FilePlayer.h"
#include "AudioGraph/OfflineRender.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"

#include <algorithm>

using namespace AudioGraph;

namespace ExportEffects {

namespace {

// The block scaled by the volume up front: a player's volume would ramp in from full level over
// the first render.
std::shared_ptr<const PCMBuffer> atVolume(const std::shared_ptr<const PCMBuffer> &buffer, double volume)
{
    // A volume of 1.5 becomes a gain of 1, and the caller's buffer is passed on without a copy;
    // 0.5 turns a sample of 0.8 into 0.4 in a new buffer.
    const float gain = float(std::clamp(volume, 0.0, 1.0));
    if (gain == 1.0f)
        return buffer;
    auto scaled = std::make_shared<PCMBuffer>(buffer->channelCount(), buffer->frameLength());
    for (int c = 0; c < buffer->channelCount(); ++c)
        std::transform(buffer->channel(c), buffer->channel(c) + buffer->frameLength(), scaled->channel(c),
                       [gain](float sample) { return sample * gain; });
    scaled->setFrameLength(buffer->frameLength());
    return scaled;
}

} // namespace

std::shared_ptr<const PCMBuffer> applyEffects(const std::shared_ptr<const PCMBuffer> &buffer,
                                              const EffectAmounts &effects, double volume, double bpm)
{
    const int64_t length = buffer->frameLength();
    const int channels = buffer->channelCount();
    auto player = std::make_shared<FilePlayer>();
    player->load(atVolume(buffer, volume));
    TrackEffectNode chain(player);
    chain.setBpm(bpm);
    TrackEffectApplier::apply(effects, chain);

    // The null device lets the render work without sound hardware; frames are pulled by hand, not
    // by a device clock.
    Engine engine(Engine::Options{.device = DeviceKind::Null});
    engine.setOutput(chain.output());
    engine.enableManualRenderingMode(kMaxFrames);
    auto output = std::make_shared<PCMBuffer>(channels, length);
    try {
        engine.start();
        player->playFile();
        // Where the next block goes in the output: after blocks of 4096 and 4096 frames, the third
        // is copied to frame 8192 of each channel.
        int64_t rendered = 0;
        renderFrames(engine, length, [&](const PCMBuffer &block) {
            for (int c = 0; c < channels; ++c)
                std::copy_n(block.channel(c), block.frameLength(), output->channel(c) + rendered);
            rendered += block.frameLength();
        });
        output->setFrameLength(rendered);
    } catch (const AudioError &error) {
        player->stop();
        engine.stop();
        engine.reset();
        throw V3AudioExporterError::renderFailed(QString::fromStdString(error.what()));
    }
    player->stop();
    engine.stop();
    engine.reset();
    return output;
}

} // namespace ExportEffects

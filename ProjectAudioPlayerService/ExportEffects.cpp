#include "ProjectAudioPlayerService/ExportEffects.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/Engine.h"
#include "AudioGraph/FilePlayer.h"
#include "AudioGraph/OfflineRender.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"

#include <algorithm>

using namespace AudioGraph;

namespace ExportEffects {

std::shared_ptr<const PCMBuffer> applyEffects(std::shared_ptr<const PCMBuffer> buffer, const EffectAmounts &effects, double keyShift,
                                              double bpm)
{
    if (effects.isEmpty() && keyShift == 0.0)
        return buffer;
    const int64_t length = buffer->frameLength();
    const int channels = buffer->channelCount();
    auto player = std::make_shared<FilePlayer>();
    player->load(buffer);
    TrackEffectNode chain(player);
    chain.setBpm(bpm);
    chain.setKeySemitoneShift(keyShift);
    TrackEffectApplier::apply(effects, chain);

    Engine engine(Engine::Options{.device = DeviceKind::Null});
    engine.setOutput(chain.output());
    engine.enableManualRenderingMode(kMaxFrames);
    auto output = std::make_shared<PCMBuffer>(channels, length);
    try {
        engine.start();
        player->playFile();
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

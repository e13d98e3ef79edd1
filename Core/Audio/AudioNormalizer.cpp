#include "Core/Audio/AudioNormalizer.h"

#include "AudioGraph/AudioFormat.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace {

QString describe(AudioNormalizerError::Code code, const QString &format)
{
    switch (code) {
    case AudioNormalizerError::Code::UnsupportedAudioFormat:
        return QStringLiteral("Unsupported audio format: %1").arg(format);
    case AudioNormalizerError::Code::BufferAllocationFailed:
        return QStringLiteral("Failed to allocate an audio buffer");
    case AudioNormalizerError::Code::RenderFailed:
        return QStringLiteral("Failed to render the normalized audio");
    }
    return {};
}

QString formatSettings(const AudioGraph::AudioFile &file)
{
    return QStringLiteral("{AVFormatIDKey: lpcm, AVLinearPCMBitDepthKey: 32, AVLinearPCMIsFloatKey: 1, "
                          "AVNumberOfChannelsKey: %1, AVSampleRateKey: %2}")
        .arg(file.channelCount())
        .arg(AudioGraph::kSampleRate);
}

// Consecutive stretcher calls that yield nothing before the render counts as failed.
constexpr int kMaxIdleAttempts = 100;

} // namespace

AudioNormalizerError::AudioNormalizerError(Code code, QString formatDescription)
    : std::runtime_error(describe(code, formatDescription).toStdString())
    , m_code(code)
    , m_formatDescription(std::move(formatDescription))
{
}

QString AudioNormalizerError::localizedDescription() const
{
    return describe(m_code, m_formatDescription);
}

std::shared_ptr<AudioGraph::PCMBuffer> AudioNormalizer::normalize(AudioGraph::AudioFile &file, double sourceBPM,
                                                                  double targetBPM, double beats, double sampleRate,
                                                                  double semitones)
{
    using Code = AudioNormalizerError::Code;
    if (!(beats > 0) || !(targetBPM > 0) || !std::isfinite(semitones))
        throw AudioNormalizerError(Code::RenderFailed);
    const double exactFrames = beats * (60.0 / targetBPM) * sampleRate;
    if (!std::isfinite(exactFrames) || exactFrames >= double(std::numeric_limits<uint32_t>::max()) + 1.0)
        throw AudioNormalizerError(Code::RenderFailed);
    const int64_t frames = std::max<int64_t>(static_cast<int64_t>(exactFrames), 1);
    if (sampleRate != AudioGraph::kSampleRate)
        throw AudioNormalizerError(Code::UnsupportedAudioFormat, formatSettings(file));

    const int channels = file.channelCount();
    std::shared_ptr<AudioGraph::PCMBuffer> result;
    try {
        result = std::make_shared<AudioGraph::PCMBuffer>(channels, frames);
    } catch (const std::bad_alloc &) {
        throw AudioNormalizerError(Code::BufferAllocationFailed);
    }
    file.setFramePosition(0);
    const AudioGraph::PCMBuffer &source = file.audio();
    const double rate = sourceBPM > 0 ? targetBPM / sourceBPM : 1.0;

    if (rate == 1.0 && semitones == 0.0) {
        const int64_t n = std::min(frames, source.frameLength());
        for (int c = 0; c < channels; ++c)
            std::copy(source.channel(c), source.channel(c) + n, result->channel(c));
        result->setFrameLength(frames);
        return result;
    }

    // Only as much input as the requested length needs, plus room for the stretcher's edges.
    const int64_t input = std::min<int64_t>(source.frameLength(), static_cast<int64_t>(std::ceil(double(frames) * rate)) + 16384);
    constexpr int64_t chunk = 4096;
    // A shift goes through the finer engine: offline, the faster one resets phases where it takes a
    // held note for a transient, and the note swells and dips by half.
    using Stretcher = RubberBand::RubberBandStretcher;
    const Stretcher::Options engine = semitones == 0.0 ? Stretcher::OptionEngineFaster : Stretcher::OptionEngineFiner;
    Stretcher stretcher(static_cast<size_t>(AudioGraph::kSampleRate), static_cast<size_t>(channels),
                        Stretcher::OptionProcessOffline | engine | Stretcher::OptionThreadingNever, 1.0 / rate,
                        std::pow(2.0, semitones / 12.0));
    stretcher.setExpectedInputDuration(static_cast<size_t>(std::max<int64_t>(input, 1)));
    stretcher.setMaxProcessSize(chunk);

    std::vector<const float *> in(static_cast<size_t>(channels));
    auto pointAt = [&](int64_t frame) {
        for (int c = 0; c < channels; ++c)
            in[static_cast<size_t>(c)] = source.channel(c) + frame;
    };
    for (int64_t at = 0; at < input; at += chunk) {
        const int64_t n = std::min(chunk, input - at);
        pointAt(at);
        stretcher.study(in.data(), static_cast<size_t>(n), at + n >= input);
    }

    int64_t written = 0;
    std::vector<float *> out(static_cast<size_t>(channels));
    std::vector<std::vector<float>> scratch(static_cast<size_t>(channels), std::vector<float>(chunk));
    auto retrieveAvailable = [&]() -> int {
        int total = 0;
        while (true) {
            const int available = stretcher.available();
            if (available <= 0)
                return available < 0 && total == 0 ? -1 : total;
            const int n = static_cast<int>(std::min<int64_t>(available, chunk));
            for (int c = 0; c < channels; ++c)
                out[static_cast<size_t>(c)] = scratch[static_cast<size_t>(c)].data();
            stretcher.retrieve(out.data(), static_cast<size_t>(n));
            const int64_t keep = std::clamp<int64_t>(frames - written, 0, n);
            for (int c = 0; c < channels; ++c)
                std::copy(scratch[static_cast<size_t>(c)].begin(), scratch[static_cast<size_t>(c)].begin() + keep,
                          result->channel(c) + written);
            written += keep;
            total += n;
        }
    };

    for (int64_t at = 0; at < input && written < frames; at += chunk) {
        const int64_t n = std::min(chunk, input - at);
        pointAt(at);
        stretcher.process(in.data(), static_cast<size_t>(n), at + n >= input);
        retrieveAvailable();
    }
    if (written < frames && input > 0) {
        int idle = 0;
        while (written < frames) {
            const int got = retrieveAvailable();
            if (got < 0)
                break;   // finished: the rest of the result stays silent
            idle = got == 0 ? idle + 1 : 0;
            if (idle >= kMaxIdleAttempts) {
                file.setFramePosition(0);
                throw AudioNormalizerError(Code::RenderFailed);
            }
        }
    }
    file.setFramePosition(0);
    result->setFrameLength(frames);
    return result;
}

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
    case AudioNormalizerError::Code::RenderFailed: return QStringLiteral("Failed to render the normalized audio");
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
constexpr int64_t kChunk = 4096;
// Input the stretcher sees before the block and after it: more than its window.
constexpr int64_t kContext = 8192;
// The faster engine's start padding in input frames, measured on click trains over ratios 0.75 ... 1.35.
constexpr double kFasterEngineStartPad = 1164.0;
// The loop seam's fade, about 10 ms.
constexpr int64_t kSeamFade = 441;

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

    // A file that holds just the block is a loop: the stretcher sees its tail before its start and
    // its start after its end, so the rendered block begins and ends as the next pass of the loop
    // would, and the seam is faded over a few ms (a shifted phase never lands where it began).
    // Anything else is read from its start, with silence before it and its own continuation after.
    const double need = double(frames) * rate;
    const int64_t length = source.frameLength();
    const bool loop = length > 0 && std::abs(double(length) - need) <= std::max(0.01 * need, 64.0);
    const int64_t body = loop ? length : std::min<int64_t>(length, static_cast<int64_t>(std::ceil(need)));
    const int64_t after = loop ? std::min<int64_t>(kContext, length) : std::clamp<int64_t>(length - body, 0, kContext);
    const int64_t input = kContext + body + after;
    auto inputAt = [&](int c, int64_t i) -> float {
        if (i < kContext) {
            const int64_t from = length - (kContext - i);
            return loop && from >= 0 ? source.channel(c)[from] : 0.0f;
        }
        i -= kContext;
        if (i < body)
            return source.channel(c)[i];
        i -= body;
        return loop ? source.channel(c)[i % length] : source.channel(c)[body + i];
    };

    const double timeRatio = 1.0 / rate;
    const double pitch = std::pow(2.0, semitones / 12.0);
    // The faster engine throughout, its phases left alone when shifting (tonal stems only are
    // shifted: resetting at what it takes for transients makes a held note swell and dip); the
    // finer one only for stretches it handles badly. The finer engine is several times slower.
    using Stretcher = RubberBand::RubberBandStretcher;
    const bool finer = semitones != 0.0 && (timeRatio < 0.7 || timeRatio > 1.4);
    Stretcher::Options options = Stretcher::OptionProcessOffline | Stretcher::OptionThreadingNever;
    options |= finer ? Stretcher::OptionEngineFiner : Stretcher::OptionEngineFaster;
    if (semitones != 0.0 && !finer)
        options |= Stretcher::OptionTransientsSmooth | Stretcher::OptionPhaseIndependent;
    Stretcher stretcher(static_cast<size_t>(AudioGraph::kSampleRate), static_cast<size_t>(channels), options, timeRatio,
                        pitch);
    stretcher.setExpectedInputDuration(static_cast<size_t>(input));
    stretcher.setMaxProcessSize(kChunk);

    // The faster engine pads its start by a fixed span of input and drops the same span of output,
    // not that span at the output's rate: its output runs late by that span times (1 - ratio) (at
    // the internal ratio, in output frames at the shifted pitch). The finer engine lines up.
    const double lag = finer ? 0.0 : kFasterEngineStartPad * (1.0 - timeRatio * pitch) / pitch;
    const int64_t first = std::max<int64_t>(std::llround(double(kContext) * timeRatio + lag), 0);
    const int64_t fade = loop ? std::min<int64_t>(kSeamFade, frames / 4) : 0;
    const int64_t wanted = first + frames + fade;

    std::vector<std::vector<float>> staged(static_cast<size_t>(channels), std::vector<float>(kChunk));
    std::vector<const float *> in(static_cast<size_t>(channels));
    auto stage = [&](int64_t at, int64_t n) {
        for (int c = 0; c < channels; ++c) {
            float *to = staged[static_cast<size_t>(c)].data();
            for (int64_t i = 0; i < n; ++i)
                to[i] = inputAt(c, at + i);
            in[static_cast<size_t>(c)] = to;
        }
    };
    for (int64_t at = 0; at < input; at += kChunk) {
        const int64_t n = std::min(kChunk, input - at);
        stage(at, n);
        stretcher.study(in.data(), static_cast<size_t>(n), at + n >= input);
    }

    // Output frames [first, wanted) of the stretch; what never comes stays silent.
    std::vector<std::vector<float>> kept(static_cast<size_t>(channels),
                                         std::vector<float>(static_cast<size_t>(wanted - first), 0.0f));
    int64_t produced = 0;
    std::vector<float *> out(static_cast<size_t>(channels));
    std::vector<std::vector<float>> scratch(static_cast<size_t>(channels), std::vector<float>(kChunk));
    auto retrieveAvailable = [&]() -> int {
        int total = 0;
        while (true) {
            const int available = stretcher.available();
            if (available <= 0)
                return available < 0 && total == 0 ? -1 : total;
            const int n = static_cast<int>(std::min<int64_t>(available, kChunk));
            for (int c = 0; c < channels; ++c)
                out[static_cast<size_t>(c)] = scratch[static_cast<size_t>(c)].data();
            stretcher.retrieve(out.data(), static_cast<size_t>(n));
            const int64_t from = std::max<int64_t>(first - produced, 0);
            const int64_t to = std::min<int64_t>(n, wanted - produced);
            for (int c = 0; c < channels && from < to; ++c)
                std::copy(scratch[static_cast<size_t>(c)].begin() + from, scratch[static_cast<size_t>(c)].begin() + to,
                          kept[static_cast<size_t>(c)].begin() + (produced + from - first));
            produced += n;
            total += n;
        }
    };
    for (int64_t at = 0; at < input && produced < wanted; at += kChunk) {
        const int64_t n = std::min(kChunk, input - at);
        stage(at, n);
        stretcher.process(in.data(), static_cast<size_t>(n), at + n >= input);
        retrieveAvailable();
    }
    int idle = 0;
    while (produced < wanted) {
        const int got = retrieveAvailable();
        if (got < 0)
            break; // finished: the rest of the result stays silent
        idle = got == 0 ? idle + 1 : 0;
        if (idle >= kMaxIdleAttempts) {
            file.setFramePosition(0);
            throw AudioNormalizerError(Code::RenderFailed);
        }
    }

    for (int c = 0; c < channels; ++c) {
        const std::vector<float> &from = kept[static_cast<size_t>(c)];
        float *to = result->channel(c);
        std::copy(from.begin(), from.begin() + frames, to);
        // The block's start fades in from what follows its end, so its last frame runs on into its first.
        for (int64_t i = 0; i < fade; ++i) {
            const float w = float((double(i) + 0.5) / double(fade));
            to[i] = w * from[static_cast<size_t>(i)] + (1.0f - w) * from[static_cast<size_t>(frames + i)];
        }
    }
    file.setFramePosition(0);
    result->setFrameLength(frames);
    return result;
}

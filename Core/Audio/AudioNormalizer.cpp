#include "Core/Audio/AudioNormalizer.h"

#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/BeatProbe.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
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

// The loop seam: the block's start is the stretch's own continuation of its end, slid in phase onto
// the block's own start (by at most kSeamLag frames, over kSeamSlide frames per frame of lag, so a
// held note bends by under 3 %), then crossfaded into it over kSeamFade.
constexpr int64_t kSeamLag = 220;
constexpr int64_t kSeamSlide = 60;
constexpr int64_t kSeamFade = 441;

using Stretcher = RubberBand::RubberBandStretcher;

// Runs the whole of `input` (channels x frames, staged through `read`) through a stretcher and keeps
// output frames [first, first + count); what never comes stays silent. False when it stalls.
template <typename Read> bool stretch(Stretcher &stretcher, int channels, int64_t input, Read read, int64_t first,
                                      int64_t count, std::vector<std::vector<float>> &kept)
{
    kept.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(count), 0.0f));
    std::vector<std::vector<float>> staged(static_cast<size_t>(channels), std::vector<float>(kChunk));
    std::vector<const float *> in(static_cast<size_t>(channels));
    auto stage = [&](int64_t at, int64_t n) {
        for (int c = 0; c < channels; ++c) {
            float *to = staged[static_cast<size_t>(c)].data();
            for (int64_t i = 0; i < n; ++i)
                to[i] = read(c, at + i);
            in[static_cast<size_t>(c)] = to;
        }
    };
    stretcher.setExpectedInputDuration(static_cast<size_t>(input));
    stretcher.setMaxProcessSize(kChunk);
    for (int64_t at = 0; at < input; at += kChunk) {
        const int64_t n = std::min(kChunk, input - at);
        stage(at, n);
        stretcher.study(in.data(), static_cast<size_t>(n), at + n >= input);
    }
    const int64_t wanted = first + count;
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
            return true; // finished: the rest stays silent
        idle = got == 0 ? idle + 1 : 0;
        if (idle >= kMaxIdleAttempts)
            return false;
    }
    return true;
}

int64_t onset(const std::vector<float> &audio, int64_t near, int64_t radius)
{
    return AudioGraph::onsetNear(audio.data(), int64_t(audio.size()), near, radius);
}

// How late, in output frames, the faster engine with these settings puts a beat against where the
// ratio puts it: it pads its start by a span of input and drops that span of output, so it runs late
// by a share of the pad that depends on the ratio. Measured once per setting on a train of short
// bursts, as beats are heard.
double outputLag(Stretcher::Options options, double timeRatio, double pitch)
{
    // Never destroyed: a render still running on the pool at exit may look here.
    static std::mutex &mutex = *new std::mutex;
    static auto &measured = *new std::map<std::tuple<int, double, double>, double>;
    const auto key = std::tuple{int(options), timeRatio, pitch};
    {
        std::lock_guard lock(mutex);
        if (auto found = measured.find(key); found != measured.end())
            return found->second;
    }
    constexpr int64_t spacing = 11025, bursts = 8;
    const int64_t input = kContext + bursts * spacing + kContext;
    auto read = [](int, int64_t i) -> float {
        const int64_t into = i - kContext;
        if (into < 0 || into >= bursts * spacing)
            return 0.0f;
        return AudioGraph::probeBurst(into % spacing);
    };
    Stretcher stretcher(static_cast<size_t>(AudioGraph::kSampleRate), 1, options, timeRatio, pitch);
    std::vector<std::vector<float>> kept;
    const auto length = static_cast<int64_t>(std::ceil(double(input) * timeRatio));
    double lag = 0.0;
    if (stretch(stretcher, 1, input, read, 0, length, kept)) {
        std::vector<double> lags;
        for (int64_t b = 0; b < bursts; ++b) {
            const double due = double(kContext + b * spacing) * timeRatio;
            lags.push_back(double(onset(kept[0], std::llround(due), 1764)) - due);
        }
        std::nth_element(lags.begin(), lags.begin() + bursts / 2, lags.end());
        lag = lags[size_t(bursts / 2)];
    }
    std::lock_guard lock(mutex);
    measured.emplace(key, lag);
    return lag;
}

// Room kept either side of the block when it is read back along a beat map.
constexpr int64_t kDriftMargin = 4410;

using Drift = std::shared_ptr<const std::vector<double>>;

// How far from where the ratio puts them (in output frames, after `margin` frames of lead-in) the
// finer engine puts the beats of a block laid out as the normaliser lays it out: its offset grows
// with the ratio and wanders by a few ms from beat to beat, the same for any audio. Measured on a
// burst at every beat, as beats are heard; one entry per beat from the block's start.
Drift measureBeatDrift(Stretcher::Options options, double timeRatio, double pitch, int64_t input, double beatIn,
                       int64_t first, int64_t margin, int64_t count)
{
    // Beats fall at kContext + k x beatIn in the staged input, k of any sign.
    auto read = [&](int, int64_t i) -> float {
        const double k = std::floor((double(i) - double(kContext)) / beatIn);
        int64_t j = i - std::llround(double(kContext) + k * beatIn);
        if (j < 0)
            j = i - std::llround(double(kContext) + (k - 1) * beatIn);
        return AudioGraph::probeBurst(j);
    };
    Stretcher stretcher(static_cast<size_t>(AudioGraph::kSampleRate), 1, options, timeRatio, pitch);
    std::vector<std::vector<float>> probe;
    auto drift = std::make_shared<std::vector<double>>();
    const double beatOut = beatIn * timeRatio;
    const auto radius = static_cast<int64_t>(std::min(1764.0, beatOut / 3));
    if (stretch(stretcher, 1, input, read, first, count + margin + kDriftMargin, probe))
        for (int64_t k = 0; double(k) * beatOut < double(count + radius); ++k) {
            const double due = double(margin) + double(k) * beatOut;
            drift->push_back(double(onset(probe[0], std::llround(due), radius)) - due);
        }
    if (drift->empty())
        drift->push_back(0.0);
    // A burst past the end of the output is not found, and within a millisecond the wander is the
    // burst's own smearing: following it would only make a held note waver.
    std::vector<double> sorted = *drift;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double middle = sorted[sorted.size() / 2];
    bool wanders = false;
    for (double &d : *drift) {
        if (std::abs(d - middle) > kSeamFade)
            d = middle;
        wanders = wanders || std::abs(d - middle) > 44.1;
    }
    if (!wanders)
        std::fill(drift->begin(), drift->end(), middle);
    return drift;
}

// The same, measured once per layout. The first pass of a layout measures it on a thread of its
// own beside its stretch (the measure costs about two thirds of the stretch); passes of the same
// layout meanwhile wait for that one measure rather than run it again.
std::shared_future<Drift> beatDrift(Stretcher::Options options, double timeRatio, double pitch, int64_t input,
                                    double beatIn, int64_t first, int64_t margin, int64_t count)
{
    using Key = std::tuple<int, double, double, int64_t, double, int64_t, int64_t>;
    // Never destroyed: a render still running on the pool at exit may look here.
    static std::mutex &mutex = *new std::mutex;
    static auto &measured = *new std::map<Key, std::shared_future<Drift>>;
    const Key key{int(options), timeRatio, pitch, input, beatIn, first, count};
    std::lock_guard lock(mutex);
    if (auto found = measured.find(key); found != measured.end())
        return found->second;
    auto measure = [=] { return measureBeatDrift(options, timeRatio, pitch, input, beatIn, first, margin, count); };
    auto task = std::make_shared<std::packaged_task<Drift()>>(measure);
    std::shared_future<Drift> drift = task->get_future().share();
    try {
        std::thread([task] { (*task)(); }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: measured on the pass's own thread once its stretch is done.
        return std::async(std::launch::deferred, measure).share();
    }
    measured.emplace(key, drift);
    return drift;
}

// Reads `from` at a fractional position (cubic through the four nearest frames).
float readAt(const std::vector<float> &from, double position)
{
    const auto i = static_cast<int64_t>(std::floor(position));
    const double t = position - double(i);
    auto at = [&](int64_t k) {
        return double(from[static_cast<size_t>(std::clamp<int64_t>(k, 0, int64_t(from.size()) - 1))]);
    };
    const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    return float(p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0))));
}

// The lag of the continuation (after `frames`) that lines it up best with the block's start, and how
// alike the two then are (correlation, all channels together).
std::pair<int64_t, double> seamAlignment(const std::vector<std::vector<float>> &kept, int64_t frames, int64_t window)
{
    int64_t best = 0;
    double bestCorrelation = -2.0;
    for (int64_t lag = -kSeamLag; lag <= kSeamLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (const auto &channel : kept)
            for (int64_t i = 0; i < window; ++i) {
                const double x = channel[size_t(frames + lag + i)], y = channel[size_t(i)];
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
        const double correlation = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 1.0;
        // Of two about as good, the nearer: it bends the note less.
        if (correlation > bestCorrelation + 1e-3 * (std::abs(double(lag)) - std::abs(double(best))) / kSeamLag) {
            best = lag;
            bestCorrelation = correlation;
        }
    }
    return {best, bestCorrelation};
}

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
    // would, and the seam is joined in phase (below).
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
    // The faster engine for plain stretches near the source's tempo; the finer one for every shift
    // (the faster one, smoothing transients, moves notes close together off their time and level;
    // resetting at transients makes a held note swell) and for stretches far from the source's tempo,
    // where the faster one scatters beats. The finer engine is several times slower.
    const bool finer = semitones != 0.0 || timeRatio < 0.7 || timeRatio > 1.4;
    Stretcher::Options options = Stretcher::OptionProcessOffline | Stretcher::OptionThreadingNever;
    options |= finer ? Stretcher::OptionEngineFiner : Stretcher::OptionEngineFaster;
    Stretcher stretcher(static_cast<size_t>(AudioGraph::kSampleRate), static_cast<size_t>(channels), options, timeRatio,
                        pitch);

    const int64_t slide = loop ? std::min<int64_t>(kSeamSlide * kSeamLag, frames / 4) : 0;
    const int64_t fade = loop ? std::min<int64_t>(kSeamFade, frames / 8) : 0;
    const int64_t seam = loop ? slide + fade + kSeamLag + 4 : 0;
    const int64_t count = frames + seam;
    const double beatIn = sourceBPM > 0 ? 60.0 / sourceBPM * AudioGraph::kSampleRate : 0.0;

    std::vector<std::vector<float>> kept;
    bool rendered = false;
    if (finer && beatIn > 0) {
        // Rendered with room either side, then read back along the engine's own beat map so that
        // every beat lands where the ratio puts it.
        const int64_t due = std::llround(double(kContext) * timeRatio);
        const int64_t first = std::max<int64_t>(due - kDriftMargin, 0);
        const int64_t margin = due - first;
        const std::shared_future<Drift> measured =
            beatDrift(options, timeRatio, pitch, input, beatIn, first, margin, count);
        std::vector<std::vector<float>> wide;
        rendered = stretch(stretcher, channels, input, inputAt, first, count + margin + kDriftMargin, wide);
        if (rendered) {
            const Drift drift = measured.get();
            const double beatOut = beatIn * timeRatio;
            kept.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(count)));
            for (int64_t y = 0; y < count; ++y) {
                const double at = double(y) / beatOut;
                const auto k = std::clamp<int64_t>(static_cast<int64_t>(std::floor(at)), 0, int64_t(drift->size()) - 1);
                const auto next = std::min<int64_t>(k + 1, int64_t(drift->size()) - 1);
                const double t = std::clamp(at - double(k), 0.0, 1.0);
                const double shift = (*drift)[size_t(k)] * (1 - t) + (*drift)[size_t(next)] * t;
                for (int c = 0; c < channels; ++c)
                    kept[size_t(c)][size_t(y)] = readAt(wide[size_t(c)], double(margin + y) + shift);
            }
        }
    } else {
        const double lag = outputLag(options, timeRatio, pitch);
        const int64_t first = std::max<int64_t>(std::llround(double(kContext) * timeRatio + lag), 0);
        rendered = stretch(stretcher, channels, input, inputAt, first, count, kept);
    }
    if (!rendered) {
        file.setFramePosition(0);
        throw AudioNormalizerError(Code::RenderFailed);
    }

    for (int c = 0; c < channels; ++c)
        std::copy(kept[static_cast<size_t>(c)].begin(), kept[static_cast<size_t>(c)].begin() + frames,
                  result->channel(c));
    if (loop && frames > 4 * kSeamLag) {
        // The block's start is what follows its end, so its last frame runs on into its first. A shift
        // or stretch leaves that continuation out of phase with the block's own start (a held note
        // does not fit the block in whole periods any more), and a plain fade between the two
        // cancels: the continuation slides onto the start's phase first, then fades into it.
        const auto [shift, correlation] = seamAlignment(kept, frames, std::min<int64_t>(fade * 2, frames / 4));
        const int64_t span = std::clamp<int64_t>(std::abs(shift) * kSeamSlide, fade, slide);
        const double alike = std::clamp(correlation, 0.0, 1.0);
        std::vector<float> continuation;
        for (int c = 0; c < channels; ++c) {
            const std::vector<float> &from = kept[static_cast<size_t>(c)];
            continuation.assign(from.begin() + frames - 2, from.end());
            float *to = result->channel(c);
            for (int64_t i = 0; i < span + fade; ++i) {
                const double slid = i < span ? 0.5 - 0.5 * std::cos(M_PI * double(i) / double(span)) : 1.0;
                const float carried = readAt(continuation, double(i) + 2.0 + double(shift) * slid);
                if (i < span) {
                    to[i] = carried;
                    continue;
                }
                const double w = 0.5 - 0.5 * std::cos(M_PI * (double(i - span) + 0.5) / double(fade));
                const double gain = 1.0 / std::sqrt((1 - w) * (1 - w) + w * w + 2 * w * (1 - w) * alike);
                to[i] = float(gain * ((1 - w) * carried + w * from[static_cast<size_t>(i)]));
            }
        }
    }
    file.setFramePosition(0);
    result->setFrameLength(frames);
    return result;
}

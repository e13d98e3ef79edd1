#pragma once

#include "AudioGraph/AudioFileWriter.h"
#include "AudioGraph/Engine.h"
#include "AudioGraph/Mixer.h"
#include "AudioGraph/Node.h"
#include "AudioGraph/PCMBuffer.h"

#include <QString>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

// Fixtures and measurements shared by the audio tests.
namespace AudioTest {

using namespace AudioGraph;

inline std::shared_ptr<PCMBuffer> sine(double hz, double seconds, float amplitude = 0.5f, int channels = 2)
{
    const auto frames = static_cast<int64_t>(seconds * kSampleRate);
    auto buffer = std::make_shared<PCMBuffer>(channels, frames);
    for (int64_t f = 0; f < frames; ++f) {
        const float v =
            amplitude
            * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(f) / kSampleRate));
        for (int c = 0; c < channels; ++c)
            buffer->channel(c)[f] = v;
    }
    buffer->setFrameLength(frames);
    return buffer;
}

inline std::shared_ptr<PCMBuffer> noise(double seconds, float amplitude = 0.5f, unsigned seed = 7)
{
    const auto frames = static_cast<int64_t>(seconds * kSampleRate);
    auto buffer = std::make_shared<PCMBuffer>(2, frames);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            buffer->channel(c)[f] = uniform(random);
    buffer->setFrameLength(frames);
    return buffer;
}

// Single-sample clicks every `spacing` frames, starting at `first`.
inline std::shared_ptr<PCMBuffer> clicks(double seconds, int64_t first, int64_t spacing, float amplitude = 0.9f)
{
    const auto frames = static_cast<int64_t>(seconds * kSampleRate);
    auto buffer = std::make_shared<PCMBuffer>(2, frames);
    for (int64_t f = first; f < frames; f += spacing)
        for (int c = 0; c < 2; ++c)
            buffer->channel(c)[f] = amplitude;
    buffer->setFrameLength(frames);
    return buffer;
}

inline double rms(const PCMBuffer &b, int channel = 0, int64_t from = 0, int64_t to = -1)
{
    if (to < 0)
        to = b.frameLength();
    double sum = 0.0;
    for (int64_t f = from; f < to; ++f)
        sum += double(b.channel(channel)[f]) * b.channel(channel)[f];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

inline double peak(const PCMBuffer &b, int64_t from = 0, int64_t to = -1)
{
    if (to < 0)
        to = b.frameLength();
    double p = 0.0;
    for (int c = 0; c < b.channelCount(); ++c)
        for (int64_t f = from; f < to; ++f)
            p = std::max(p, double(std::abs(b.channel(c)[f])));
    return p;
}

// Frequency estimate from upward zero crossings.
inline double zeroCrossingFrequency(const PCMBuffer &b, int64_t from = 0, int64_t to = -1, int channel = 0)
{
    if (to < 0)
        to = b.frameLength();
    int64_t firstCrossing = -1, lastCrossing = -1, count = 0;
    for (int64_t f = from + 1; f < to; ++f) {
        if (b.channel(channel)[f - 1] < 0.0f && b.channel(channel)[f] >= 0.0f) {
            if (firstCrossing < 0)
                firstCrossing = f;
            lastCrossing = f;
            ++count;
        }
    }
    if (count < 2)
        return 0.0;
    return double(count - 1) * kSampleRate / double(lastCrossing - firstCrossing);
}

// Level of one frequency (Goertzel), as an RMS amplitude.
inline double toneLevel(const PCMBuffer &b, double hz, int64_t from = 0, int64_t to = -1, int channel = 0)
{
    if (to < 0)
        to = b.frameLength();
    const double w = 2.0 * std::numbers::pi * hz / kSampleRate;
    double re = 0.0, im = 0.0;
    for (int64_t f = from; f < to; ++f) {
        re += b.channel(channel)[f] * std::cos(w * double(f));
        im += b.channel(channel)[f] * std::sin(w * double(f));
    }
    const double n = double(to - from);
    return std::sqrt(re * re + im * im) / n * std::sqrt(2.0);
}

// The amplitude envelope of channel 0 over [from, to), one value per frame: the magnitude of the
// analytic signal (a 1023-tap Hilbert filter, good from about 90 Hz), averaged over 1 ms. A pure
// tone's envelope is flat at its peak amplitude; two sounds cancelling in a crossfade show as a dip.
inline std::vector<double> envelope(const PCMBuffer &b, int64_t from, int64_t to)
{
    constexpr int half = 511;
    static const std::vector<double> taps = [] {
        std::vector<double> h(2 * half + 1, 0.0);
        for (int n = -half; n <= half; ++n)
            if (n % 2 != 0)
                h[size_t(n + half)] =
                    2.0 / (std::numbers::pi * n) * (0.54 + 0.46 * std::cos(std::numbers::pi * n / (half + 1)));
        return h;
    }();
    const float *x = b.channel(0);
    auto at = [&](int64_t i) { return i >= 0 && i < b.frameLength() ? double(x[i]) : 0.0; };
    std::vector<double> magnitude;
    for (int64_t i = from - 22; i < to + 22; ++i) {
        double quadrature = 0;
        for (int n = -half; n <= half; n += 2)
            quadrature += taps[size_t(n + half)] * at(i - n);
        magnitude.push_back(std::hypot(at(i), quadrature));
    }
    std::vector<double> smoothed;
    for (int64_t i = 0; i < to - from; ++i) {
        double sum = 0;
        for (int j = 0; j < 44; ++j)
            sum += magnitude[size_t(i + j)];
        smoothed.push_back(sum / 44);
    }
    return smoothed;
}

// Onset of the burst nearest `grid`: where its 1 ms energy first reaches half its peak, in ms from the grid.
inline double onsetMs(const PCMBuffer &b, int64_t grid)
{
    const int64_t from = grid - 882;
    std::vector<double> energy;
    double top = 0;
    for (int64_t k = from; k < grid + 882; ++k) {
        double e = 0;
        for (int j = 0; j < 44; ++j)
            e += double(b.channel(0)[k + j]) * b.channel(0)[k + j];
        energy.push_back(e);
        top = std::max(top, e);
    }
    size_t k = 0;
    while (k < energy.size() && energy[k] < 0.5 * top)
        ++k;
    return double(int64_t(k) + from + 22 - grid) / 44.1;
}

// Largest sample-to-sample step of the left channel in [from, to).
inline double largestStep(const PCMBuffer &b, int64_t from, int64_t to)
{
    double step = 0;
    for (int64_t i = std::max<int64_t>(from, 1); i < to; ++i)
        step = std::max(step, double(std::abs(b.channel(0)[i] - b.channel(0)[i - 1])));
    return step;
}

// The longest run of frames in [from, to) whose left sample stays below `threshold` in magnitude.
inline int64_t longestSilence(const PCMBuffer &b, int64_t from, int64_t to, float threshold)
{
    int64_t longest = 0, run = 0;
    for (int64_t i = from; i < to; ++i) {
        run = std::abs(b.channel(0)[i]) < threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// The lowest 1 ms envelope within [from, to) against the mean envelope over [levelFrom, levelTo).
inline double envelopeDip(const PCMBuffer &b, int64_t from, int64_t to, int64_t levelFrom, int64_t levelTo)
{
    const auto around = envelope(b, from, to);
    const auto steady = envelope(b, levelFrom, levelTo);
    double level = 0;
    for (double e : steady)
        level += e;
    level /= double(steady.size());
    return level > 0 ? *std::min_element(around.begin(), around.end()) / level : 0.0;
}

// Renders `frames` frames of `output` offline in pulls of `block` frames.
inline std::shared_ptr<PCMBuffer> renderOffline(const NodePtr &output, int64_t frames, int block = kMaxFrames)
{
    Engine engine;
    engine.setOutput(output);
    engine.enableManualRenderingMode(kMaxFrames);
    engine.start();
    auto result = std::make_shared<PCMBuffer>(2, frames);
    PCMBuffer chunk(2, kMaxFrames);
    int64_t done = 0;
    while (done < frames) {
        const int n = static_cast<int>(std::min<int64_t>(block, frames - done));
        if (engine.renderOffline(n, chunk) != RenderStatus::Success)
            break;
        for (int c = 0; c < 2; ++c)
            std::copy(chunk.channel(c), chunk.channel(c) + n, result->channel(c) + done);
        done += n;
    }
    result->setFrameLength(done);
    return result;
}

// The sign that real time has passed, however loaded the machine: a reference engine on the null
// device, started now, has pulled `frames`. A device left pulling meanwhile pulls about as many.
inline bool referenceDeviceRendered(int64_t frames)
{
    Engine reference(Engine::Options{.device = DeviceKind::Null});
    reference.setOutput(std::make_shared<Mixer>());
    reference.start();
    return QTest::qWaitFor([&] { return reference.sampleTime() >= frames; }, 20000);
}

// Writes `audio` to a 16-bit WAV file at `path` and returns the path.
inline QString writeWav(const QString &path, const PCMBuffer &audio)
{
    auto writer = makeWavWriter(path.toStdString());
    writer->write(audio);
    writer->finish();
    return path;
}

} // namespace AudioTest

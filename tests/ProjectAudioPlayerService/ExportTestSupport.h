#pragma once

// Fixture audio for export tests, and an independent reader (libsndfile) for what they wrote.

#include "AudioGraph/AudioFileWriter.h"
#include "Core/API/Entity/V3Sample.h"

#include <QFile>
#include <QString>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace exporttest {

// A sample with its audio paths, made at `bpm`, in `key` when one is given.
inline V3Sample sample(const QString &id, QStringList paths, qint64 bpm = 100,
                       std::optional<QString> key = std::nullopt)
{
    V3Sample s;
    s.id = id;
    s.paths = std::move(paths);
    s.originalBpm = bpm;
    if (key) {
        V3ChordProgression progression;
        progression.key = ScaleKey::fromName(*key);
        s.chordProgression = progression;
    }
    return s;
}

// A stereo WAV of `frames` frames: a sine at `frequency` Hz and `level`, or a constant `level` at 0 Hz.
inline void writeTone(const QString &path, int64_t frames, float level, double frequency = 440)
{
    auto writer = AudioGraph::makeWavWriter(QFile::encodeName(path).toStdString());
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i)] =
            frequency == 0 ? level : level * static_cast<float>(std::sin(2 * M_PI * frequency * i / 44100.0));
    const float *channels[] = {samples.data(), samples.data()};
    writer->write(channels, 2, frames);
    writer->finish();
}

struct ReadFile {
    bool ok = false;
    int format = 0;
    int channels = 0;
    int rate = 0;
    int64_t frames = 0;
    std::vector<short> samples; // interleaved

    double rms(int64_t from, int64_t to) const
    {
        double sum = 0;
        for (int64_t i = from * channels; i < to * channels; ++i)
            sum += double(samples[size_t(i)]) * samples[size_t(i)];
        return to > from ? std::sqrt(sum / double((to - from) * channels)) / 32768.0 : 0;
    }
};

inline ReadFile readFile(const QString &path)
{
    ReadFile result;
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return result;
    result.ok = true;
    result.format = info.format;
    result.channels = info.channels;
    result.rate = info.samplerate;
    result.frames = info.frames;
    result.samples.resize(size_t(info.frames * info.channels));
    sf_readf_short(file, result.samples.data(), info.frames);
    sf_close(file);
    return result;
}

// Share of the energy of the left channel's frames [from, from + n) that lies between `low` and
// `high` Hz: the Hann-windowed signal's DFT bins in the band (by Goertzel) against its whole
// energy (Parseval), so no FFT is needed for one band.
inline double bandEnergyShare(const ReadFile &file, double low, double high, int64_t from, int64_t n)
{
    std::vector<double> x(static_cast<size_t>(n));
    double total = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
        x[size_t(i)] = window * file.samples[size_t((from + i) * file.channels)] / 32768.0;
        total += x[size_t(i)] * x[size_t(i)];
    }
    double band = 0;
    for (auto k = int64_t(std::ceil(low * double(n) / file.rate));
         k <= int64_t(std::floor(high * double(n) / file.rate)); ++k) {
        const double c = 2 * std::cos(2 * M_PI * double(k) / double(n));
        double s1 = 0, s2 = 0;
        for (double v : x) {
            const double s = v + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        band += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return total > 0 ? 2 * band / (double(n) * total) : 0;
}

// How far the RMS of a tone of `frequency` Hz over windows of about 20 ms in frames [from, to)
// swings (largest minus smallest), against its mean. The windows hold whole periods, so a steady
// tone gives 0.
inline double envelopeSwing(const ReadFile &file, double frequency, int64_t from, int64_t to)
{
    const auto window = std::llround(std::max(1.0, std::round(0.02 * frequency)) * file.rate / frequency);
    double lowest = 1e9, highest = 0, sum = 0;
    int count = 0;
    for (int64_t at = from; at + window <= to; at += window, ++count) {
        const double level = file.rms(at, at + window);
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
        sum += level;
    }
    return count && sum > 0 ? (highest - lowest) / (sum / count) : 1e9;
}

inline bool isWav16Stereo(const ReadFile &file)
{
    return file.ok && file.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16) && file.channels == 2 && file.rate == 44100;
}

} // namespace exporttest

#pragma once

// Fixture audio for export tests, and an independent reader (libsndfile) for what they wrote.

#include "AudioGraph/AudioFileWriter.h"
#include "Core/API/Entity/V3Sample.h"

#include <QFile>
#include <QString>

#include <sndfile.h>

#include <cmath>
#include <vector>

namespace exporttest {

// A sample with its audio paths, made at `bpm`, in `key` when one is given.
inline V3Sample sample(const QString &id, QStringList paths, qint64 bpm = 100, std::optional<QString> key = std::nullopt)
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
        samples[static_cast<size_t>(i)] = frequency == 0 ? level : level * static_cast<float>(std::sin(2 * M_PI * frequency * i / 44100.0));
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
    std::vector<short> samples;   // interleaved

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

inline bool isWav16Stereo(const ReadFile &file)
{
    return file.ok && file.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16) && file.channels == 2 && file.rate == 44100;
}

} // namespace exporttest

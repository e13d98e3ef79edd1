#pragma once

#include "AudioGraph/PCMBuffer.h"

#include <memory>
#include <string>

namespace AudioGraph {

// Writes stereo float audio at 44100 Hz to a file. write() takes one or two channel buffers
// (mono is written to both channels); finish() completes the file and must succeed for the file
// to be whole. All failures throw AudioError.
class AudioFileWriter {
public:
    virtual ~AudioFileWriter() = default;
    virtual void write(const float *const *channels, int channelCount, int64_t frames) = 0;
    virtual void finish() = 0;

    void write(const PCMBuffer &buffer);
};

// RIFF/WAVE, 16-bit little-endian PCM, 44100 Hz, stereo; overs are clipped, never wrapped.
std::unique_ptr<AudioFileWriter> makeWavWriter(const std::string &path);

// AAC in an MPEG-4 audio (.m4a) container, 44100 Hz, stereo. With the number of frames that will
// be written (expectedFrames > 0), decoders that trim only the encoder delay (FFmpeg's) also
// return exactly that many frames; the edit list holds the true length either way.
std::unique_ptr<AudioFileWriter> makeM4AWriter(const std::string &path, int64_t expectedFrames = 0,
                                               int bitRate = 256000);

} // namespace AudioGraph

#pragma once

#include "AudioGraph/PCMBuffer.h"

#include <memory>
#include <string>

namespace AudioGraph {

// Decodes a WAV, M4A or MP3 file to 32-bit float at 44100 Hz, resampling where needed.
// Mono stays mono; more than two channels are mixed down to stereo. Other containers,
// sample rates outside 8-192 kHz and lengths the file's size cannot hold are refused.
// Every failure, running out of memory included, throws AudioError naming the file and step.
std::shared_ptr<PCMBuffer> decodeAudioFile(const std::string &path);

// An opened audio file: its decoded audio and a read position, for readers that take it in parts.
class AudioFile {
public:
    explicit AudioFile(const std::string &path); // throws AudioError
    // Over audio decoded before (from the file at `path`), shared and not copied.
    AudioFile(std::string path, std::shared_ptr<const PCMBuffer> audio);

    const std::string &path() const { return m_path; }
    int channelCount() const { return m_audio->channelCount(); }
    int64_t length() const { return m_audio->frameLength(); }
    int64_t framePosition() const { return m_position; }
    void setFramePosition(int64_t frame);
    const PCMBuffer &audio() const { return *m_audio; }
    std::shared_ptr<const PCMBuffer> sharedAudio() const { return m_audio; }

    // Copies up to `frames` frames from the read position into `into` at `offset`, advancing the position.
    int64_t read(PCMBuffer &into, int64_t offset, int64_t frames);

private:
    std::string m_path;
    std::shared_ptr<const PCMBuffer> m_audio;
    int64_t m_position = 0;
};

} // namespace AudioGraph

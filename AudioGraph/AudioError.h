#pragma once

#include <stdexcept>
#include <string>

namespace AudioGraph {

// Failures of the engine layer: devices, files, codecs. The text is for logs and error dialogs.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No audio output could be opened: there is none, or the sound server is not there.
class NoAudioOutputError : public AudioError {
public:
    using AudioError::AudioError;
};

} // namespace AudioGraph

#pragma once

#include "AudioGraph/AudioFile.h"
#include "AudioGraph/PCMBuffer.h"
#include "Core/Error/UserText.h"

#include <QString>

#include <memory>
#include <stdexcept>

class AudioNormalizerError : public std::runtime_error, public UserFacingError {
public:
    enum class Code { UnsupportedAudioFormat, BufferAllocationFailed, RenderFailed };

    AudioNormalizerError(Code code, QString formatDescription = {});

    Code code() const { return m_code; }
    // For UnsupportedAudioFormat: the printed form of the source file's format settings.
    const QString &formatDescription() const { return m_formatDescription; }
    QString localizedDescription() const;
    QString userText() const override { return localizedDescription(); }

private:
    Code m_code;
    QString m_formatDescription;
};

// Renders an audio file, faster or slower and shifted by some semitones, into a buffer exactly as
// long as a number of beats at a target tempo (Rubber Band, offline, tempo and pitch in one pass),
// every beat where the target tempo puts it. A file that holds just that many beats is taken for a
// loop: the result joins onto itself without a click or a dip. A source shorter than that ends in silence; a
// longer one is cut.
namespace AudioNormalizer {

// sourceBPM 0 or below keeps the source's speed; semitones 0 keeps its pitch. The result has the
// file's channel count, 32-bit float at sampleRate, and beats x 60 / targetBPM x sampleRate frames
// (truncated, at least 1). Throws AudioNormalizerError. The file's read position is frame 0 afterwards.
std::shared_ptr<AudioGraph::PCMBuffer> normalize(AudioGraph::AudioFile &file, double sourceBPM, double targetBPM,
                                                 double beats, double sampleRate, double semitones = 0.0);

} // namespace AudioNormalizer

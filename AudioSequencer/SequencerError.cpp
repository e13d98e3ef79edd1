/*
 * Builds sequencer errors and their English texts. A factory passes the kind, plus a detail or an
 * index where there is one, to the private constructor. The constructor calls errorDescription()
 * and stores the result in the std::runtime_error base, so what(), userText() and
 * errorDescription() carry the same sentence. recoverySuggestion() is separate and is not part of
 * what().
 */
#include "AudioSequencer/SequencerError.h"

namespace {
// Tests whether a detail is present, not whether it has characters: an empty string still adds the
// joiner and gives "Failed to load sampler: ". Without a detail the sentence is returned
// unchanged.
QString withSuffix(const QString &sentence, const std::optional<QString> &detail,
                   const QString &joiner = QStringLiteral(": "))
{
    return detail ? sentence + joiner + *detail : sentence;
}
} // namespace

// The base is initialised before the members, so it cannot receive the description yet and starts
// with the class name.
SequencerError::SequencerError(Kind kind, std::optional<QString> detail, int index)
    : std::runtime_error("SequencerError")
    , m_kind(kind)
    , m_detail(std::move(detail))
    , m_index(index)
{
    // Runs once the members are set, because errorDescription() reads them. Only the base part is
    // assigned; kind, detail and index stay as they are. For audioFileNotFound with "a.wav",
    // what() becomes "Audio file not found at path: a.wav".
    static_cast<std::runtime_error &>(*this) = std::runtime_error(errorDescription().toStdString());
}

// Like the other factories, returns a braced list that calls the constructor implicitly; marking
// that constructor explicit would stop these returns from compiling.
SequencerError SequencerError::engineStartFailed(std::optional<QString> u)
{
    return {Kind::engineStartFailed, std::move(u)};
}
SequencerError SequencerError::samplerLoadingFailed(std::optional<QString> u)
{
    return {Kind::samplerLoadingFailed, std::move(u)};
}
SequencerError SequencerError::audioFileNotFound(std::optional<QString> p)
{
    return {Kind::audioFileNotFound, std::move(p)};
}
// Stores the index unchecked. The range 0 to 7 exists only in the texts, so the caller decides
// what counts as invalid; 8 gives "Invalid track index: 8. Must be between 0 and 7."
SequencerError SequencerError::invalidTrackIndex(int index)
{
    return {Kind::invalidTrackIndex, std::nullopt, index};
}
SequencerError SequencerError::audioFileLoadingFailed(std::optional<QString> u)
{
    return {Kind::audioFileLoadingFailed, std::move(u)};
}
SequencerError SequencerError::audioSlicingFailed(std::optional<QString> u)
{
    return {Kind::audioSlicingFailed, std::move(u)};
}
SequencerError SequencerError::unsupportedAudioFormat(std::optional<QString> f)
{
    return {Kind::unsupportedAudioFormat, std::move(f)};
}
SequencerError SequencerError::sequencerNotInitialized()
{
    return {Kind::sequencerNotInitialized, std::nullopt};
}
SequencerError SequencerError::timePitchNodeNotInitialized()
{
    return {Kind::timePitchNodeNotInitialized, std::nullopt};
}
SequencerError SequencerError::bufferAllocationFailed()
{
    return {Kind::bufferAllocationFailed, std::nullopt};
}

// Also called from the constructor, so it may depend only on members that are already initialised
// there. The kinds that carry no detail return fixed sentences and skip withSuffix().
QString SequencerError::errorDescription() const
{
    switch (m_kind) {
    case Kind::engineStartFailed: return withSuffix(QStringLiteral("Failed to start audio engine"), m_detail);
    case Kind::samplerLoadingFailed: return withSuffix(QStringLiteral("Failed to load sampler"), m_detail);
    case Kind::audioFileNotFound:
        // Replaces the default ": " so that the detail reads as a location.
        return withSuffix(QStringLiteral("Audio file not found"), m_detail, QStringLiteral(" at path: "));
    case Kind::invalidTrackIndex:
        return QStringLiteral("Invalid track index: %1. Must be between 0 and 7.").arg(m_index);
    case Kind::audioFileLoadingFailed:
        return withSuffix(QStringLiteral("Failed to load audio file into sampler"), m_detail);
    case Kind::audioSlicingFailed: return withSuffix(QStringLiteral("Failed to slice audio file"), m_detail);
    case Kind::unsupportedAudioFormat: return withSuffix(QStringLiteral("Unsupported audio format"), m_detail);
    case Kind::sequencerNotInitialized:
        return QStringLiteral("Sequencer not properly initialized. Please restart the audio session.");
    case Kind::timePitchNodeNotInitialized:
        return QStringLiteral("Time pitch node not initialized. Audio effects may not work properly.");
    case Kind::bufferAllocationFailed:
        return QStringLiteral("Failed to allocate audio buffer. Device may be low on memory.");
    }
    // A value outside the enumerators gives an empty string, which would also leave what() empty.
    return {};
}

// Depends on the kind alone; detail and index play no part in the advice.
QString SequencerError::recoverySuggestion() const
{
    switch (m_kind) {
    case Kind::engineStartFailed: return QStringLiteral("Check audio permissions and try restarting the app.");
    case Kind::samplerLoadingFailed: return QStringLiteral("Try using a different audio file or restart the app.");
    case Kind::audioFileNotFound: return QStringLiteral("Ensure the file exists and is accessible.");
    case Kind::invalidTrackIndex: return QStringLiteral("Use a track index between 0 and 7.");
    case Kind::audioFileLoadingFailed:
        return QStringLiteral("Check if the audio file is valid and supported (WAV, M4A, MP3).");
    case Kind::audioSlicingFailed:
        return QStringLiteral("Try using a different audio file or check if the BPM is valid.");
    case Kind::unsupportedAudioFormat: return QStringLiteral("Use supported audio formats: WAV, M4A, or MP3.");
    case Kind::sequencerNotInitialized: return QStringLiteral("Restart the audio session or the app.");
    case Kind::timePitchNodeNotInitialized: return QStringLiteral("Restart the audio session to enable effects.");
    case Kind::bufferAllocationFailed:
        return QStringLiteral("Close other audio apps or restart the device to free up memory.");
    }
    return {};
}

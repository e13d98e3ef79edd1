/*
 * Declares an exception that can be caught as a std::runtime_error or through the UserFacingError
 * interface. Objects come from the named factories, which pair each kind with the data that
 * belongs to it, and are read through const accessors.
 */
#pragma once

#include "Core/Error/UserText.h"

#include <QString>

#include <optional>
#include <stdexcept>

// Failures of the preview sequencer, with fixed English texts.
class SequencerError : public std::runtime_error, public UserFacingError {
public:
    // A new kind needs a factory, a case in both text switches of this class and one in
    // SampleSelectionErrorHandler::audioEngineErrorText().
    enum class Kind {
        engineStartFailed,
        samplerLoadingFailed,
        audioFileNotFound,
        invalidTrackIndex,
        audioFileLoadingFailed,
        audioSlicingFailed,
        unsupportedAudioFormat,
        sequencerNotInitialized,
        timePitchNodeNotInitialized,
        bufferAllocationFailed,
    };

    static SequencerError engineStartFailed(std::optional<QString> underlying);
    static SequencerError samplerLoadingFailed(std::optional<QString> underlying);
    static SequencerError audioFileNotFound(std::optional<QString> path);
    static SequencerError invalidTrackIndex(int index);
    static SequencerError audioFileLoadingFailed(std::optional<QString> underlying);
    static SequencerError audioSlicingFailed(std::optional<QString> underlying);
    static SequencerError unsupportedAudioFormat(std::optional<QString> format);
    static SequencerError sequencerNotInitialized();
    static SequencerError timePitchNodeNotInitialized();
    static SequencerError bufferAllocationFailed();

    Kind kind() const { return m_kind; }
    // The underlying error's description, the path or the format, when the case carries one.
    const std::optional<QString> &detail() const { return m_detail; }
    // Meaningful only for invalidTrackIndex. Other kinds report 0, which is also a usable track
    // index, so check kind() first.
    int index() const { return m_index; }

    QString errorDescription() const;
    QString userText() const override { return errorDescription(); }
    QString recoverySuggestion() const;

private:
    // Private so that callers cannot pair a kind with the wrong data.
    SequencerError(Kind kind, std::optional<QString> detail, int index = 0);

    Kind m_kind;
    std::optional<QString> m_detail;
    int m_index = 0;
};

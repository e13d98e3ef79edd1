#pragma once

#include "AudioSequencer/SequencerError.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"

#include <QString>

#include <exception>
#include <optional>

// Turns an error of fetching, loading, playing or auditioning audio into one error
// toast (sample selection and the song editor show the same texts); a cancellation
// shows nothing.
// Main thread only.
namespace SampleSelectionErrorHandler {

// The text a toast would show, in the app language; none for a cancellation.
std::optional<QString> text(const std::exception_ptr &error);
QString fetcherErrorText(TrackAudioFileFetcher::FetcherError::Kind kind);
QString audioEngineErrorText(SequencerError::Kind kind);
QString genericErrorText();
// The project's audio did not load (the screen offers to try again).
QString audioNotLoadedText();

void toast(const std::exception_ptr &error);
void fetcherErrorToast(const TrackAudioFileFetcher::FetcherError &error);
void audioEngineErrorToast(const SequencerError &error);
void genericErrorToast();
void audioNotLoadedToast();

} // namespace SampleSelectionErrorHandler

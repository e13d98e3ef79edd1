/*
 * Maps audio failures to English or Japanese messages and passes them to the notification client
 * as errors. The text functions only choose wording; the toast functions obtain a text and end in
 * showError(). Callers that know the error type use the typed functions, while text() and toast()
 * take a std::exception_ptr and find the type by rethrowing it. An empty optional from text()
 * means that nothing is to be shown. The main-thread check sits in showError(), so choosing a text
 * does not pass through it.
 */
#include "AudioSequencer/SampleSelectionErrorHandler.h"

#include "AudioGraph/AudioError.h"
#include "Core/Environment/Localized.h"
#include "Core/Error/UserText.h"
#include "Core/Task/MainThread.h"
#include "Core/Client/NotificationClient.h"
#include "Core/Dependencies/Dependencies.h"

using Localization::localized;

namespace SampleSelectionErrorHandler {

// Works from the kind alone, so whatever else the FetcherError carries does not reach the message.
QString fetcherErrorText(TrackAudioFileFetcher::FetcherError::Kind kind)
{
    using Kind = TrackAudioFileFetcher::FetcherError::Kind;
    switch (kind) {
    case Kind::failedToCreateStorage:
        return localized(QStringLiteral("Failed to initialize audio storage. Please restart the app."),
                         QStringLiteral("オーディオストレージの初期化に失敗しました。アプリを再起動してください。"));
    case Kind::failedToDownload:
        return localized(
            QStringLiteral("Failed to download audio file. Check your internet connection."),
            QStringLiteral("オーディオファイルのダウンロードに失敗しました。インターネット接続を確認してください。"));
    case Kind::failedToSaveToCache:
        return localized(QStringLiteral("Failed to save audio file. Check available storage space."),
                         QStringLiteral("オーディオファイルの保存に失敗しました。空き容量を確認してください。"));
    case Kind::failedToGetCachePath:
        return localized(
            QStringLiteral("Audio cache error. Please clear app data and try again."),
            QStringLiteral(
                "オーディオキャッシュエラーが発生しました。アプリのデータを削除してからもう一度お試しください。"));
    }
    // Reached for a kind without a case above. The switch has no default, which lets compilers
    // that check enum switches point out a newly added kind.
    return genericErrorText();
}

// Takes only the kind, so the error's detail and index are dropped. For invalidTrackIndex(9) the
// user reads "Invalid track operation. Please try again.", while errorDescription() gives "Invalid
// track index: 9. Must be between 0 and 7."
QString audioEngineErrorText(SequencerError::Kind kind)
{
    using Kind = SequencerError::Kind;
    switch (kind) {
    case Kind::engineStartFailed:
        return localized(
            QStringLiteral("Audio engine failed to start. Check audio permissions."),
            QStringLiteral("オーディオエンジンを開始できませんでした。オーディオの権限を確認してください。"));
    case Kind::samplerLoadingFailed:
        return localized(QStringLiteral("Failed to load audio samples. Please try again."),
                         QStringLiteral("サンプルの読み込みに失敗しました。もう一度お試しください。"));
    case Kind::audioFileNotFound:
        return localized(QStringLiteral("Audio file missing. Please reload the project."),
                         QStringLiteral("オーディオファイルが見つかりません。プロジェクトを再読み込みしてください。"));
    case Kind::invalidTrackIndex:
        return localized(QStringLiteral("Invalid track operation. Please try again."),
                         QStringLiteral("無効なトラック操作です。もう一度お試しください。"));
    case Kind::audioFileLoadingFailed:
        return localized(QStringLiteral("Failed to load audio file. Please try again."),
                         QStringLiteral("オーディオファイルの読み込みに失敗しました。もう一度お試しください。"));
    case Kind::audioSlicingFailed:
        return localized(QStringLiteral("Failed to process audio. Please try a different file."),
                         QStringLiteral("オーディオの処理に失敗しました。別のファイルをお試しください。"));
    case Kind::unsupportedAudioFormat:
        // SequencerError::recoverySuggestion() names the same three formats; a change to the list
        // has to be made in both places.
        return localized(QStringLiteral("Unsupported audio format. Please use WAV, M4A, or MP3."),
                         QStringLiteral("対応していないオーディオ形式です。WAV、M4A、MP3のいずれかをご使用ください。"));
    case Kind::sequencerNotInitialized:
        return localized(QStringLiteral("Audio system not ready. Please restart the app."),
                         QStringLiteral("オーディオシステムの準備ができていません。アプリを再起動してください。"));
    case Kind::timePitchNodeNotInitialized:
        return localized(QStringLiteral("Failed to increment pitch. Please try again."),
                         QStringLiteral("ピッチの変更に失敗しました。もう一度お試しください。"));
    case Kind::bufferAllocationFailed:
        return localized(QStringLiteral("Out of memory. Please close other apps and try again."),
                         QStringLiteral("メモリが不足しています。他のアプリを閉じてからもう一度お試しください。"));
    }
    return genericErrorText();
}

// Shared fallback: both kind switches end here, and so does text() when causeText() finds no
// cause.
QString genericErrorText()
{
    return localized(QStringLiteral("Audio system error. Please try again."),
                     QStringLiteral("オーディオシステムエラーが発生しました。もう一度お試しください。"));
}

QString audioNotLoadedText()
{
    return localized(QStringLiteral("The project's audio could not be loaded. Please try again."),
                     QStringLiteral("プロジェクトのオーディオを読み込めませんでした。もう一度お試しください。"));
}

// The pointer must not be null, because std::rethrow_exception requires a real exception.
std::optional<QString> text(const std::exception_ptr &error)
{
    try {
        // Rethrowing is how the concrete type behind the pointer is recovered. Handlers are tried
        // from top to bottom, so the specific types come first and the catch-all must stay last.
        // No exception caught here leaves through these handlers unless building the text itself
        // throws.
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return std::nullopt;
    } catch (const TrackAudioFileFetcher::FetcherError &e) {
        return fetcherErrorText(e.kind());
    } catch (const SequencerError &e) {
        // Uses the localized text for the kind rather than the error's own userText(), which is
        // fixed English.
        return audioEngineErrorText(e.kind());
    } catch (const AudioGraph::NoAudioOutputError &) {
        return std::nullopt; // the application has told the user already
    } catch (...) {
        // A failed request that knows its cause (no connection, the service's refusal) says so.
        return causeText(error).value_or(genericErrorText());
    }
}

// The one route from this namespace to the notification client; a new toast function should go
// through it to keep the thread check.
static void showError(const QString &text)
{
    MELVARON_ASSERT_MAIN_THREAD();
    Dependencies::current().get<NotificationClient>().error(text);
}

void toast(const std::exception_ptr &error)
{
    // Without a text, showError() is not called, so a cancellation reaches neither the thread
    // assertion nor the client.
    if (const auto shown = text(error))
        showError(*shown);
}

// For callers that already hold the typed error: no rethrow takes place, and a toast is requested
// every time, as there is no silent case here.
void fetcherErrorToast(const TrackAudioFileFetcher::FetcherError &error)
{
    showError(fetcherErrorText(error.kind()));
}
void audioEngineErrorToast(const SequencerError &error)
{
    showError(audioEngineErrorText(error.kind()));
}
void genericErrorToast()
{
    showError(genericErrorText());
}
// Takes no error, so the caller decides when this message fits; toast() does not arrive at it by
// itself.
void audioNotLoadedToast()
{
    showError(audioNotLoadedText());
}

} // namespace SampleSelectionErrorHandler

/*
 * Keeps the sample selection preview's audio state in step with its sequencer. Project files and
 * tempo-resolved sample files flow into one path-to-URL map, and from there into sequencer slots,
 * with one renewed fetch for a file that does not decode. Auditions run through a single task
 * handle, so a new one cancels the last, while clean-up work on slots goes into a separate task
 * scope. After an await, the token is checked before members are written, so a superseded or
 * destroyed caller changes nothing. An audition needs a preview slot set beforehand, and a
 * sequencer to load into.
 */
#include "SampleSelectionFeature/Audio/SampleSelectionPreviewAudio.h"

#include "AudioGraph/AudioError.h"
#include "AudioSequencer/AudioSequencer.h"
#include "AudioSequencer/SequencerError.h"
#include "Core/Audio/AudioNormalizer.h"
#include "Core/Error/ErrorHandler.h"

#include <QUnhandledException>
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Task/MainThread.h"
#include "AudioSequencer/SampleSelectionErrorHandler.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"

// The fetcher and the session coordinator are looked up when a function is called, not when this
// table is built.
SampleSelectionAudio SampleSelectionAudio::live()
{
    SampleSelectionAudio audio;
    audio.fetchProjectFiles = [](V3Project project, CancellationToken token) {
        return TrackAudioFileFetcher::shared().fetchAudioFiles(std::move(project), std::move(token));
    };
    audio.fetchFiles = [](QStringList paths, CancellationToken token) {
        return TrackAudioFileFetcher::shared().fetchAudioFiles(std::move(paths), std::move(token));
    };
    audio.refetchFiles = [](QStringList paths, CancellationToken token) {
        return TrackAudioFileFetcher::shared().refetchAudioFiles(std::move(paths), std::move(token));
    };
    audio.makeSequencer = [](double bpm, ScaleKey key) -> std::shared_ptr<AudioSequencing> {
        return std::make_shared<AudioSequencer>(bpm, std::move(key));
    };
    audio.addSessionListener = [](AudioSessionListenerCallbacks callbacks) {
        return AudioSessionCoordinator::shared().addListener(std::move(callbacks));
    };
    audio.removeSessionListener = [](AudioSessionListenerToken token) {
        AudioSessionCoordinator::shared().removeListener(token);
    };
    return audio;
}

// The resolver must be built from m_audio, not from the parameter, which has been moved from by
// then. That relies on m_audio being declared before m_resolver.
SampleSelectionPreviewAudio::SampleSelectionPreviewAudio(SampleSelectionAudio audio, AnalyticsClient analytics,
                                                         QObject *parent)
    : QObject(parent)
    , m_audio(std::move(audio))
    , m_analytics(std::move(analytics))
    , m_resolver(m_audio.fetchFiles)
{
}

SampleSelectionPreviewAudio::~SampleSelectionPreviewAudio()
{
    m_tasks.cancel();
    m_auditionTask.cancel();
    removeSessionListener();
    // A sequencer left behind must not go on playing: stop and release it once its running
    // calls are done.
    if (auto sequencer = std::move(m_sequencer)) {
        // The coroutine outlives both this object and the temporary lambda, so the sequencer is a
        // parameter, kept in the coroutine's own frame, where a capture would die with the lambda.
        // If stop() throws, cleanup() is skipped and the error is only logged.
        [](std::shared_ptr<AudioSequencing> sequencer) -> QCoro::Task<> {
            try {
                co_await sequencer->stop();
                co_await sequencer->cleanup();
            } catch (const std::exception &e) {
                qCWarning(lcSampleSelection) << "Audio sequencer cleanup failed:" << e.what();
            }
        }(std::move(sequencer));
    }
}

// --- the sequencer ---

void SampleSelectionPreviewAudio::makeSequencer(double bpm, ScaleKey key, std::function<void()> onInterruption)
{
    // If the factory throws, the previous sequencer and its listener stay as they were.
    m_sequencer = m_audio.makeSequencer(bpm, std::move(key));
    emit sequencerChanged();
    // The old registration goes first: overwriting its token would leave a listener that could no
    // longer be removed.
    removeSessionListener();
    m_sessionListener =
        m_audio.addSessionListener(AudioSessionListenerCallbacks::queuedTo(this, onInterruption, {}, onInterruption));
}

// Leaves m_sequencer null, so a second call returns null and emits nothing.
std::shared_ptr<AudioSequencing> SampleSelectionPreviewAudio::takeSequencer()
{
    removeSessionListener();
    std::shared_ptr<AudioSequencing> sequencer = std::move(m_sequencer);
    if (sequencer)
        emit sequencerChanged();
    return sequencer;
}

void SampleSelectionPreviewAudio::removeSessionListener()
{
    if (m_sessionListener) {
        m_audio.removeSessionListener(*m_sessionListener);
        m_sessionListener.reset();
    }
}

// --- files and slots ---

void SampleSelectionPreviewAudio::setFiles(std::optional<QMap<QString, QUrl>> files)
{
    if (m_files == files)
        return;
    m_files = std::move(files);
    emit filesChanged();
}

// Fetched entries win over existing ones, so a path fetched again takes its fresh URL. Even an
// empty batch turns an unset map into an empty one and emits the signal.
void SampleSelectionPreviewAudio::mergeFetchedFiles(const QMap<QString, QUrl> &fetched)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_files)
        m_files.emplace();
    for (auto it = fetched.constBegin(); it != fetched.constEnd(); ++it)
        m_files->insert(it.key(), it.value());
    emit filesChanged();
}

QCoro::Task<> SampleSelectionPreviewAudio::fetchProjectFiles(V3Project project, CancellationToken token)
{
    // The result replaces the whole map, unlike a merge; if cancelled meanwhile, the map held
    // before stays.
    QMap<QString, QUrl> fetched = co_await m_audio.fetchProjectFiles(std::move(project), token);
    token.throwIfCancelled();
    setFiles(std::move(fetched));
}

QCoro::Task<bool> SampleSelectionPreviewAudio::replaceSlotWithSample(std::shared_ptr<AudioSequencing> sequencer,
                                                                     int slot, V3Sample sample, qint64 bpm,
                                                                     CancellationToken token)
{
    // Resolving works on a copy, so m_files stays untouched until the token has been checked.
    QMap<QString, QUrl> files = m_files.value_or(QMap<QString, QUrl>{});
    const auto resolved = co_await m_resolver.resolve(sample, bpm, files, token);
    token.throwIfCancelled();
    if (!resolved)
        co_return false;
    mergeFetchedFiles(files);
    std::optional<ScaleKey> sampleKey;
    if (sample.chordProgression)
        sampleKey = sample.chordProgression->key;
    const double fileBpm = resolved->bpm;
    // Lets the code below tell whether the load had to fetch again: only then has an entry changed
    // and a second merge, with its signal, is due.
    const QMap<QString, QUrl> before = files;
    co_await loadFetchingAgainOnce(
        resolved->url, files,
        [&](QUrl url) { return sequencer->replaceTrack(std::move(url), slot, sampleKey, sample.stemId, fileBpm); },
        token);
    if (files != before)
        mergeFetchedFiles(files);
    co_return true;
}

namespace {
// The sequencer could not read the file it was given: missing, or not audio that decodes.
bool isUnreadableFile(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AudioGraph::NoAudioOutputError &) {
        // Caught ahead of AudioError because a missing output says nothing about the file;
        // fetching it again would not help.
        return false;
    } catch (const AudioGraph::AudioError &) {
        return true;
    } catch (const AudioNormalizerError &) {
        return true;
    } catch (const SequencerError &e) {
        // Other sequencer errors are not blamed on the file.
        return e.kind() == SequencerError::Kind::audioFileNotFound;
    } catch (const QUnhandledException &e) { // the decoder's error, from the pool
        // Looks at the wrapped exception by the same rules; a wrapper holding none counts as no
        // file fault.
        return e.exception() && isUnreadableFile(e.exception());
    } catch (...) {
        return false;
    }
}
} // namespace

// Example: files holds a → u1 and load(u1) fails to decode. Path a is fetched again and gives u2,
// files becomes a → u2, and load(u2) runs. If that fails too, its error goes to the caller, as
// nothing catches it here.
QCoro::Task<> SampleSelectionPreviewAudio::loadFetchingAgainOnce(QUrl url, QMap<QString, QUrl> &files,
                                                                 std::function<QCoro::Task<>(QUrl)> load,
                                                                 CancellationToken token)
{
    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block, and the renewed fetch has to wait.
    std::exception_ptr failure;
    try {
        co_await load(url);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    token.throwIfCancelled();
    // A reverse lookup by value: a URL not in the map gives an empty path, and then the first
    // error is rethrown since there is nothing to fetch by.
    const QString path = files.key(url);
    if (path.isEmpty() || !m_audio.refetchFiles || !isUnreadableFile(failure))
        std::rethrow_exception(failure);
    qCWarning(lcSampleSelection) << "audio file unreadable, fetching it again:" << ErrorHandler::describe(failure);
    const QStringList paths{path};
    const QMap<QString, QUrl> fetched = co_await m_audio.refetchFiles(paths, token);
    token.throwIfCancelled();
    // Without a fresh copy the caller gets the original load error, which says more than a missing
    // entry.
    if (!fetched.contains(path))
        std::rethrow_exception(failure);
    const QUrl fresh = fetched.value(path);
    files.insert(path, fresh);
    co_await load(fresh);
}

// A track already mapped moves to the new slot. Nothing here checks whether another track holds
// it; isSlotTaken answers that.
void SampleSelectionPreviewAudio::setTrackSlot(const QString &trackId, int slot)
{
    m_trackIndexMapping.insert(trackId, slot);
    emit trackIndexMappingChanged();
}

bool SampleSelectionPreviewAudio::removeTrackSlot(const QString &trackId)
{
    if (!m_trackIndexMapping.remove(trackId))
        return false;
    emit trackIndexMappingChanged();
    return true;
}

bool SampleSelectionPreviewAudio::isSlotTaken(int slot) const
{
    // The map is keyed by track, so its values are searched. An audition slot does not count as
    // taken until a track is mapped to it.
    return std::find(m_trackIndexMapping.cbegin(), m_trackIndexMapping.cend(), slot) != m_trackIndexMapping.cend();
}

void SampleSelectionPreviewAudio::clearTrackSlots()
{
    if (m_trackIndexMapping.isEmpty())
        return;
    m_trackIndexMapping.clear();
    emit trackIndexMappingChanged();
}

// --- auditions ---

void SampleSelectionPreviewAudio::setPreviewSlotIndex(std::optional<int> slot)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (slot == m_previewSlotIndex)
        return;
    // The load record belongs to the old slot. Setting the same slot again returns earlier and
    // keeps the record.
    m_previewLoaded.reset();
    m_previewSlotIndex = slot;
    emit previewSlotIndexChanged();
}

void SampleSelectionPreviewAudio::clearPreviewSample()
{
    if (!m_previewSample)
        return;
    m_previewSample.reset();
    emit previewSampleChanged();
}

void SampleSelectionPreviewAudio::setLoadingSampleId(std::optional<QString> id)
{
    if (m_loadingSampleId == id)
        return;
    m_loadingSampleId = std::move(id);
    emit loadingSampleIdChanged();
}

bool SampleSelectionPreviewAudio::isPreviewing(const V3Sample &sample) const
{
    // Compares ids only, whereas audition() compares whole samples, so a changed sample under the
    // same id still emits the signal there.
    return m_previewSample && m_previewSample->id == sample.id;
}

bool SampleSelectionPreviewAudio::isLoadingSample(const V3Sample &sample) const
{
    return m_loadingSampleId == sample.id;
}

// The sample shows as previewed at once, before its audio is loaded, and is cleared again if
// loading fails. The loading mark is not set here; the run only clears it.
void SampleSelectionPreviewAudio::audition(const V3Sample &sample, qint64 bpm)
{
    MELVARON_ASSERT_MAIN_THREAD();
    Q_ASSERT(m_previewSlotIndex);
    if (m_previewSample != sample) {
        m_previewSample = sample;
        emit previewSampleChanged();
    }
    // Copied now, so a later change of the preview slot does not redirect this run.
    const int slot = *m_previewSlotIndex;
    // Starting anew cancels the audition before, which then writes nothing.
    m_auditionTask.start(
        [this, sample, slot, bpm](CancellationToken token) { return auditionInSlot(sample, slot, bpm, token); });
}

QCoro::Task<> SampleSelectionPreviewAudio::auditionInSlot(V3Sample sample, int slot, qint64 bpm,
                                                          CancellationToken token)
{
    // The local reference keeps the sequencer alive across the awaits, even if takeSequencer()
    // hands it away meanwhile.
    const std::shared_ptr<AudioSequencing> sequencer = m_sequencer;
    if (!sequencer) {
        setLoadingSampleId(std::nullopt);
        co_return;
    }
    // The slot is being refilled: until it holds this sample it holds nothing anyone may add.
    m_previewLoaded.reset();
    std::exception_ptr failure;
    try {
        const bool replaced = co_await replaceSlotWithSample(sequencer, slot, sample, bpm, token);
        token.throwIfCancelled();
        setLoadingSampleId(std::nullopt);
        if (replaced) {
            m_previewLoaded = PreviewLoad{slot, sample.id};
            if (m_analytics.track)
                m_analytics.track(AnalyticsEvent::SamplePreviewed{sample.stemId, AnalyticsEvent::Editor::loop});
            co_return;
        }
    } catch (const CancelledError &) {
        // A cancelled run leaves the loading mark alone, since it may already belong to the next
        // audition.
        throw;
    } catch (...) {
        // A run that was superseded and also failed ends as cancelled, without a toast or any
        // change to the newer audition's state.
        token.throwIfCancelled();
        setLoadingSampleId(std::nullopt);
        failure = std::current_exception();
    }
    // The list must not mark a sample the slot does not play, nor the slot go on with an older one.
    reportMissingAudio(failure);
    // Reached when loading failed or no file resolved; in the second case failure is null, which
    // selects the download error toast.
    clearPreviewSample();
    co_await silenceSlot(sequencer, slot);
}

bool SampleSelectionPreviewAudio::playsInPreviewSlot(int slot, const QString &sampleId) const
{
    // While an audition runs the slot's content is in flux, so the answer is no for any sample,
    // even the one loaded before.
    return !m_auditionTask.isRunning() && m_previewLoaded == PreviewLoad{slot, sampleId};
}

void SampleSelectionPreviewAudio::markLoadedInPreviewSlot(int slot, const QString &sampleId)
{
    // Only records the load; the caller has already filled the slot. Call it after
    // setPreviewSlotIndex, which drops the record when the slot changes.
    m_previewLoaded = PreviewLoad{slot, sampleId};
}

QCoro::Task<> SampleSelectionPreviewAudio::silenceSlot(std::shared_ptr<AudioSequencing> sequencer, int slot)
{
    try {
        co_await sequencer->removeTrack(slot);
    } catch (const std::exception &) {
        // An empty slot is as good as a cleared one.
    }
}

void SampleSelectionPreviewAudio::reportMissingAudio(const std::exception_ptr &failure)
{
    if (failure)
        SampleSelectionErrorHandler::toast(failure);
    else // no file of the sample could be fetched
        SampleSelectionErrorHandler::fetcherErrorToast(TrackAudioFileFetcher::FetcherError(
            TrackAudioFileFetcher::FetcherError::Kind::failedToDownload, QUrl(), {}));
}

void SampleSelectionPreviewAudio::stopAudition()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_auditionTask.cancel();
    clearPreviewSample();
    setLoadingSampleId(std::nullopt);
    const std::shared_ptr<AudioSequencing> sequencer = m_sequencer;
    if (!m_previewSlotIndex || !sequencer)
        return;
    const int slot = *m_previewSlotIndex;
    // Cleared before the slot is emptied, so no audition is aimed at it meanwhile; audition()
    // requires a slot, so it has to wait for the next one.
    setPreviewSlotIndex(std::nullopt);
    m_tasks.start([this, sequencer, slot](CancellationToken alive) -> QCoro::Task<> {
        co_await silenceSlot(sequencer, slot);
        alive.throwIfCancelled();
        // Asked only after the removal, so the slot just emptied can be chosen again.
        const std::optional<int> next = co_await sequencer->firstFreeSlotIndex();
        // The destructor cancels m_tasks, so this check must come before the member call below,
        // which needs the object alive.
        alive.throwIfCancelled();
        setPreviewSlotIndex(next);
    });
}

// Unlike stopAudition, no new preview slot is chosen. The clearing task captures no this, as it
// writes no member afterwards.
void SampleSelectionPreviewAudio::endAuditions()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_auditionTask.cancel();
    if (m_previewSlotIndex) {
        const int slot = *m_previewSlotIndex;
        setPreviewSlotIndex(std::nullopt);
        if (const std::shared_ptr<AudioSequencing> sequencer = m_sequencer)
            m_tasks.start([sequencer, slot](CancellationToken) { return silenceSlot(sequencer, slot); });
    }
    clearPreviewSample();
    setLoadingSampleId(std::nullopt);
}

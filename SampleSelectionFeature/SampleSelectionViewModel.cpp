#include "SampleSelectionFeature/SampleSelectionViewModel.h"

#include "CoreUI/Common/PromptCacheHooks.h"
#include "AudioSequencer/AudioSequencer.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Music/EffectCodec.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/ProjectState/StaticSampleQueryBuilder.h"
#include "Core/ProjectState/V3ProjectFactory.h"
#include "Core/Environment/Localized.h"
#include "V3APIClient/V3APICancellation.h"
#include "Core/Task/CancellationScope.h"
#include "Core/Task/MainThread.h"
#include "ProjectAudioPlayerService/ExportFiles.h"
#include "SampleSelectionFeature/SampleSelectionErrorHandler.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"
#include "CoreUI/Component/ToastManager.h"
#include "CoreUI/GenreAssets.h"
#include "CoreUI/Handler/ErrorHandler.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcSampleSelection, "com.melvaron.sampleselection.viewmodel")

namespace SampleSelectionTasks {

bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Awaits one sequencer call; its failure is shown, a cancellation passed on.
QCoro::Task<> showingFailure(QCoro::Task<> call, CancellationToken token)
{
    try {
        co_await std::move(call);
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        token.throwIfCancelled();
        SampleSelectionErrorHandler::toast(std::current_exception());
    }
    token.throwIfCancelled();
}

} // namespace SampleSelectionTasks

using SampleSelectionTasks::isCancellation;
using SampleSelectionTasks::showingFailure;

SampleSelectionAudio SampleSelectionAudio::live()
{
    SampleSelectionAudio audio;
    audio.fetchProjectFiles = [](V3Project project, CancellationToken token) {
        return TrackAudioFileFetcher::shared().fetchAudioFiles(std::move(project), std::move(token));
    };
    audio.fetchFiles = [](QStringList paths, CancellationToken token) {
        return TrackAudioFileFetcher::shared().fetchAudioFiles(std::move(paths), std::move(token));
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

SampleSelectionViewModel::SampleSelectionViewModel(std::shared_ptr<V3ProjectState> projectState,
                                                   QMap<QString, QString> genreTags, V3InstrumentTags instrumentTags,
                                                   std::optional<QStringList> selectedGenreKeys,
                                                   OnProjectSaved onProjectSaved, SampleSelectionAudio audio,
                                                   QObject *parent)
    : QObject(parent),
      m_projectState(std::move(projectState)),
      m_onProjectSaved(std::move(onProjectSaved)),
      m_audio(std::move(audio)),
      m_analytics(Dependencies::current().get<AnalyticsClient>()),
      m_api(Dependencies::current().get<V3APIClient>()),
      m_exporter(Dependencies::current().get<V3AudioExporter>()),
      m_audioResolver(m_audio.fetchFiles),
      m_genreTags(std::move(genreTags)),
      m_instrumentTags(std::move(instrumentTags)),
      m_selectedGenreKeys(std::move(selectedGenreKeys)),
      m_localStore(Dependencies::current().get<LocalStore>())
{
    MELVARON_ASSERT_MAIN_THREAD();
    const V3ProjectState &state = *m_projectState;
    m_selectedProject = state.project();
    m_originalProjectBpm = state.bpmSelectionBaseline();
    m_originalProjectKey = state.keySelectionBaselineKey();
    m_keySelectionOffset = state.keySelectionOffset();
    // Whether the project is on the service is the project state's to say: a
    // saved project with local edits is persisted and still unsaved.
    m_isPersistedProject = state.isPersistedProject();
    m_hasUnsavedChanges = state.hasUnsavedChanges();
    if (!m_hasUnsavedChanges)
        m_lastSavedProjectSnapshot = state.project();
    m_isFirstOpen = !Dependencies::current().get<UserDefaultsClient>().hasOpenedSampleSelection();
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::sampleSelection);
    syncCachedTrackVolumes();
    configurePromptCacheManager();
    m_initializationTask.start([this](CancellationToken token) { return prepareAudio(true, std::move(token)); });
}

SampleSelectionViewModel::~SampleSelectionViewModel()
{
    m_lifetime.cancel();
    m_initializationTask.cancel();
    m_playbackTrackingTask.cancel();
    m_bpmUpdateTask.cancel();
    m_keyUpdateTask.cancel();
    m_exportTasks.clear();
    removeAudioSessionListener();
    // A sequencer left behind (the screen went without its tear-down) must not
    // go on playing: stop and release it once its running calls are done.
    if (auto sequencer = std::move(m_audioSequencer)) {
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

QList<V3Stem> SampleSelectionViewModel::availableStemTypes()
{
    return {V3Stem::drums, V3Stem::chords, V3Stem::bass, V3Stem::melody};
}

// --- state ---

void SampleSelectionViewModel::setSelectedProject(const V3Project &project)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_selectedProject == project)
        return;
    m_selectedProject = project;
    m_projectState->setProject(project);
    emit selectedProjectChanged();
}

QList<V3Track> SampleSelectionViewModel::tracks() const
{
    QList<V3Track> result;
    for (const V3Track &track : m_selectedProject.trackData.tracks)
        if (!isFill(track.stem))
            result.append(track);
    return result;
}

bool SampleSelectionViewModel::canUndo() const
{
    return !m_undoStack.isEmpty() && !m_isLoading && !m_isUndoRedoInProgress;
}

bool SampleSelectionViewModel::canRedo() const
{
    return !m_redoStack.isEmpty() && !m_isLoading && !m_isUndoRedoInProgress;
}

void SampleSelectionViewModel::setShouldNavigateToProjectEdit(bool value)
{
    MELVARON_ASSERT_MAIN_THREAD();
    assign(m_shouldNavigateToProjectEdit, value, &SampleSelectionViewModel::shouldNavigateToProjectEditChanged);
}

void SampleSelectionViewModel::setIsNavigatingToProjectEdit(bool value)
{
    MELVARON_ASSERT_MAIN_THREAD();
    assign(m_isNavigatingToProjectEdit, value, &SampleSelectionViewModel::isNavigatingToProjectEditChanged);
}

void SampleSelectionViewModel::setAlertState(std::optional<SampleSelectionAlertState> alert)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The resume mark belongs to the leave alert: once that closes, whatever its outcome, the
    // mark must not make a later alert's Cancel toggle playback.
    const auto isExit = [](const std::optional<SampleSelectionAlertState> &state) {
        return state && state->kind == SampleSelectionAlertState::Kind::exitConfirmation;
    };
    if (isExit(m_alertState) && !isExit(alert))
        setWasPlayingBeforeModal(false);
    m_alertState = std::move(alert);
    emit alertStateChanged();
}

void SampleSelectionViewModel::setCurrentTutorialStep(std::optional<SampleSelectionTutorialStep> step)
{
    MELVARON_ASSERT_MAIN_THREAD();
    assign(m_currentTutorialStep, step, &SampleSelectionViewModel::currentTutorialStepChanged);
}

void SampleSelectionViewModel::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    emit isLoadingChanged();
    emit undoStateChanged();
}

void SampleSelectionViewModel::setIsPlaying(bool value)
{
    assign(m_isPlaying, value, &SampleSelectionViewModel::isPlayingChanged);
}

void SampleSelectionViewModel::setAudioState(AudioState value)
{
    assign(m_audioState, value, &SampleSelectionViewModel::audioStateChanged);
}

bool SampleSelectionViewModel::refusesWithoutAudio() const
{
    if (m_audioState != AudioState::failed)
        return false;
    SampleSelectionErrorHandler::audioNotLoadedToast();
    return true;
}

void SampleSelectionViewModel::retryAudio()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_audioState != AudioState::failed || m_initializationTask.isRunning())
        return;
    setAudioState(AudioState::preparing);
    // What the failed run left in the sequencer goes; the project itself stays as it is.
    m_initializationTask.start([this](CancellationToken token) -> QCoro::Task<> {
        co_await releaseAudio();
        token.throwIfCancelled();
        syncCachedTrackVolumes();
        co_await prepareAudio(true, token);
    });
}

void SampleSelectionViewModel::setPlaybackProgress(double value)
{
    assign(m_playbackProgress, value, &SampleSelectionViewModel::playbackProgressChanged);
}

void SampleSelectionViewModel::setHasUnsavedChanges(bool value)
{
    assign(m_hasUnsavedChanges, value, &SampleSelectionViewModel::hasUnsavedChangesChanged);
}

void SampleSelectionViewModel::setLastSavedProjectSnapshot(const std::optional<V3Project> &snapshot)
{
    assign(m_lastSavedProjectSnapshot, snapshot, &SampleSelectionViewModel::lastSavedProjectSnapshotChanged);
}

void SampleSelectionViewModel::setShouldResumeAfterNavigation(bool value)
{
    assign(m_shouldResumeAfterNavigation, value, &SampleSelectionViewModel::shouldResumeAfterNavigationChanged);
}

std::optional<AppImageResource> SampleSelectionViewModel::genreImage() const
{
    const QList<V3Track> shown = tracks();
    if (shown.isEmpty())
        return std::nullopt;
    const auto chords =
        std::find_if(shown.cbegin(), shown.cend(), [](const V3Track &track) { return track.stem == V3Stem::chords; });
    const V3Track &track = chords != shown.cend() && !chords->samples.isEmpty() ? *chords : shown.first();
    if (track.samples.isEmpty())
        return std::nullopt;
    const V3Sample &sample = track.samples.first();
    const QString genre = sample.genres.isEmpty() ? sample.packName : sample.genres.first();
    const std::optional<QString> key = GenreAssets::canonicalKey(genre);
    if (!key)
        return std::nullopt;
    const auto &cards = GenreAssets::cardImages();
    const auto card = cards.constFind(*key);
    return card == cards.constEnd() ? std::nullopt : std::optional(*card);
}

// --- shared routines ---

QMap<EffectSelectionType, double> SampleSelectionViewModel::effectValuesWithDefaults(
    QMap<EffectSelectionType, double> values, V3Stem stem)
{
    for (EffectSelectionType effect : effectsFor(stem))
        if (!values.contains(effect))
            values.insert(effect, 0);
    return values;
}

void SampleSelectionViewModel::mergeFetchedFiles(const QMap<QString, QUrl> &fetched)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_files)
        m_files.emplace();
    for (auto it = fetched.constBegin(); it != fetched.constEnd(); ++it)
        m_files->insert(it.key(), it.value());
    emit filesChanged();
}

bool SampleSelectionViewModel::hasTrackNeedingMoreCandidates(const V3Project &project)
{
    return std::any_of(project.trackData.tracks.cbegin(), project.trackData.tracks.cend(),
                       [](const V3Track &track) { return !isFill(track.stem) && track.samples.size() < 2; });
}

QList<V3Sample> SampleSelectionViewModel::carryingOverFills(const QList<V3Sample> &previous,
                                                            const QList<V3Sample> &fresh)
{
    QHash<QString, QList<V3Sample>> fillsById;
    for (const V3Sample &sample : previous)
        if (sample.fills && !fillsById.contains(sample.id))
            fillsById.insert(sample.id, *sample.fills);
    if (fillsById.isEmpty())
        return fresh;
    QList<V3Sample> result = fresh;
    for (V3Sample &sample : result)
        if (!sample.fills)
            if (const auto found = fillsById.constFind(sample.id); found != fillsById.constEnd())
                sample.fills = *found;
    return result;
}

QMap<EffectSelectionType, double> SampleSelectionViewModel::currentEffectValues(const QString &trackId) const
{
    for (const V3Track &track : m_selectedProject.trackData.tracks) {
        if (track.id != trackId)
            continue;
        QMap<EffectSelectionType, double> values;
        for (const V3TrackEffect &effect : track.effects.value_or(QList<V3TrackEffect>{}))
            if (const auto type = fromRawValue<EffectSelectionType>(effect.name))
                values.insert(*type, effect.value);
        return effectValuesWithDefaults(values, track.stem);
    }
    return {};
}

QCoro::Task<bool> SampleSelectionViewModel::replaceSlotWithSample(std::shared_ptr<AudioSequencing> sequencer, int slot,
                                                                  V3Sample sample, qint64 bpm, CancellationToken token)
{
    QMap<QString, QUrl> files = m_files.value_or(QMap<QString, QUrl>{});
    const auto resolved = co_await m_audioResolver.resolve(sample, bpm, files, token);
    token.throwIfCancelled();
    if (!resolved)
        co_return false;
    mergeFetchedFiles(files);
    std::optional<ScaleKey> sampleKey;
    if (sample.chordProgression)
        sampleKey = sample.chordProgression->key;
    co_await sequencer->replaceTrack(resolved->url, slot, sampleKey, sample.stemId, resolved->bpm);
    co_return true;
}

QCoro::Task<> SampleSelectionViewModel::applyTrackEffects(QString trackId, int slot,
                                                          std::shared_ptr<AudioSequencing> sequencer,
                                                          CancellationToken token)
{
    const QMap<EffectSelectionType, double> values = currentEffectValues(trackId);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        co_await sequencer->setTrackEffects(slot, it.key(), it.value());
        token.throwIfCancelled();
    }
}

void SampleSelectionViewModel::syncCachedTrackVolumes()
{
    bool changed = false;
    for (const V3Track &track : m_selectedProject.trackData.tracks) {
        const double volume = std::clamp(track.volume, 0.0, 1.0);
        if (volume > 0 && m_cachedTrackVolumes.value(track.id, -1) != volume) {
            m_cachedTrackVolumes.insert(track.id, volume);
            changed = true;
        }
    }
    if (changed)
        emit cachedTrackVolumesChanged();
}

// --- audio ---

void SampleSelectionViewModel::runWhileAlive(std::function<QCoro::Task<>(CancellationToken)> body)
{
    [](std::function<QCoro::Task<>(CancellationToken)> body, CancellationToken alive) -> QCoro::Task<> {
        try {
            co_await body(alive);
        } catch (const CancelledError &) {
        } catch (const std::exception &e) {
            qCWarning(lcSampleSelection) << "task failed:" << e.what();
        }
    }(std::move(body), m_lifetime.token());
}

QCoro::Task<> SampleSelectionViewModel::prepareAudio(bool showLoading, CancellationToken token)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (showLoading)
        setIsLoading(true);
    setAudioState(AudioState::preparing);
    const bool startedClean = !m_projectState->hasUnsavedChanges();
    const V3Project withFills = m_selectedProject.withDerivedFillTracks();
    if (withFills != m_selectedProject)
        setSelectedProject(withFills.normalizingCompositionLengths());

    std::exception_ptr failure;
    try {
        co_await fetchProjectAudioFiles(token);
        makeAudioSequencer();
        co_await loadTracksIntoSequencer(token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancelled: the screen went away (or this model is gone); touch nothing.
    if (token.isCancelled() || (failure && isCancellation(failure)))
        throw CancelledError();

    if (failure) {
        qCWarning(lcSampleSelection) << "prepareAudio failed:" << ErrorHandler::describe(failure);
        SampleSelectionErrorHandler::toast(failure);
        setAudioState(AudioState::failed);
    } else {
        setAudioState(AudioState::ready);
        if (const QList<V3Track> loaded = tracks(); !loaded.isEmpty()) {
            togglePlayback(false);
            for (const V3Track &track : loaded)
                prepareExport(track);
        }
    }
    if (m_isPersistedProject && startedClean) {
        // The rebuilt fill tracks are derived data, not an edit of the saved project.
        m_projectState->setLastSyncedProject(m_selectedProject);
        setHasUnsavedChanges(false);
        setLastSavedProjectSnapshot(m_selectedProject);
    }
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::sampleSelection);
    if (showLoading)
        setIsLoading(false);
}

QCoro::Task<> SampleSelectionViewModel::fetchProjectAudioFiles(CancellationToken token)
{
    const V3Project project = m_selectedProject;
    QMap<QString, QUrl> fetched = co_await m_audio.fetchProjectFiles(project, token);
    token.throwIfCancelled();
    assign(m_files, std::optional<QMap<QString, QUrl>>(std::move(fetched)), &SampleSelectionViewModel::filesChanged);
}

void SampleSelectionViewModel::makeAudioSequencer()
{
    std::shared_ptr<AudioSequencing> sequencer =
        m_audio.makeSequencer(double(bpm()), m_selectedProject.key);
    m_audioSequencer = std::move(sequencer);
    emit audioSequencerChanged();
    registerAudioSessionListener();
}

QCoro::Task<> SampleSelectionViewModel::loadTracksIntoSequencer(CancellationToken token)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!sequencer)
        co_return;
    QMap<QString, QUrl> working = m_files.value_or(QMap<QString, QUrl>{});
    const QList<V3Track> toLoad = tracks();
    bool missing = false;
    for (const V3Track &track : toLoad) {
        if (track.samples.isEmpty())
            continue;
        const V3Sample &sample = track.samples.first();
        const auto resolved = co_await m_audioResolver.resolve(sample, m_selectedProject.bpm, working, token);
        token.throwIfCancelled();
        if (!resolved) {
            missing = true;
            continue;
        }
        std::optional<ScaleKey> sampleKey;
        if (sample.chordProgression)
            sampleKey = sample.chordProgression->key;
        const int slot = co_await sequencer->loadTrackIntoFreeSlot(track, resolved->url, sampleKey, track.stem,
                                                                   std::nullopt, resolved->bpm);
        token.throwIfCancelled();
        co_await sequencer->setTrackVolume(slot, std::clamp(track.volume, 0.0, 1.0));
        token.throwIfCancelled();
        m_trackIndexMapping.insert(track.id, slot);
        emit trackIndexMappingChanged();
        co_await applyTrackEffects(track.id, slot, sequencer, token);
    }
    assign(m_files, std::optional<QMap<QString, QUrl>>(std::move(working)), &SampleSelectionViewModel::filesChanged);
    // A row whose audio never came must not pass for loaded: the mix would lack it unsaid.
    if (missing)
        throw TrackAudioFileFetcher::FetcherError(TrackAudioFileFetcher::FetcherError::Kind::failedToDownload, QUrl(), {});
}

void SampleSelectionViewModel::registerAudioSessionListener()
{
    removeAudioSessionListener();
    auto pause = [this] { pauseForAudioInterruption(); };
    m_audioSessionListenerToken =
        m_audio.addSessionListener(AudioSessionListenerCallbacks::queuedTo(this, pause, {}, pause));
}

void SampleSelectionViewModel::removeAudioSessionListener()
{
    if (m_audioSessionListenerToken) {
        m_audio.removeSessionListener(*m_audioSessionListenerToken);
        m_audioSessionListenerToken.reset();
    }
}

void SampleSelectionViewModel::pauseForAudioInterruption()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_isPlaying)
        return;
    runWhileAlive([this](CancellationToken) -> QCoro::Task<> {
        if (const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer)
            if (!co_await haltSequencer(sequencer, false))
                co_return;
        setIsPlaying(false);
        stopPlaybackTracking();
    });
}

void SampleSelectionViewModel::stopPlaybackTracking()
{
    m_playbackTrackingTask.cancel();
    setPlaybackProgress(0);
}

void SampleSelectionViewModel::togglePlayback(bool logsAnalytics)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!sequencer || tracks().isEmpty() || m_audioState == AudioState::failed)
        return;
    if (logsAnalytics && m_analytics.track)
        m_analytics.track(AnalyticsEvent::PlaybackControl{
            AnalyticsScreen::loopEditor,
            m_isPlaying ? AnalyticsEvent::PlaybackAction::pause : AnalyticsEvent::PlaybackAction::play});
    runWhileAlive([this, sequencer](CancellationToken alive) { return playOrPauseSamples(sequencer, alive); });
}

QCoro::Task<> SampleSelectionViewModel::playOrPauseSamples(std::shared_ptr<AudioSequencing> sequencer,
                                                           CancellationToken alive)
{
    const bool wasPlaying = m_isPlaying;
    try {
        if (wasPlaying)
            co_await sequencer->stop();
        else
            co_await sequencer->startPlayback();
    } catch (...) {
        alive.throwIfCancelled();
        qCCritical(lcSampleSelection, "playOrPauseSamples error: %s", qUtf8Printable(ErrorHandler::describe(std::current_exception())));
        SampleSelectionErrorHandler::toast(std::current_exception());
        co_return;
    }
    alive.throwIfCancelled();
    if (wasPlaying) {
        setIsPlaying(false);
        stopPlaybackTracking();
    } else {
        setIsPlaying(true);
        stopPlaybackTracking();
        m_playbackTrackingTask.start([this](CancellationToken token) { return trackPlaybackProgress(token); });
    }
}

double SampleSelectionViewModel::blockLength() const
{
    return 960.0 / double(bpm());
}

QCoro::Task<> SampleSelectionViewModel::trackPlaybackProgress(CancellationToken token)
{
    for (;;) {
        token.throwIfCancelled();
        if (!m_isPlaying)
            co_return;
        if (const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer) {
            const double time = co_await sequencer->currentPlaybackTime();
            token.throwIfCancelled();
            if (!m_isPlaying)
                co_return;
            if (std::isfinite(time))
                setPlaybackProgress(std::fmod(time, blockLength()));
        }
        co_await cancellableSleep(std::chrono::milliseconds(30), token);
    }
}

QCoro::Task<> SampleSelectionViewModel::stopPlayback()
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!m_isPlaying || !sequencer)
        co_return;
    setShouldResumeAfterNavigation(false);
    if (!co_await haltSequencer(sequencer, false))
        co_return;
    setIsPlaying(false);
    stopPlaybackTracking();
}

QCoro::Task<bool> SampleSelectionViewModel::haltSequencer(std::shared_ptr<AudioSequencing> sequencer, bool pauseOnly)
{
    // Only the token is touched after the await: this model may be gone by then.
    const CancellationToken alive = m_lifetime.token();
    try {
        if (pauseOnly)
            co_await sequencer->pause();
        else
            co_await sequencer->stop();
    } catch (...) {
        if (alive.isCancelled())
            co_return false;
        SampleSelectionErrorHandler::toast(std::current_exception());
    }
    co_return !alive.isCancelled();
}

void SampleSelectionViewModel::pausePlaybackForNavigation()
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!m_isPlaying || !sequencer)
        return;
    runWhileAlive([this, sequencer](CancellationToken) -> QCoro::Task<> {
        if (!co_await haltSequencer(sequencer, false))
            co_return;
        setIsPlaying(false);
        stopPlaybackTracking();
    });
}

// --- tempo and key ---

qint64 SampleSelectionViewModel::bpm() const
{
    return std::min(std::max(m_selectedProject.bpm, minBpm), maxBpm);
}

void SampleSelectionViewModel::markProjectChanged()
{
    setHasUnsavedChanges(true);
    m_projectState->setProject(m_selectedProject);
}

void SampleSelectionViewModel::setBPM(qint64 requested)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const qint64 value = std::clamp(requested, minBpm, maxBpm);
    if (m_selectedProject.bpm == value)
        return;
    if (!m_pendingAnalyticsOldBPM)
        m_pendingAnalyticsOldBPM = m_selectedProject.bpm;
    V3Project changed = m_selectedProject;
    changed.bpm = value;
    setSelectedProject(changed);
    m_projectState->applyBpmSelection(value);
    markProjectChanged();
    m_analyticsDebouncer.debounce(QStringLiteral("bpm"), [this, value] {
        const qint64 old = m_pendingAnalyticsOldBPM.value_or(value);
        m_pendingAnalyticsOldBPM.reset();
        if (m_analytics.track)
            m_analytics.track(AnalyticsEvent::ProjectSettingChanged{AnalyticsEvent::ProjectSetting::bpm,
                                                                    QString::number(old), QString::number(value),
                                                                    AnalyticsEvent::Editor::loop});
    });
    m_bpmUpdateTask.start([this, value](CancellationToken token) -> QCoro::Task<> {
        co_await cancellableSleep(std::chrono::milliseconds(150), token);
        const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
        if (!sequencer)
            co_return;
        co_await showingFailure(sequencer->setProjectBPM(double(value)), token);
    });
}

void SampleSelectionViewModel::setSemitoneOffset(int offset)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const ScaleKey base = m_projectState->keySelectionBaselineKey();
    const ScaleKey newKey = offset == 0 ? base : KeyStepperHelper::transpose(base, offset);
    if (m_selectedProject.key == newKey && m_keySelectionOffset == offset)
        return;
    if (!m_pendingAnalyticsOldKeyValue)
        m_pendingAnalyticsOldKeyValue = m_selectedProject.key.name();
    V3Project changed = m_selectedProject;
    changed.key = newKey;
    setSelectedProject(changed);
    assign(m_keySelectionOffset, offset, &SampleSelectionViewModel::keySelectionChanged);
    m_projectState->applyKeySelection(offset);
    markProjectChanged();
    m_analyticsDebouncer.debounce(QStringLiteral("key"), [this, name = newKey.name()] {
        const QString old = m_pendingAnalyticsOldKeyValue.value_or(name);
        m_pendingAnalyticsOldKeyValue.reset();
        if (m_analytics.track)
            m_analytics.track(AnalyticsEvent::ProjectSettingChanged{AnalyticsEvent::ProjectSetting::key, old, name,
                                                                    AnalyticsEvent::Editor::loop});
    });
    m_pendingKeyOffset = offset;
    if (!m_keyUpdateTask.isRunning())
        m_keyUpdateTask.start([this](CancellationToken token) { return handOverKeyOffsets(token); });
}

QCoro::Task<> SampleSelectionViewModel::handOverKeyOffsets(CancellationToken token)
{
    // One hand-over at a time, so the sequencer sees the offsets in order; the
    // ones set while a call runs collapse to the latest.
    while (m_pendingKeyOffset) {
        const int offset = *std::exchange(m_pendingKeyOffset, std::nullopt);
        const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
        if (!sequencer)
            co_return;
        co_await showingFailure(sequencer->setKeySemitoneOffset(double(offset)), token);
    }
}

// --- sample search and preview ---

QString SampleSelectionViewModel::noFreeSlotText()
{
    return Localization::localized(QStringLiteral("No free track to preview this sample. Remove a track and try again."),
                                   QStringLiteral("試聴できる空きトラックがありません。トラックを削除してからもう一度お試しください。"));
}

void SampleSelectionViewModel::configurePromptCacheManager()
{
    setPromptCacheHooks(m_promptCacheManager, this, *this,
                        {m_api, m_analytics.track, AnalyticsEvent::Editor::loop, [this] {
                             return std::optional(PromptCacheManager::ProjectContext{
                                 m_selectedProject.key, m_selectedProject.bpm, m_selectedProject.trackData.tracks});
                         }});
}

QCoro::Task<QList<V3Sample>> SampleSelectionViewModel::fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                                                    std::optional<QStringList> instruments,
                                                                    std::optional<qint64> page,
                                                                    std::optional<qint64> pageSize,
                                                                    CancellationToken token)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const V3SamplesRequest request = StaticSampleQueryBuilder::makeSamplesRequest(
        stem, m_selectedProject.bpm, m_selectedProject.key, tracks(), m_trackIdToExcludeFromConstraints, genres,
        instruments);
    const V3APIClient api = V3APICancellation::bind(m_api, token);
    const QPointer<SampleSelectionViewModel> self(this);
    const V3SamplesResponse response = co_await api.getSamples(request, page, pageSize);
    if (!self || token.isCancelled())
        throw CancelledError();
    if (!genres && !instruments && page.value_or(0) == 0) {
        m_facetsByStem.insert(stem, response.facets);
        emit facetsByStemChanged();
    }
    QList<V3Sample> samples;
    for (const V3Sample &sample : response.samples)
        samples << V3ProjectFactory::normalizeSamplePaths(sample);
    co_return samples;
}

const QMap<QString, QString> &SampleSelectionViewModel::tagSource(V3Stem stem) const
{
    switch (stem) {
    case V3Stem::melody: return m_instrumentTags.me;
    case V3Stem::chords: return m_instrumentTags.bc;
    case V3Stem::bass: return m_instrumentTags.bs;
    default: return m_genreTags;
    }
}

QStringList SampleSelectionViewModel::searchTags(V3Stem stem) const
{
    QStringList names = tagSource(stem).values();
    std::sort(names.begin(), names.end());
    return names;
}

QStringList SampleSelectionViewModel::tagsForStem(const QStringList &tags, V3Stem stem) const
{
    const QMap<QString, QString> &source = tagSource(stem);
    QStringList codes;
    for (const QString &name : tags)
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            if (it.value() == name) {
                codes << it.key();
                break;
            }
    return codes;
}

bool SampleSelectionViewModel::isPreviewing(const V3Sample &sample) const
{
    return m_previewSample && m_previewSample->id == sample.id;
}

bool SampleSelectionViewModel::isLoadingSample(const V3Sample &sample) const
{
    return m_loadingSampleId == sample.id;
}

void SampleSelectionViewModel::setLoadingSampleId(std::optional<QString> id)
{
    assign(m_loadingSampleId, id, &SampleSelectionViewModel::loadingSampleIdChanged);
}

void SampleSelectionViewModel::setPreviewSlotIndex(std::optional<int> slot)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (slot != m_previewSlotIndex)
        m_previewLoadedSample.reset();
    assign(m_previewSlotIndex, slot, &SampleSelectionViewModel::previewSlotIndexChanged);
}

void SampleSelectionViewModel::setTrackIdToExcludeFromConstraints(std::optional<QString> trackId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_trackIdToExcludeFromConstraints = std::move(trackId);
}

void SampleSelectionViewModel::startSamplePreview(const V3Sample &sample)
{
    MELVARON_ASSERT_MAIN_THREAD();
    setLoadingSampleId(sample.id);
    if (!m_previewSlotIndex && m_showModifyModal && m_selectedTrackForModification) {
        // The stem sample sheet of a track: the sample goes into the track at once.
        if (m_analytics.track)
            m_analytics.track(AnalyticsEvent::SamplePreviewed{sample.stemId, AnalyticsEvent::Editor::loop});
        invalidateExport(m_selectedTrackForModification->id);
        m_pendingSheetSwap = std::pair{*m_selectedTrackForModification, sample};
        if (!m_isSheetSwapRunning) {
            m_isSheetSwapRunning = true;
            runWhileAlive([this](CancellationToken) { return drainSheetSwaps(); });
        }
        return;
    }
    if (!m_previewSlotIndex) {
        // Nowhere to play it: the mark would spin for ever.
        setLoadingSampleId(std::nullopt);
        ToastManager::shared().show(Toast(Toast::Style::warning, noFreeSlotText()));
        return;
    }
    assign(m_previewSample, std::optional<V3Sample>(sample), &SampleSelectionViewModel::previewSampleChanged);
    const int slot = *m_previewSlotIndex;
    // Starting anew cancels the audition before, which then writes nothing.
    m_auditionTask.start([this, sample, slot](CancellationToken token) { return auditionInSlot(sample, slot, token); });
}

QCoro::Task<> SampleSelectionViewModel::auditionInSlot(V3Sample sample, int slot, CancellationToken token)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!sequencer) {
        setLoadingSampleId(std::nullopt);
        co_return;
    }
    // The slot is being refilled: until it holds this sample it holds nothing anyone may add.
    m_previewLoadedSample.reset();
    std::exception_ptr failure;
    try {
        const bool replaced = co_await replaceSlotWithSample(sequencer, slot, sample, m_selectedProject.bpm, token);
        token.throwIfCancelled();
        setLoadingSampleId(std::nullopt);
        if (replaced) {
            m_previewLoadedSample = PreviewLoad{slot, sample.id};
            if (m_analytics.track)
                m_analytics.track(AnalyticsEvent::SamplePreviewed{sample.stemId, AnalyticsEvent::Editor::loop});
            co_return;
        }
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        token.throwIfCancelled();
        setLoadingSampleId(std::nullopt);
        failure = std::current_exception();
    }
    // The list must not mark a sample the slot does not play, nor the slot go on with an older one.
    reportMissingAudio(failure);
    assign(m_previewSample, std::optional<V3Sample>(), &SampleSelectionViewModel::previewSampleChanged);
    co_await silencePreviewSlot(sequencer, slot);
}

QCoro::Task<> SampleSelectionViewModel::silencePreviewSlot(std::shared_ptr<AudioSequencing> sequencer, int slot)
{
    try {
        co_await sequencer->removeTrack(slot);
    } catch (const std::exception &) {
        // An empty slot is as good as a cleared one.
    }
}

void SampleSelectionViewModel::reportMissingAudio(const std::exception_ptr &failure)
{
    if (failure)
        SampleSelectionErrorHandler::toast(failure);
    else // no file of the sample could be fetched
        SampleSelectionErrorHandler::fetcherErrorToast(
            TrackAudioFileFetcher::FetcherError(TrackAudioFileFetcher::FetcherError::Kind::failedToDownload, QUrl(), {}));
}

void SampleSelectionViewModel::stopSamplePreview()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_auditionTask.cancel();
    assign(m_previewSample, std::optional<V3Sample>(), &SampleSelectionViewModel::previewSampleChanged);
    setLoadingSampleId(std::nullopt);
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!m_previewSlotIndex || !sequencer)
        return;
    const int slot = *m_previewSlotIndex;
    setPreviewSlotIndex(std::nullopt);
    runWhileAlive([this, sequencer, slot](CancellationToken alive) -> QCoro::Task<> {
        try {
            co_await sequencer->removeTrack(slot);
        } catch (const std::exception &) {
            // An empty slot is as good as a cleared one.
        }
        alive.throwIfCancelled();
        const std::optional<int> next = co_await sequencer->firstFreeSlotIndex();
        alive.throwIfCancelled();
        setPreviewSlotIndex(next);
    });
}

// --- screen life and the editor hand-over ---

void SampleSelectionViewModel::clearUndoHistory()
{
    if (m_undoStack.isEmpty() && m_redoStack.isEmpty())
        return;
    m_undoStack.clear();
    m_redoStack.clear();
    emit undoStateChanged();
}

QCoro::Task<> SampleSelectionViewModel::onAppear()
{
    MELVARON_ASSERT_MAIN_THREAD();
    const CancellationToken alive = m_lifetime.token();
    const bool shownBefore = std::exchange(m_hasAppeared, true);
    clearUndoHistory();
    const V3ProjectState &state = *m_projectState;
    m_originalProjectBpm = state.bpmSelectionBaseline();
    m_originalProjectKey = state.keySelectionBaselineKey();
    assign(m_keySelectionOffset, state.keySelectionOffset(), &SampleSelectionViewModel::keySelectionChanged);
    if (m_selectedProject != state.project()) {
        const V3Project previous = m_selectedProject;
        const V3Project current = state.project();
        m_selectedProject = current;
        emit selectedProjectChanged();
        syncCachedTrackVolumes();
        co_await syncSampleChanges(previous, current);
        if (alive.isCancelled())
            co_return;
        co_await syncEffectChanges(previous, current);
        if (alive.isCancelled())
            co_return;
        co_await syncTempoKeyAndVolumes(previous, current);
        if (alive.isCancelled())
            co_return;
    }
    if (m_projectState->activeAudioEngine() == V3ProjectState::ActiveAudioEngine::sampleSelectionSuspended) {
        co_await resumeAudioAfterNavigation();
        if (alive.isCancelled())
            co_return;
    }
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::sampleSelection);
    for (const V3Track &track : tracks())
        prepareExport(track);
    // Shown again after a failed load: another try.
    if (shownBefore)
        retryAudio();
}

QCoro::Task<> SampleSelectionViewModel::syncSampleChanges(V3Project from, V3Project to)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!sequencer)
        co_return;
    const CancellationToken alive = m_lifetime.token();
    QHash<QString, QStringList> before;
    for (const V3Track &track : from.trackData.tracks) {
        QStringList ids;
        for (const V3Sample &sample : track.samples)
            ids << sample.id;
        before.insert(track.id, ids);
    }
    for (const V3Track &track : to.trackData.tracks) {
        if (track.samples.isEmpty())
            continue;
        QStringList ids;
        for (const V3Sample &sample : track.samples)
            ids << sample.id;
        if (ids == before.value(track.id))
            continue;
        const auto slot = m_trackIndexMapping.constFind(track.id);
        if (slot == m_trackIndexMapping.constEnd())
            continue;
        const int index = *slot;
        const V3Sample &sample = track.samples.first();
        try {
            const bool replaced = co_await replaceSlotWithSample(sequencer, index, sample, to.bpm, alive);
            alive.throwIfCancelled();
            if (!replaced) {
                // The slot would go on playing the old sample: the audio counts as not loaded.
                setAudioState(AudioState::failed);
                continue;
            }
            co_await applyTrackEffects(track.id, index, sequencer, alive);
        } catch (const CancelledError &) {
            throw;
        } catch (const std::exception &e) {
            qCWarning(lcSampleSelection) << "syncing the sample of track" << track.id << "failed:" << e.what();
            setAudioState(AudioState::failed);
        }
    }
}

QCoro::Task<> SampleSelectionViewModel::syncEffectChanges(V3Project from, V3Project to)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!sequencer)
        co_return;
    const CancellationToken alive = m_lifetime.token();
    QHash<QString, QList<V3TrackEffect>> before;
    for (const V3Track &track : from.trackData.tracks)
        before.insert(track.id, track.effects.value_or(QList<V3TrackEffect>{}));
    for (const V3Track &track : to.trackData.tracks) {
        const QList<V3TrackEffect> effects = track.effects.value_or(QList<V3TrackEffect>{});
        if (effects == before.value(track.id))
            continue;
        const auto slot = m_trackIndexMapping.constFind(track.id);
        if (slot == m_trackIndexMapping.constEnd())
            continue;
        // Effects removed in the editor go back to 0 in the slot.
        const QMap<EffectSelectionType, double> values =
            effectValuesWithDefaults(EffectCodec::values(effects), track.stem);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            co_await showingFailure(sequencer->setTrackEffects(*slot, it.key(), it.value()), alive);
    }
}

QCoro::Task<> SampleSelectionViewModel::applyProjectKey(std::shared_ptr<AudioSequencing> sequencer)
{
    const ScaleKey base = m_projectState->keySelectionBaselineKey();
    const int offset = m_projectState->keySelectionOffset();
    const CancellationToken alive = m_lifetime.token();
    try {
        co_await sequencer->setOriginalProjectKey(base);
        alive.throwIfCancelled();
        if (offset != 0)
            co_await sequencer->setKeySemitoneOffset(double(offset));
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        alive.throwIfCancelled();
        SampleSelectionErrorHandler::toast(std::current_exception());
    }
}

QCoro::Task<> SampleSelectionViewModel::syncTempoKeyAndVolumes(V3Project from, V3Project to)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!sequencer)
        co_return;
    const CancellationToken alive = m_lifetime.token();
    if (from.bpm != to.bpm)
        co_await showingFailure(sequencer->setProjectBPM(double(std::clamp(to.bpm, minBpm, maxBpm))), alive);
    if (!(from.key == to.key)) {
        co_await applyProjectKey(sequencer);
        alive.throwIfCancelled();
    }
    QHash<QString, double> before;
    for (const V3Track &track : from.trackData.tracks)
        before.insert(track.id, std::clamp(track.volume, 0.0, 1.0));
    for (const V3Track &track : to.trackData.tracks) {
        const auto slot = m_trackIndexMapping.constFind(track.id);
        if (slot == m_trackIndexMapping.constEnd())
            continue;
        const double volume = std::clamp(track.volume, 0.0, 1.0);
        if (before.contains(track.id) && std::abs(before.value(track.id) - volume) < 0.0001)
            continue;
        try {
            co_await sequencer->setTrackVolume(*slot, volume);
        } catch (const CancelledError &) {
            throw;
        } catch (...) {
            alive.throwIfCancelled();
            SampleSelectionErrorHandler::toast(std::current_exception());
            continue;
        }
        alive.throwIfCancelled();
        if (volume > 0) {
            m_cachedTrackVolumes.insert(track.id, volume);
            emit cachedTrackVolumesChanged();
        }
    }
}

QCoro::Task<> SampleSelectionViewModel::prepareProjectForEditing()
{
    MELVARON_ASSERT_MAIN_THREAD();
    qCDebug(lcSampleSelection).noquote()
        << "project handed to the editor:"
        << QString::fromUtf8(QJsonDocument(m_selectedProject.toJson()).toJson(QJsonDocument::Indented));
    clearUndoHistory();
    co_await suspendAudioForNavigation();
}

QCoro::Task<> SampleSelectionViewModel::suspendAudioForNavigation()
{
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!sequencer)
        co_return;
    if (m_projectState->activeAudioEngine() == V3ProjectState::ActiveAudioEngine::sampleSelectionSuspended)
        co_return;
    setShouldResumeAfterNavigation(m_isPlaying);
    if (!co_await haltSequencer(sequencer, true))
        co_return;
    setIsPlaying(false);
    stopPlaybackTracking();
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::sampleSelectionSuspended);
}

QCoro::Task<> SampleSelectionViewModel::resumeAudioAfterNavigation()
{
    const std::shared_ptr<AudioSequencing> sequencer = m_audioSequencer;
    if (!sequencer)
        co_return;
    const CancellationToken alive = m_lifetime.token();
    try {
        co_await sequencer->prepareEngine();
    } catch (...) {
        if (alive.isCancelled())
            co_return;
        SampleSelectionErrorHandler::toast(std::current_exception());
        co_return;
    }
    if (alive.isCancelled())
        co_return;
    if (m_shouldResumeAfterNavigation) {
        setShouldResumeAfterNavigation(false);
        togglePlayback(false);
    }
}

// --- drag-out files ---

void SampleSelectionViewModel::prepareExport(const QString &trackId)
{
    for (const V3Track &track : m_selectedProject.trackData.tracks)
        if (track.id == trackId) {
            prepareExport(track);
            return;
        }
}

void SampleSelectionViewModel::prepareExport(const V3Track &track)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const QString id = track.id;
    if (m_exportingTrackIds.contains(id))
        return;
    invalidateExport(id);
    m_exportingTrackIds.insert(id);
    emit exportingTrackIdsChanged();
    const quint64 generation = ++m_exportGeneration[id];
    const V3Project project = m_selectedProject;
    auto &handle = m_exportTasks[id];
    handle = std::make_unique<TaskHandle>();
    handle->start([this, id, generation, project](CancellationToken token) -> QCoro::Task<> {
        const V3AudioExporter exporter = m_exporter;
        std::exception_ptr failure;
        QUrl url;
        try {
            url = co_await withCancellation(token, [&] { return exporter.exportSingleTrackWAV(project, id); });
        } catch (...) {
            failure = std::current_exception();
        }
        // Invalidated (or this model gone) while rendering: the file shows the
        // old track and must never be dragged.
        if (token.isCancelled()) {
            if (!failure)
                ExportFiles::removeExport(url);
            throw CancelledError();
        }
        if (m_exportGeneration.value(id) != generation) {
            if (!failure)
                ExportFiles::removeExport(url);
            co_return;
        }
        if (failure) {
            if (!isCancellation(failure))
                qCCritical(lcSampleSelection, "Export render failed for track %s: %s", qUtf8Printable(id),
                           qUtf8Printable(ErrorHandler::describe(failure)));
        } else {
            m_exportReadyURLs.insert(id, url);
            emit exportReadyURLsChanged();
        }
        m_exportingTrackIds.remove(id);
        emit exportingTrackIdsChanged();
    });
}

void SampleSelectionViewModel::invalidateExport(const QString &trackId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    ++m_exportGeneration[trackId];
    if (const auto task = m_exportTasks.find(trackId); task != m_exportTasks.end()) {
        task->second->cancel();
        m_exportTasks.erase(task);
    }
    // A cancelled render stores nothing, so the track is free for a fresh one.
    if (m_exportingTrackIds.remove(trackId))
        emit exportingTrackIdsChanged();
    if (const auto ready = m_exportReadyURLs.find(trackId); ready != m_exportReadyURLs.end()) {
        ExportFiles::removeExport(*ready);
        m_exportReadyURLs.erase(ready);
        emit exportReadyURLsChanged();
    }
}

void SampleSelectionViewModel::invalidateAllExports()
{
    MELVARON_ASSERT_MAIN_THREAD();
    QStringList ids(m_exportReadyURLs.keyBegin(), m_exportReadyURLs.keyEnd());
    for (const auto &[id, task] : m_exportTasks)
        ids << id;
    for (const QString &id : m_exportingTrackIds)
        ids << id;
    ids.removeDuplicates();
    for (const QString &id : ids)
        invalidateExport(id);
}

QCoro::Task<> SampleSelectionViewModel::cleanup()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // A first load or a refresh still running would build a sequencer and play
    // after the screen is gone.
    m_initializationTask.cancel();
    setIsLoading(false);
    m_downloadTask.cancel();
    setIsDownloading(false);
    cleanupDownloadedFile();
    co_await releaseAudio();
}

QCoro::Task<> SampleSelectionViewModel::releaseAudio()
{
    const CancellationToken alive = m_lifetime.token();
    setCurrentTutorialStep(std::nullopt);
    m_bpmUpdateTask.cancel();
    m_keyUpdateTask.cancel();
    m_auditionTask.cancel();
    m_pendingKeyOffset.reset();
    m_analyticsDebouncer.cancelAll();
    removeAudioSessionListener();
    const std::shared_ptr<AudioSequencing> sequencer = std::move(m_audioSequencer);
    if (sequencer)
        emit audioSequencerChanged();
    if (m_audioState == AudioState::ready)
        setAudioState(AudioState::preparing);
    if (m_isPlaying) {
        if (sequencer && !co_await haltSequencer(sequencer, false))
            co_return;
        setIsPlaying(false);
        stopPlaybackTracking();
    }
    if (sequencer) {
        try {
            co_await sequencer->cleanup();
        } catch (const std::exception &e) {
            qCCritical(lcSampleSelection, "Audio sequencer cleanup failed: %s", e.what());
        }
        if (alive.isCancelled())
            co_return;
    }
    assign(m_files, std::optional<QMap<QString, QUrl>>(), &SampleSelectionViewModel::filesChanged);
    assign(m_trackIndexMapping, QMap<QString, int>(), &SampleSelectionViewModel::trackIndexMappingChanged);
    assign(m_loadingTrackIds, QSet<QString>(), &SampleSelectionViewModel::loadingTrackIdsChanged);
    assign(m_previewSlotIndex, std::optional<int>(), &SampleSelectionViewModel::previewSlotIndexChanged);
    setLoadingSampleId(std::nullopt);
    assign(m_previewSample, std::optional<V3Sample>(), &SampleSelectionViewModel::previewSampleChanged);
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::none);
    setShouldResumeAfterNavigation(false);
    clearUndoHistory();
    invalidateAllExports();
}

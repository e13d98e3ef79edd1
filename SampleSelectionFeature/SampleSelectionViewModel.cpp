/*
 * Runs the sample selection screen: it holds the selected project, plays its loop through a
 * preview sequencer and keeps the screen, the project state and the audio in step. An edit of
 * tempo or key changes the project first, and the sequencer follows in a task. Audio is fetched,
 * built and loaded by prepareAudio, suspended and resumed around the song editor, and torn down by
 * releaseAudio. Track edits, previews, the tutorial, drag-out files, downloads and saving live in
 * member objects that call back through lambdas and signals. A coroutine resuming after the model
 * has gone must learn that from its token before touching a member.
 */
#include "SampleSelectionFeature/SampleSelectionViewModel.h"

#include "FeatureSupport/PromptCache/PromptCacheHooks.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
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
#include "AudioSequencer/SampleSelectionErrorHandler.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"
#include "FeatureSupport/Assets/GenreAssets.h"
#include "Core/Error/ErrorHandler.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcSampleSelection, "com.melvaron.sampleselection.viewmodel")

namespace SampleSelectionTasks {

// Awaits one sequencer call; its failure is shown, a cancellation passed on.
QCoro::Task<> showingFailure(QCoro::Task<> call, CancellationToken token)
{
    try {
        co_await std::move(call);
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        // A failure that arrives after the cancellation is not shown, since the work it belongs to
        // is no longer wanted.
        token.throwIfCancelled();
        SampleSelectionErrorHandler::toast(std::current_exception());
    }
    // Checked after a success and after a shown failure alike, so the caller's next line runs only
    // while its task is still wanted.
    token.throwIfCancelled();
}

} // namespace SampleSelectionTasks

using SampleSelectionTasks::showingFailure;

// Members are initialised in the order of their declaration, so the project state, the clients and
// the local store must stay declared ahead of the parts built from them. The lambdas read this
// model when they are called, not now, so the parts see its current project and flags.
SampleSelectionViewModel::SampleSelectionViewModel(std::shared_ptr<V3ProjectState> projectState,
                                                   QMap<QString, QString> genreTags, V3InstrumentTags instrumentTags,
                                                   std::optional<QStringList> selectedGenreKeys,
                                                   OnProjectSaved onProjectSaved, SampleSelectionAudio audio,
                                                   QObject *parent)
    : QObject(parent)
    , m_projectState(std::move(projectState))
    , m_onProjectSaved(std::move(onProjectSaved))
    , m_analytics(Dependencies::current().get<AnalyticsClient>())
    , m_notifications(Dependencies::current().get<NotificationClient>())
    , m_api(Dependencies::current().get<V3APIClient>())
    , m_genreTags(std::move(genreTags))
    , m_instrumentTags(std::move(instrumentTags))
    , m_selectedGenreKeys(std::move(selectedGenreKeys))
    , m_previewAudio(std::move(audio), m_analytics)
    , m_editing(
          {.project = [this]() -> const V3Project & { return m_selectedProject; },
           .setProject = [this](const V3Project &project) { setSelectedProject(project); },
           .markChanged = [this] { markProjectChanged(); },
           .adoptKey = [this](ScaleKey key) { return adoptProjectKey(key); }},
          {.refusesWithoutAudio = [this] { return refusesWithoutAudio(); },
           .isLoading = [this] { return m_isLoading; },
           .setIsLoading = [this](bool value) { setIsLoading(value); },
           .isPlaying = [this] { return m_isPlaying; },
           .playOrPause = [this](std::shared_ptr<AudioSequencing> sequencer,
                                 CancellationToken alive) { return playOrPauseSamples(sequencer, alive); },
           .halt = [this](std::shared_ptr<AudioSequencing> sequencer,
                          bool pauseOnly) { return haltSequencer(sequencer, pauseOnly); },
           .stopped = [this] { playbackStopped(); }},
          [this](V3Stem stem, std::optional<qint64> page, CancellationToken token) {
              // A page size of 1 gives the editing one candidate at a time. Without genres or
              // instruments the search is unfiltered, so an answer for the first page also
              // refreshes the stem's facets in fetchSamples.
              return fetchSamples(stem, std::nullopt, std::nullopt, page, 1, token);
          },
          {.prepare = [this](const QString &trackId) { prepareExport(trackId); },
           .invalidate = [this](const QString &trackId) { invalidateExport(trackId); },
           .has = [this](const QString &trackId) { return hasDragOutFile(trackId); }},
          m_promptCacheManager, m_previewAudio, m_tasks, m_analytics, m_notifications)
    , m_tutorial({[this] { return !tracks().isEmpty(); }, [this] { return !addableStemTypes().isEmpty(); }},
                 m_analytics)
    , m_dragOutFiles(Dependencies::current().get<V3AudioExporter>())
    , m_stemDownload(
          m_projectState, [this] { return m_selectedProject; }, m_api, Dependencies::current().get<V3AudioExporter>(),
          m_analytics)
    , m_localStore(Dependencies::current().get<LocalStore>())
    , m_saveFlow(m_projectState, m_api, m_localStore, saveFlowEditor())
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The parts' signals are passed on as this model's own, so whoever follows the screen needs to
    // know only this object.
    connect(&m_previewAudio, &SampleSelectionPreviewAudio::sequencerChanged, this,
            &SampleSelectionViewModel::audioSequencerChanged);
    connect(&m_previewAudio, &SampleSelectionPreviewAudio::filesChanged, this, &SampleSelectionViewModel::filesChanged);
    connect(&m_previewAudio, &SampleSelectionPreviewAudio::trackIndexMappingChanged, this,
            &SampleSelectionViewModel::trackIndexMappingChanged);
    connect(&m_previewAudio, &SampleSelectionPreviewAudio::previewSlotIndexChanged, this,
            &SampleSelectionViewModel::previewSlotIndexChanged);
    connect(&m_previewAudio, &SampleSelectionPreviewAudio::previewSampleChanged, this,
            &SampleSelectionViewModel::previewSampleChanged);
    connect(&m_previewAudio, &SampleSelectionPreviewAudio::loadingSampleIdChanged, this,
            &SampleSelectionViewModel::loadingSampleIdChanged);
    connect(&m_editing, &SampleTrackEditing::undoStateChanged, this, &SampleSelectionViewModel::undoStateChanged);
    connect(&m_editing, &SampleTrackEditing::cachedTrackVolumesChanged, this,
            &SampleSelectionViewModel::cachedTrackVolumesChanged);
    // The volumes from before a mute, shared with the song editor through the project state.
    if (m_projectState) {
        // Known levels are filled in before the write-back below is connected, so loading them
        // does not echo each one to the project state. A level the editing already holds wins.
        const QHash<QString, double> known = m_projectState->volumesBeforeMute();
        for (auto it = known.cbegin(); it != known.cend(); ++it)
            if (!m_editing.cachedTrackVolumes().contains(it.key()))
                m_editing.rememberVolume(it.key(), it.value());
        // The handler hands over the complete map on a change, not just the level that moved.
        connect(&m_editing, &SampleTrackEditing::cachedTrackVolumesChanged, this, [this] {
            QHash<QString, double> volumes;
            for (auto it = m_editing.cachedTrackVolumes().cbegin(); it != m_editing.cachedTrackVolumes().cend(); ++it)
                volumes.insert(it.key(), it.value());
            m_projectState->rememberVolumesBeforeMute(volumes);
        });
    }
    connect(&m_editing, &SampleTrackEditing::loadingTrackIdsChanged, this,
            &SampleSelectionViewModel::loadingTrackIdsChanged);
    connect(&m_editing, &SampleTrackEditing::showVolumeOverlayChanged, this,
            &SampleSelectionViewModel::showVolumeOverlayChanged);
    connect(&m_editing, &SampleTrackEditing::pendingOperationsChanged, this,
            &SampleSelectionViewModel::pendingOperationsChanged);
    connect(&m_editing, &SampleTrackEditing::trackReplacementIndexesChanged, this,
            &SampleSelectionViewModel::trackReplacementIndexesChanged);
    // A track back without its audio leaves the mix short: the audio counts as failed, as after a load.
    connect(&m_editing, &SampleTrackEditing::trackRestoredWithoutAudio, this, [this] {
        setAudioState(AudioState::failed);
        if (m_isPlaying)
            m_tasks.start([this](CancellationToken) { return stopPlayback(); });
    });
    // A swap's search leaves out what the other tracks would ask of the swapped one.
    connect(&m_editing, &SampleTrackEditing::trackSwapStarted, this,
            [this](const QString &trackId) { setTrackIdToExcludeFromConstraints(trackId); });
    // Cleared whether or not the sample was swapped; otherwise later searches would go on leaving
    // this track out.
    connect(&m_editing, &SampleTrackEditing::trackSwapEnded, this,
            [this] { setTrackIdToExcludeFromConstraints(std::nullopt); });
    connect(&m_editing, &SampleTrackEditing::noSamplesFound, this, [this] {
        setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::noSamplesFound,
                                                SampleTrackEditing::noSamplesFoundText()});
    });
    m_tutorial.follow(m_editing);
    connect(&m_tutorial, &SampleSelectionTutorialFlow::isFirstOpenChanged, this,
            &SampleSelectionViewModel::isFirstOpenChanged);
    connect(&m_tutorial, &SampleSelectionTutorialFlow::currentStepChanged, this,
            &SampleSelectionViewModel::currentTutorialStepChanged);
    connect(&m_tutorial, &SampleSelectionTutorialFlow::sessionIDChanged, this,
            &SampleSelectionViewModel::tutorialSessionIDChanged);
    connect(&m_dragOutFiles, &TrackDragOutFiles::exportingTrackIdsChanged, this,
            &SampleSelectionViewModel::exportingTrackIdsChanged);
    connect(&m_dragOutFiles, &TrackDragOutFiles::readyURLsChanged, this,
            &SampleSelectionViewModel::exportReadyURLsChanged);
    connect(&m_stemDownload, &SampleStemDownload::downloadChanged, this, &SampleSelectionViewModel::downloadChanged);
    connect(&m_stemDownload, &SampleStemDownload::usageChanged, this, &SampleSelectionViewModel::usageChanged);
    connect(&m_saveFlow, &ProjectSaveFlow::isSavingChanged, this, &SampleSelectionViewModel::isSavingChanged);
    connect(&m_saveFlow, &ProjectSaveFlow::saveEnded, this, &SampleSelectionViewModel::saveEnded);
    const V3ProjectState &state = *m_projectState;
    // Assigned directly instead of through setSelectedProject, because the value comes from the
    // project state and need not be written back to it.
    m_selectedProject = state.project();
    m_originalProjectBpm = state.bpmSelectionBaseline();
    m_originalProjectKey = state.keySelectionBaselineKey();
    m_keySelectionOffset = state.keySelectionOffset();
    // Whether the project is on the service is the project state's to say: a
    // saved project with local edits is persisted and still unsaved.
    m_isPersistedProject = state.isPersistedProject();
    m_hasUnsavedChanges = state.hasUnsavedChanges();
    // Only a project without local edits matches what was last saved, so only then can it serve as
    // the snapshot.
    if (!m_hasUnsavedChanges)
        m_lastSavedProjectSnapshot = state.project();
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::sampleSelection);
    // Needs the project set above, since the levels are read from its tracks.
    syncCachedTrackVolumes();
    configurePromptCacheManager();
    // Started last, because the load reads the project and the persisted flag set above.
    m_initializationTask.start([this](CancellationToken token) { return prepareAudio(true, std::move(token)); });
}

SampleSelectionViewModel::~SampleSelectionViewModel()
{
    // Cancelling comes first: a coroutine that wakes from here on finds its token cancelled and
    // can leave without using members that are about to go.
    m_tasks.cancel();
    m_initializationTask.cancel();
    m_playbackTrackingTask.cancel();
    m_bpmUpdateTask.cancel();
    m_keyUpdateTask.cancel();
    // The parts go after this body: nothing they do then reaches this model's signals.
    m_previewAudio.disconnect(this);
    m_editing.disconnect(this);
    m_tutorial.disconnect(this);
    m_dragOutFiles.disconnect(this);
    m_stemDownload.disconnect(this);
    m_saveFlow.disconnect(this);
    // A sequencer left behind (the screen went without its tear-down) is released by the
    // preview audio as it goes.
}

// --- state ---

void SampleSelectionViewModel::setSelectedProject(const V3Project &project)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // An equal project counts as no change, so neither the project state nor the listeners hear of
    // it.
    if (m_selectedProject == project)
        return;
    m_selectedProject = project;
    // The unsaved mark is deliberately not touched here. Rebuilt fill tracks also come this way
    // and are no user edit; real edits call markProjectChanged as well.
    m_projectState->setProject(project);
    emit selectedProjectChanged();
}

// Keeps the project's order and leaves the fill tracks out: drums, bass and one fill track give a
// list of two.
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
    // Loading blocks the steps on top of the history's own lock, because slots are being filled or
    // replaced meanwhile.
    return m_editing.history().canUndo() && !m_isLoading;
}

bool SampleSelectionViewModel::canRedo() const
{
    return m_editing.history().canRedo() && !m_isLoading;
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
    // Covers both closing the leave alert and replacing it by another kind. Replacing it by
    // another leave alert keeps the mark.
    if (isExit(m_alertState) && !isExit(alert))
        setWasPlayingBeforeModal(false);
    // Stored and signalled without a comparison, so raising the same kind twice reaches the screen
    // twice.
    m_alertState = std::move(alert);
    emit alertStateChanged();
}

void SampleSelectionViewModel::setCurrentTutorialStep(std::optional<SampleSelectionTutorialStep> step)
{
    m_tutorial.setCurrentStep(step);
}

void SampleSelectionViewModel::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    emit isLoadingChanged();
    // canUndo and canRedo depend on the loading flag, so their listeners must be told as well.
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
    // Only the failed state refuses. While the audio is still being prepared this returns false
    // and shows nothing.
    if (m_audioState != AudioState::failed)
        return false;
    SampleSelectionErrorHandler::audioNotLoadedToast();
    return true;
}

void SampleSelectionViewModel::retryAudio()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // A running load is left alone, so repeated requests cannot start a second one beside it.
    if (m_audioState != AudioState::failed || m_initializationTask.isRunning())
        return;
    // prepareAudio sets the same state, but only after the release; setting it here ends the
    // failed state at once.
    setAudioState(AudioState::preparing);
    // What the failed run left in the sequencer goes; the project itself stays as it is.
    m_initializationTask.start([this](CancellationToken token) -> QCoro::Task<> {
        // Also empties the file table and the track slots, so the load that follows starts from
        // nothing. The undo history and the drag-out files go with them.
        co_await releaseAudio();
        // The release does not throw when this task is cancelled, for instance by cleanup, so the
        // check here keeps a new sequencer from being built for a screen that has gone.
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
    // The chords track decides the picture if it has a sample. With empty chords and a filled
    // drums track in first place, the drums track decides.
    const V3Track &track = chords != shown.cend() && !chords->samples.isEmpty() ? *chords : shown.first();
    if (track.samples.isEmpty())
        return std::nullopt;
    const V3Sample &sample = track.samples.first();
    // The pack name stands in when the sample lists no genre. A name without a canonical key or
    // without a card gives no picture.
    const QString genre = sample.genres.isEmpty() ? sample.packName : sample.genres.first();
    const std::optional<QString> key = GenreAssets::canonicalKey(genre);
    if (!key)
        return std::nullopt;
    const auto &cards = GenreAssets::cardImages();
    const auto card = cards.constFind(*key);
    return card == cards.constEnd() ? std::nullopt : std::optional(*card);
}

// --- shared routines ---

void SampleSelectionViewModel::mergeFetchedFiles(const QMap<QString, QUrl> &fetched)
{
    m_previewAudio.mergeFetchedFiles(fetched);
}

bool SampleSelectionViewModel::hasTrackNeedingMoreCandidates(const V3Project &project)
{
    // One such track is enough: a track with one sample counts, a track with two does not. Fill
    // tracks are ignored, and an empty project gives false.
    return std::any_of(project.trackData.tracks.cbegin(), project.trackData.tracks.cend(),
                       [](const V3Track &track) { return !isFill(track.stem) && track.samples.size() < 2; });
}

QList<V3Sample> SampleSelectionViewModel::carryingOverFills(const QList<V3Sample> &previous,
                                                            const QList<V3Sample> &fresh)
{
    // Fills by sample id, taken from the older list. If an id occurs twice there, the first entry
    // that has fills wins.
    QHash<QString, QList<V3Sample>> fillsById;
    for (const V3Sample &sample : previous)
        if (sample.fills && !fillsById.contains(sample.id))
            fillsById.insert(sample.id, *sample.fills);
    if (fillsById.isEmpty())
        return fresh;
    // Only gaps are filled. With a (fills X) and b before, and a (no fills) and c now, the result
    // is a with X and c unchanged: b does not return, and fills that came with the fresh list
    // stay.
    QList<V3Sample> result = fresh;
    for (V3Sample &sample : result)
        if (!sample.fills)
            if (const auto found = fillsById.constFind(sample.id); found != fillsById.constEnd())
                sample.fills = *found;
    return result;
}

QCoro::Task<bool> SampleSelectionViewModel::replaceSlotWithSample(std::shared_ptr<AudioSequencing> sequencer, int slot,
                                                                  V3Sample sample, qint64 bpm, CancellationToken token)
{
    return m_previewAudio.replaceSlotWithSample(std::move(sequencer), slot, std::move(sample), bpm, std::move(token));
}

// --- audio ---

QCoro::Task<> SampleSelectionViewModel::prepareAudio(bool showLoading, CancellationToken token)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // A load that is cancelled leaves by the exception below without resetting this flag, so
    // whoever cancels it has to do that, as cleanup does.
    if (showLoading)
        setIsLoading(true);
    setAudioState(AudioState::preparing);
    // Read before the fills are written back, because that passes the project to the state and may
    // count there as an edit. The end of this method needs the earlier answer.
    const bool startedClean = !m_projectState->hasUnsavedChanges();
    const V3Project withFills = m_selectedProject.withDerivedFillTracks();
    // A project whose fill tracks are already right is not written or signalled again.
    if (withFills != m_selectedProject)
        setSelectedProject(withFills.normalizingCompositionLengths());

    // Kept instead of handled in the catch block, so that the check below treats a cancelled token
    // the same whether the load succeeded or failed.
    std::exception_ptr failure;
    try {
        // The order is fixed: files first, then the sequencer, then its slots. Without a sequencer
        // the last call would return without loading anything.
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
            // Playback starts by itself after a successful load, so it is not logged as something
            // the user did.
            togglePlayback(false);
            for (const V3Track &track : loaded)
                prepareExport(track);
        }
    }
    // Also done after a failed load, since the fill tracks were rebuilt either way. A project that
    // already had edits keeps its unsaved mark.
    if (m_isPersistedProject && startedClean) {
        // The rebuilt fill tracks are derived data, not an edit of the saved project.
        m_projectState->setLastSyncedProject(m_selectedProject);
        setHasUnsavedChanges(false);
        setLastSavedProjectSnapshot(m_selectedProject);
    }
    // Claimed again here because a release before this load, as in retryAudio, sets the active
    // engine to none.
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::sampleSelection);
    if (showLoading)
        setIsLoading(false);
}

QCoro::Task<> SampleSelectionViewModel::fetchProjectAudioFiles(CancellationToken token)
{
    co_await m_previewAudio.fetchProjectFiles(m_selectedProject, std::move(token));
}

void SampleSelectionViewModel::makeAudioSequencer()
{
    m_previewAudio.makeSequencer(double(bpm()), m_selectedProject.key, [this] { pauseForAudioInterruption(); });
}

// Puts the first sample of each track into a slot of its own, one track after another, with the
// track's volume and effects. A track whose file cannot be had is skipped so that the rest still
// load, and the failure is raised at the end; an error from the sequencer ends the loop at once.
QCoro::Task<> SampleSelectionViewModel::loadTracksIntoSequencer(CancellationToken token)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!sequencer)
        co_return;
    // The loop works on a copy that grows with each resolved file. It is stored only after the
    // loop, so an exception in between leaves the preview audio's table as it was.
    QMap<QString, QUrl> working = m_previewAudio.files().value_or(QMap<QString, QUrl>{});
    // A list of its own, because the project may be replaced while the loop waits and the sample
    // reference below points into this list.
    const QList<V3Track> toLoad = tracks();
    bool missing = false;
    for (const V3Track &track : toLoad) {
        if (track.samples.isEmpty())
            continue;
        const V3Sample &sample = track.samples.first();
        const auto resolved = co_await m_previewAudio.resolver().resolve(sample, m_selectedProject.bpm, working, token);
        token.throwIfCancelled();
        if (!resolved) {
            missing = true;
            continue;
        }
        std::optional<ScaleKey> sampleKey;
        if (sample.chordProgression)
            sampleKey = sample.chordProgression->key;
        // Filled in by the lambda below, which takes its url as a parameter because
        // loadFetchingAgainOnce decides which file the load runs on.
        int slot = 0;
        // The tempo of the file, not of the project: a drums version made for 120 BPM is loaded as
        // 120 even if the project is at 122.
        const double fileBpm = resolved->bpm;
        co_await m_previewAudio.loadFetchingAgainOnce(
            resolved->url, working,
            [&](QUrl url) -> QCoro::Task<> {
                slot =
                    co_await sequencer->loadTrackIntoFreeSlot(track, url, sampleKey, track.stem, std::nullopt, fileBpm);
            },
            token);
        token.throwIfCancelled();
        co_await sequencer->setTrackVolume(slot, std::clamp(track.volume, 0.0, 1.0));
        token.throwIfCancelled();
        // Recorded only once the load and the volume have succeeded. The later syncs look tracks
        // up in this mapping and skip those without a slot.
        m_previewAudio.setTrackSlot(track.id, slot);
        co_await applyTrackEffects(track.id, slot, sequencer, token);
    }
    // Stored before the failure below is thrown, so the files that did arrive stay in the table
    // even when one is missing.
    m_previewAudio.setFiles(std::move(working));
    // A row whose audio never came must not pass for loaded: the mix would lack it unsaid.
    if (missing)
        throw TrackAudioFileFetcher::FetcherError(TrackAudioFileFetcher::FetcherError::Kind::failedToDownload, QUrl(),
                                                  {});
}

// Handed to the sequencer when it is made. It stops rather than pauses, so the progress goes back
// to 0, and it does nothing when the loop is not playing.
void SampleSelectionViewModel::pauseForAudioInterruption()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_isPlaying)
        return;
    m_tasks.start([this](CancellationToken) -> QCoro::Task<> {
        if (const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer())
            if (!co_await haltSequencer(sequencer, false))
                co_return;
        setIsPlaying(false);
        stopPlaybackTracking();
    });
}

void SampleSelectionViewModel::playbackStopped()
{
    setIsPlaying(false);
    stopPlaybackTracking();
}

void SampleSelectionViewModel::stopPlaybackTracking()
{
    // The tracker is cancelled before the reset, so that it does not go on writing positions over
    // the 0.
    m_playbackTrackingTask.cancel();
    setPlaybackProgress(0);
}

void SampleSelectionViewModel::togglePlayback(bool logsAnalytics)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    // Does nothing, without a message, when there is nothing to play. The toast for failed audio
    // comes from refusesWithoutAudio, which callers ask separately.
    if (!sequencer || tracks().isEmpty() || m_audioState == AudioState::failed)
        return;
    // The action is named from the state before the switch: while the loop plays, this call is
    // logged as a pause.
    if (logsAnalytics && m_analytics.track)
        m_analytics.track(AnalyticsEvent::PlaybackControl{AnalyticsScreen::loopEditor,
                                                          m_isPlaying ? AnalyticsEvent::PlaybackAction::pause
                                                                      : AnalyticsEvent::PlaybackAction::play});
    // The task holds its own reference to the sequencer, so the object outlives a release that
    // happens while the call runs.
    m_tasks.start([this, sequencer](CancellationToken alive) { return playOrPauseSamples(sequencer, alive); });
}

QCoro::Task<> SampleSelectionViewModel::playOrPauseSamples(std::shared_ptr<AudioSequencing> sequencer,
                                                           CancellationToken alive)
{
    // Read once, because the flag can change during the await and the steps afterwards must match
    // the call that was made.
    const bool wasPlaying = m_isPlaying;
    try {
        if (wasPlaying)
            co_await sequencer->stop();
        else
            co_await sequencer->startPlayback();
    } catch (...) {
        alive.throwIfCancelled();
        qCCritical(lcSampleSelection, "playOrPauseSamples error: %s",
                   qUtf8Printable(ErrorHandler::describe(std::current_exception())));
        SampleSelectionErrorHandler::toast(std::current_exception());
        // A failed call leaves the flag and the tracker as they were, so a failed start does not
        // show as playing.
        co_return;
    }
    alive.throwIfCancelled();
    if (wasPlaying) {
        setIsPlaying(false);
        stopPlaybackTracking();
    } else {
        setIsPlaying(true);
        // The previous tracker ends and the progress returns to 0 before a new one starts, so two
        // trackers never run side by side.
        stopPlaybackTracking();
        m_playbackTrackingTask.start([this](CancellationToken token) { return trackPlaybackProgress(token); });
    }
}

double SampleSelectionViewModel::blockLength() const
{
    // A faster tempo gives a shorter block: 120 BPM gives 8 and 96 BPM gives 10, in the unit of
    // the playback time it is compared with. Using the clamped tempo keeps a project value of 0
    // from becoming the divisor as long as minBpm is above 0.
    return 960.0 / double(bpm());
}

// Polls the sequencer about every 30 ms and folds its time into one block. At 120 BPM a time of 19
// becomes 3, the remainder after two blocks of 8. The progress is therefore a time within the
// block, not a fraction, and a change of tempo takes effect on the next pass.
QCoro::Task<> SampleSelectionViewModel::trackPlaybackProgress(CancellationToken token)
{
    for (;;) {
        token.throwIfCancelled();
        if (!m_isPlaying)
            co_return;
        if (const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer()) {
            const double time = co_await sequencer->currentPlaybackTime();
            token.throwIfCancelled();
            // Playback may have stopped during the await; writing now would overwrite the 0 that
            // the stop left behind.
            if (!m_isPlaying)
                co_return;
            // An infinite or undefined time is skipped, which leaves the last progress standing
            // until a usable one comes.
            if (std::isfinite(time))
                setPlaybackProgress(std::fmod(time, blockLength()));
        }
        co_await cancellableSleep(std::chrono::milliseconds(30), token);
    }
}

QCoro::Task<> SampleSelectionViewModel::stopPlayback()
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!m_isPlaying || !sequencer)
        co_return;
    // An explicit stop also withdraws the wish to resume, so returning from the editor does not
    // start the loop again.
    setShouldResumeAfterNavigation(false);
    if (!co_await haltSequencer(sequencer, false))
        co_return;
    setIsPlaying(false);
    stopPlaybackTracking();
}

QCoro::Task<bool> SampleSelectionViewModel::haltSequencer(std::shared_ptr<AudioSequencing> sequencer, bool pauseOnly)
{
    // Only the token is touched after the await: this model may be gone by then.
    const CancellationToken alive = m_tasks.token();
    try {
        if (pauseOnly)
            co_await sequencer->pause();
        else
            co_await sequencer->stop();
    } catch (...) {
        if (alive.isCancelled())
            co_return false;
        // A failure is shown but still counts as halted, so callers go on to turn their playing
        // flag off. The result says only whether the screen is still there.
        SampleSelectionErrorHandler::toast(std::current_exception());
    }
    co_return !alive.isCancelled();
}

void SampleSelectionViewModel::pausePlaybackForNavigation()
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!m_isPlaying || !sequencer)
        return;
    // This stops the sequencer instead of pausing it, and sets neither the resume mark nor the
    // suspended engine; suspendAudioForNavigation does those.
    m_tasks.start([this, sequencer](CancellationToken) -> QCoro::Task<> {
        if (!co_await haltSequencer(sequencer, false))
            co_return;
        setIsPlaying(false);
        stopPlaybackTracking();
    });
}

// --- tempo and key ---

qint64 SampleSelectionViewModel::bpm() const
{
    // The project may hold a tempo outside the range; callers of this method see it limited, while
    // the stored value stays as it is.
    return std::min(std::max(m_selectedProject.bpm, minBpm), maxBpm);
}

void SampleSelectionViewModel::markProjectChanged()
{
    setHasUnsavedChanges(true);
    // Handed over even when it equals the last project, unlike in setSelectedProject, so the state
    // ends up with this model's version after calls such as applyBpmSelection.
    m_projectState->setProject(m_selectedProject);
}

void SampleSelectionViewModel::setBPM(qint64 requested)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const qint64 value = std::clamp(requested, minBpm, maxBpm);
    // Compared with the stored tempo and not with bpm(). A project stored above maxBpm is
    // therefore still corrected when maxBpm is requested.
    if (m_selectedProject.bpm == value)
        return;
    // Only the first old value of a run is kept: going from 120 over 121 to 123 before the
    // debouncer fires logs one change, from 120 to 123.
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
        // Looked up after the 150 ms wait and not before it, because the audio may have been
        // released or rebuilt in the meantime.
        const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
        if (!sequencer)
            co_return;
        co_await showingFailure(sequencer->setProjectBPM(double(value)), token);
    });
}

QCoro::Task<> SampleSelectionViewModel::adoptProjectKey(ScaleKey key)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The current key and the baseline are checked separately. After C was moved up to D, adopting
    // D leaves the current key alone but still moves the baseline, and that counts as a change.
    const bool isNew = !(m_selectedProject.key == key) || !(m_originalProjectKey == key);
    // Read before both are reset below. The project state's offset is asked as well, because it
    // can differ from this model's copy until onAppear brings them together.
    const bool hadOffset = m_keySelectionOffset != 0 || m_projectState->keySelectionOffset() != 0;
    m_originalProjectKey = key;
    V3Project changed = m_selectedProject;
    changed.key = key;
    setSelectedProject(changed);
    assign(m_keySelectionOffset, 0, &SampleSelectionViewModel::keySelectionChanged);
    m_projectState->resetKeySelection(key);
    if (isNew) {
        // Adopting a key that was already both the project's key and the baseline marks nothing as
        // unsaved and leaves the prompt cache alone.
        markProjectChanged();
        if (hasMultipleTonalTracks())
            m_promptCacheManager.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
    }
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!sequencer)
        co_return;
    // Reads the baseline and offset back from the project state, so it must follow
    // resetKeySelection. It sends no offset of 0, which is why an earlier shift has to be taken
    // back separately below.
    co_await applyProjectKey(sequencer);
    // The slots were shifted by the old offset; it goes back to 0 in turn with any other key hand-over.
    if (hadOffset) {
        m_pendingKeyOffset = 0;
        if (!m_keyUpdateTask.isRunning())
            m_keyUpdateTask.start([this](CancellationToken token) { return handOverKeyOffsets(token); });
    }
}

void SampleSelectionViewModel::setSemitoneOffset(int offset)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const ScaleKey base = m_projectState->keySelectionBaselineKey();
    // The offset counts from the baseline and not from the current key: choosing 2 and then 3 ends
    // three semitones above the baseline, not five.
    const ScaleKey newKey = offset == 0 ? base : KeyStepperHelper::transpose(base, offset);
    // Both are compared, because offsets an octave apart can give the same key and still shift the
    // audio differently.
    if (m_selectedProject.key == newKey && m_keySelectionOffset == offset)
        return;
    // As with the tempo, only the key from before the first change of a run is kept for the
    // analytics.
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
    // If a hand-over is already running, leaving the value here is enough: its loop looks again
    // after the current call.
    m_pendingKeyOffset = offset;
    if (!m_keyUpdateTask.isRunning())
        m_keyUpdateTask.start([this](CancellationToken token) { return handOverKeyOffsets(token); });
}

QCoro::Task<> SampleSelectionViewModel::handOverKeyOffsets(CancellationToken token)
{
    // One hand-over at a time, so the sequencer sees the offsets in order; the
    // ones set while a call runs collapse to the latest.
    while (m_pendingKeyOffset) {
        // Taken out before the call, so a value set during the await is seen as a new one. With 1
        // being sent while 2 and then 3 are chosen, the sequencer receives 1 and then 3.
        const int offset = *std::exchange(m_pendingKeyOffset, std::nullopt);
        const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
        // Without a sequencer the offset just taken is dropped; the project state keeps the chosen
        // one.
        if (!sequencer)
            co_return;
        co_await showingFailure(sequencer->setKeySemitoneOffset(double(offset)), token);
    }
}

// --- sample search and preview ---

QString SampleSelectionViewModel::noFreeSlotText()
{
    return Localization::localized(
        QStringLiteral("No free track to preview this sample. Remove a track and try again."),
        QStringLiteral("試聴できる空きトラックがありません。トラックを削除してからもう一度お試しください。"));
}

void SampleSelectionViewModel::configurePromptCacheManager()
{
    setPromptCacheHooks(m_promptCacheManager, this, *this,
                        {m_api, m_analytics.track, AnalyticsEvent::Editor::loop, [this] {
                             // Built anew on each call, so the cache works with the key, tempo and
                             // tracks of that moment and not with those at construction.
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
    // Built before the await from the project as it is now. The excluded track, set while a swap
    // runs, is passed along so that it places no demands on its own replacement.
    const V3SamplesRequest request =
        StaticSampleQueryBuilder::makeSamplesRequest(stem, m_selectedProject.bpm, m_selectedProject.key, tracks(),
                                                     m_trackIdToExcludeFromConstraints, genres, instruments);
    const V3APIClient api = V3APICancellation::bind(m_api, token);
    // The token may belong to a caller that outlives this model, so an uncancelled token alone
    // does not prove that the model still exists.
    const QPointer<SampleSelectionViewModel> self(this);
    const V3SamplesResponse response = co_await api.getSamples(request, page, pageSize);
    // Has to come before any member is used, and applies to an answer that arrived in full too.
    if (!self || token.isCancelled())
        throw CancelledError();
    // Only the unfiltered first page may set the stem's facets; the answer to a narrowed search or
    // a later page leaves them untouched. A missing page number counts as the first page.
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
    // Melody, chords and bass are searched by instrument; any other stem, drums included, is
    // searched by genre.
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
    // The map hands out its values in the order of their codes, so the names have to be sorted for
    // display. The comparison is QString's own and is case-sensitive.
    std::sort(names.begin(), names.end());
    return names;
}

QStringList SampleSelectionViewModel::tagsForStem(const QStringList &tags, V3Stem stem) const
{
    // Turns names back into codes, in the order the names were given. If a1 is Jazz and b2 is
    // Rock, then Rock, Other, Jazz gives b2, a1: an unknown name drops out without an error.
    const QMap<QString, QString> &source = tagSource(stem);
    QStringList codes;
    for (const QString &name : tags)
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            if (it.value() == name) {
                // When two codes share a name, the lower code wins, since the map is walked in key
                // order and the search ends here.
                codes << it.key();
                break;
            }
    return codes;
}

bool SampleSelectionViewModel::isPreviewing(const V3Sample &sample) const
{
    return m_previewAudio.isPreviewing(sample);
}

bool SampleSelectionViewModel::isLoadingSample(const V3Sample &sample) const
{
    return m_previewAudio.isLoadingSample(sample);
}

void SampleSelectionViewModel::setPreviewSlotIndex(std::optional<int> slot)
{
    m_previewAudio.setPreviewSlotIndex(slot);
}

void SampleSelectionViewModel::setTrackIdToExcludeFromConstraints(std::optional<QString> trackId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Stays in force for each following search until it is set to none again.
    m_trackIdToExcludeFromConstraints = std::move(trackId);
}

void SampleSelectionViewModel::startSamplePreview(const V3Sample &sample)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Marked before the route is chosen, so the row shows as loading at once. The branch that
    // cannot play the sample has to take the mark back.
    m_previewAudio.setLoadingSampleId(sample.id);
    // A preview slot takes precedence: only without one does the open sheet put the sample
    // straight into the selected track.
    if (!previewSlotIndex() && m_showModifyModal && m_selectedTrackForModification) {
        // The stem sample sheet of a track: the sample goes into the track at once.
        if (m_analytics.track)
            m_analytics.track(AnalyticsEvent::SamplePreviewed{sample.stemId, AnalyticsEvent::Editor::loop});
        // The existing drag-out file holds the sample that is about to be replaced.
        invalidateExport(m_selectedTrackForModification->id);
        // There is room for one waiting swap. If samples B and C are chosen before the running
        // work takes B, only C is left to be swapped in.
        m_pendingSheetSwap = std::pair{*m_selectedTrackForModification, sample};
        // A single worker handles the waiting swaps, so two of them cannot change the same slot at
        // once; a later choice only leaves its entry behind.
        if (!m_isSheetSwapRunning) {
            m_isSheetSwapRunning = true;
            m_tasks.start([this](CancellationToken) { return drainSheetSwaps(); });
        }
        return;
    }
    if (!previewSlotIndex()) {
        // Nowhere to play it: the mark would spin for ever.
        m_previewAudio.setLoadingSampleId(std::nullopt);
        m_notifications.warning(noFreeSlotText());
        return;
    }
    m_previewAudio.audition(sample, m_selectedProject.bpm);
}

void SampleSelectionViewModel::stopSamplePreview()
{
    m_previewAudio.stopAudition();
}

// --- screen life and the editor hand-over ---

QCoro::Task<> SampleSelectionViewModel::onAppear()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Taken before the first await, because the model itself may no longer be there to ask
    // afterwards.
    const CancellationToken alive = m_tasks.token();
    const bool shownBefore = std::exchange(m_hasAppeared, true);
    // The entries describe tracks and slots from before the screen was left, and the project may
    // have been changed elsewhere since.
    clearUndoHistory();
    const V3ProjectState &state = *m_projectState;
    m_originalProjectBpm = state.bpmSelectionBaseline();
    m_originalProjectKey = state.keySelectionBaselineKey();
    assign(m_keySelectionOffset, state.keySelectionOffset(), &SampleSelectionViewModel::keySelectionChanged);
    // When the two differ, the project state's version wins and the sequencer is brought up to it
    // step by step. On the first showing they normally agree, and the load from the constructor
    // does the work.
    if (m_selectedProject != state.project()) {
        const V3Project previous = m_selectedProject;
        const V3Project current = state.project();
        // Set directly, since setSelectedProject would send the project back to the state it has
        // just come from.
        m_selectedProject = current;
        emit selectedProjectChanged();
        syncCachedTrackVolumes();
        // Samples go first, because a replaced sample needs its effects set afresh; then changed
        // effects, then tempo, key and volumes. The two projects are passed as copies, so an edit
        // during an await does not shift the comparison.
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
        // Resumed only after the sync, so a loop that starts again already has the editor's
        // changes.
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

// Reloads the slots of tracks whose list of sample ids differs between the two projects. A track
// that fails does not hold up the others, but the audio then counts as failed.
QCoro::Task<> SampleSelectionViewModel::syncSampleChanges(V3Project from, V3Project to)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!sequencer)
        co_return;
    const CancellationToken alive = m_tasks.token();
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
        // The whole list is compared, so a change behind the first sample also reloads the slot. A
        // track that was not there before compares with an empty list and counts as changed.
        if (ids == before.value(track.id))
            continue;
        const auto slot = m_previewAudio.trackIndexMapping().constFind(track.id);
        // A track whose audio never loaded has no slot, so there is nothing to replace.
        if (slot == m_previewAudio.trackIndexMapping().constEnd())
            continue;
        // Copied out of the mapping, which may change while the replacement is awaited.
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
            // Applied again here because syncEffectChanges skips tracks whose effects are the same
            // in both projects.
            co_await applyTrackEffects(track.id, index, sequencer, alive);
        } catch (const CancelledError &) {
            throw;
        } catch (const std::exception &e) {
            qCWarning(lcSampleSelection) << "syncing the sample of track" << track.id << "failed:" << e.what();
            // The failed state is also what lets retryAudio build the audio anew.
            setAudioState(AudioState::failed);
        }
    }
}

QCoro::Task<> SampleSelectionViewModel::syncEffectChanges(V3Project from, V3Project to)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!sequencer)
        co_return;
    const CancellationToken alive = m_tasks.token();
    // Missing effects are treated as an empty list on both sides, so going from none to an empty
    // list is not a change.
    QHash<QString, QList<V3TrackEffect>> before;
    for (const V3Track &track : from.trackData.tracks)
        before.insert(track.id, track.effects.value_or(QList<V3TrackEffect>{}));
    for (const V3Track &track : to.trackData.tracks) {
        const QList<V3TrackEffect> effects = track.effects.value_or(QList<V3TrackEffect>{});
        if (effects == before.value(track.id))
            continue;
        const auto slot = m_previewAudio.trackIndexMapping().constFind(track.id);
        if (slot == m_previewAudio.trackIndexMapping().constEnd())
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
    const CancellationToken alive = m_tasks.token();
    try {
        // The original key is set first because the offset is counted from it.
        co_await sequencer->setOriginalProjectKey(base);
        alive.throwIfCancelled();
        // An offset of 0 is not sent. A caller that has to undo an earlier shift sends the 0
        // itself, as adoptProjectKey does.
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
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!sequencer)
        co_return;
    const CancellationToken alive = m_tasks.token();
    // The same limits as in bpm(), so the sequencer never gets a tempo outside the range even if
    // the project holds one.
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
        const auto slot = m_previewAudio.trackIndexMapping().constFind(track.id);
        if (slot == m_previewAudio.trackIndexMapping().constEnd())
            continue;
        const double volume = std::clamp(track.volume, 0.0, 1.0);
        // Differences below 0.0001 are taken as rounding: 0.75 against 0.75004 is skipped, 0.75
        // against 0.76 is sent. A track that was not there before is sent in any case.
        if (before.contains(track.id) && std::abs(before.value(track.id) - volume) < 0.0001)
            continue;
        try {
            co_await sequencer->setTrackVolume(*slot, volume);
        } catch (const CancelledError &) {
            throw;
        } catch (...) {
            alive.throwIfCancelled();
            SampleSelectionErrorHandler::toast(std::current_exception());
            // Moves on to the next track without remembering a level that the sequencer did not
            // take.
            continue;
        }
        alive.throwIfCancelled();
        // A volume of 0 is a mute. Remembering it would make unmuting bring the track back silent.
        if (volume > 0)
            m_editing.rememberVolume(track.id, volume);
    }
}

QCoro::Task<> SampleSelectionViewModel::prepareProjectForEditing()
{
    MELVARON_ASSERT_MAIN_THREAD();
    qCDebug(lcSampleSelection).noquote()
        << "project handed to the editor:"
        << QString::fromUtf8(QJsonDocument(m_selectedProject.toJson()).toJson(QJsonDocument::Indented));
    // The editor may change the very tracks that the history's snapshots describe, so no step may
    // survive the hand-over.
    clearUndoHistory();
    co_await suspendAudioForNavigation();
}

QCoro::Task<> SampleSelectionViewModel::suspendAudioForNavigation()
{
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!sequencer)
        co_return;
    // A second call would find the loop already off and overwrite the resume mark with false.
    if (m_projectState->activeAudioEngine() == V3ProjectState::ActiveAudioEngine::sampleSelectionSuspended)
        co_return;
    // Has to be read before the playing flag is cleared further down.
    setShouldResumeAfterNavigation(m_isPlaying);
    // Pauses only, because the sequencer and its loaded slots are kept for the return. The engine
    // is marked as suspended only after this has come back.
    if (!co_await haltSequencer(sequencer, true))
        co_return;
    setIsPlaying(false);
    stopPlaybackTracking();
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::sampleSelectionSuspended);
}

QCoro::Task<> SampleSelectionViewModel::resumeAudioAfterNavigation()
{
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!sequencer)
        co_return;
    const CancellationToken alive = m_tasks.token();
    try {
        // The engine is made ready before anything plays. If that fails, the error is shown and
        // the loop stays silent, with the resume mark left in place.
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
        // Cleared before playback starts, so one suspension leads to one resumption at most. The
        // start is not logged because the user did not press play.
        setShouldResumeAfterNavigation(false);
        togglePlayback(false);
    }
}

// --- drag-out files ---

void SampleSelectionViewModel::prepareExport(const QString &trackId)
{
    // Searches all tracks of the project, fill tracks included, unlike tracks(). An unknown id
    // does nothing.
    for (const V3Track &track : m_selectedProject.trackData.tracks)
        if (track.id == trackId) {
            prepareExport(track);
            return;
        }
}

void SampleSelectionViewModel::prepareExport(const V3Track &track)
{
    m_dragOutFiles.prepare(m_selectedProject, track.id);
}

void SampleSelectionViewModel::invalidateExport(const QString &trackId)
{
    m_dragOutFiles.invalidate(trackId);
}

bool SampleSelectionViewModel::hasDragOutFile(const QString &trackId) const
{
    // A file still being made counts too, so callers do not ask for the same one twice.
    return exportReadyURLs().contains(trackId) || exportingTrackIds().contains(trackId);
}

void SampleSelectionViewModel::invalidateAllExports()
{
    m_dragOutFiles.invalidateAll();
}

// --- stem download ---

void SampleSelectionViewModel::downloadStems(AudioExportFormat format)
{
    m_stemDownload.start(format);
}

void SampleSelectionViewModel::setUsage(std::optional<V3VorlDownloadUsageResponse> usage)
{
    m_stemDownload.setUsage(std::move(usage));
}

void SampleSelectionViewModel::finishDownloadOffer(const SavePanel::Result &result)
{
    m_stemDownload.finishOffer(result);
}

QCoro::Task<bool> SampleSelectionViewModel::saveDownloadedFile(QUrl destination)
{
    return m_stemDownload.saveDownloadedFile(std::move(destination));
}

void SampleSelectionViewModel::cleanupDownloadedFile()
{
    m_stemDownload.cleanupDownloadedFile();
}

QCoro::Task<> SampleSelectionViewModel::cleanup()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // A first load or a refresh still running would build a sequencer and play
    // after the screen is gone.
    m_initializationTask.cancel();
    // The cancelled load ends with an exception before it reaches its own reset, so the flag is
    // cleared here.
    setIsLoading(false);
    m_stemDownload.cancel();
    co_await releaseAudio();
}

QCoro::Task<> SampleSelectionViewModel::releaseAudio()
{
    const CancellationToken alive = m_tasks.token();
    setCurrentTutorialStep(std::nullopt);
    // Delayed tempo and key calls and the audition are cancelled first, so that they do not reach
    // for the sequencer during the tear-down.
    m_bpmUpdateTask.cancel();
    m_keyUpdateTask.cancel();
    m_previewAudio.cancelAudition();
    // Dropped so that a later hand-over does not send an offset chosen for the audio that is going
    // away.
    m_pendingKeyOffset.reset();
    m_analyticsDebouncer.cancelAll();
    m_editing.cancelPendingAnalytics();
    // Taken from the preview audio before the first await; the local pointer keeps the object
    // alive until its cleanup is through.
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.takeSequencer();
    // Only a ready state falls back. A failed one stays failed, so retryAudio can still act on it
    // later.
    if (m_audioState == AudioState::ready)
        setAudioState(AudioState::preparing);
    if (m_isPlaying) {
        // The sequencer is stopped before it is cleaned up. If the screen goes during the stop,
        // nothing further is touched.
        if (sequencer && !co_await haltSequencer(sequencer, false))
            co_return;
        setIsPlaying(false);
        stopPlaybackTracking();
    }
    if (sequencer) {
        try {
            co_await sequencer->cleanup();
        } catch (const std::exception &e) {
            // Only logged, because the slots, files and marks below must be reset even when the
            // sequencer does not clean up properly.
            qCCritical(lcSampleSelection, "Audio sequencer cleanup failed: %s", e.what());
        }
        if (alive.isCancelled())
            co_return;
    }
    m_previewAudio.setFiles(std::nullopt);
    // Slot numbers belong to the sequencer that has just gone. Left in place, they would point
    // later edits at the wrong slots of the next one.
    m_previewAudio.clearTrackSlots();
    m_editing.clearLoadingTracks();
    m_previewAudio.setPreviewSlotIndex(std::nullopt);
    m_previewAudio.setLoadingSampleId(std::nullopt);
    m_previewAudio.clearPreviewSample();
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::none);
    setShouldResumeAfterNavigation(false);
    // The history's entries carry slot numbers as well, so they cannot outlast the sequencer
    // either.
    clearUndoHistory();
    invalidateAllExports();
}

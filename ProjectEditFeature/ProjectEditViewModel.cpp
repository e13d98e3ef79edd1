/*
 * Holds the song editor's working project and carries its changes to the timeline, the shared
 * project state and the player. setV3Project stores a project, updates the timeline and shared
 * state, and signals last, so a listener finds them already in step. Loads are coroutines that
 * give the player a copy and check a cancellation token after the wait before touching the model
 * again. While m_isLoading is set the timeline keeps its old project, and the load's end hands it
 * the new one. Transport, volumes, effects, tempo, samples and saving live in member objects that
 * reach the project through callbacks and whose signals are passed on here.
 */
#include "ProjectEditFeature/ProjectEditViewModel.h"

#include "Core/CoreData/LocalStore.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "AudioSequencer/SampleSelectionErrorHandler.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/Task/MainThread.h"
#include "ProjectEditFeature/ProjectEditArrangement.h"

#include <QLoggingCategory>
#include <QTimer>

#include <cmath>

Q_LOGGING_CATEGORY(lcProjectEdit, "com.melvaron.ProjectEditFeature")

ProjectEditViewModel::ProjectEditViewModel(V3Project project, bool presentedFromSampleSelection,
                                           std::shared_ptr<V3ProjectState> projectState, OnProjectSaved onProjectSaved,
                                           SamplePreviewAudio previewAudio, QObject *parent)
    : QObject(parent)
    , m_errorHandler(Dependencies::current().get<ErrorHandler>())
    , m_localStore(Dependencies::current().get<LocalStore>())
    , m_player(Dependencies::current().get<AudioPlayerService>())
    , m_api(Dependencies::current().get<V3APIClient>())
    , m_analytics(Dependencies::current().get<AnalyticsClient>())
    , m_notifications(Dependencies::current().get<NotificationClient>())
    , m_timelineViewContext(std::nullopt)
    , m_transport(m_player, m_timelineViewContext, [this]() -> const std::optional<V3Project> & { return m_v3Project; })
    , m_projectState(std::move(projectState))
    , m_saveFlow(m_projectState, m_api, m_localStore, saveFlowEditor(std::move(onProjectSaved)))
    , m_tasks(&lcProjectEdit)
    , m_arrangement(m_player, m_undoManager, m_tasks.token(), arrangementEditor())
    , m_volumes(m_player, volumesEditor())
    , m_effects(m_player, m_analyticsDebouncer, m_analytics, m_tasks.token(), effectsEditor())
    , m_tempoKey(m_player, m_projectState, m_analyticsDebouncer, m_analytics, m_tasks.token(), tempoKeyEditor())
    , m_samples(m_player, m_timelineViewContext, m_api, std::move(previewAudio), m_tasks.token(), samplePickingEditor())
{
    MELVARON_ASSERT_MAIN_THREAD();
    const V3Project normalised = project.normalizingCompositionLengths();
    // Written before takeBaseline(), which reads the baselines from the shared state when there is
    // one.
    if (m_projectState)
        m_projectState->setProject(normalised);
    m_tempoKey.takeBaseline(normalised);
    m_presentedFromSampleSelection = presentedFromSampleSelection;
    m_timelineViewContext.setV3Project(normalised);
    m_timelineViewContext.setSelectedTrack(TimelineViewContext::SelectedTrack::music);
    m_timelineViewContext.setCompositionBlockCount(largestBlockCount(normalised.composition));
    // From here setV3Project() also writes to the timeline and the shared state. The timeline was
    // filled by hand above, so the first such write finds it set up.
    m_isTimelineContextReady = true;
    setV3Project(normalised);
    syncMuteState(normalised);
    // A track muted before this editor opened unmutes to the volume it had.
    if (m_projectState) {
        // Adopted before the signal is connected, so taking the volumes over does not write them
        // straight back to the shared state.
        m_volumes.adoptPreservedVolumes(m_projectState->volumesBeforeMute());
        connect(&m_volumes, &ProjectEditVolumes::preservedVolumesChanged, this, [this] {
            if (m_projectState)
                m_projectState->rememberVolumesBeforeMute(m_volumes.preservedVolumes());
        });
    }

    connect(&m_saveFlow, &ProjectSaveFlow::isSavingChanged, this, &ProjectEditViewModel::isSavingChanged);
    connect(&m_saveFlow, &ProjectSaveFlow::saveEnded, this, &ProjectEditViewModel::saveEnded);
    connect(&m_saveFlow, &ProjectSaveFlow::pendingConflictResponseChanged, this,
            &ProjectEditViewModel::pendingConflictResponseChanged);
    connect(&m_undoManager, &ObservableUndoManager::canUndoChanged, this,
            &ProjectEditViewModel::undoAvailabilityChanged);
    connect(&m_undoManager, &ObservableUndoManager::canRedoChanged, this,
            &ProjectEditViewModel::undoAvailabilityChanged);
    // canUndo and canRedo share one notify signal, so loading, recording and a running undo step
    // announce them again just as a change in the history does.
    for (auto signal : {&ProjectEditViewModel::isLoadingChanged, &ProjectEditViewModel::isRecordingChanged,
                        &ProjectEditViewModel::isUndoRedoInProgressChanged})
        connect(this, signal, this, &ProjectEditViewModel::undoAvailabilityChanged);
    connect(&m_transport, &ProjectEditTransport::isPlayingChanged, this, &ProjectEditViewModel::isPlayingChanged);
    connect(&m_transport, &ProjectEditTransport::scrubbed, this, [this] {
        // A counter rather than a flag: two scrubs in a row give two different values, so bindings
        // on it update both times.
        ++m_stateRefreshToken;
        emit stateRefreshTokenChanged();
    });
    connect(&m_volumes, &ProjectEditVolumes::mutedRowsChanged, this, &ProjectEditViewModel::mutedStemsChanged);
    connect(&m_volumes, &ProjectEditVolumes::preservedVolumesChanged, this,
            &ProjectEditViewModel::preservedV3TrackVolumesChanged);
    connect(&m_effects, &ProjectEditEffects::editingChanged, this, &ProjectEditViewModel::effectEditingChanged);
    connect(&m_tempoKey, &ProjectEditTempoKey::offsetChanged, this, &ProjectEditViewModel::keySelectionOffsetChanged);
    connect(&m_samples, &ProjectEditSamplePicking::isSelectingSampleChanged, this,
            &ProjectEditViewModel::isSelectingSampleChanged);
    connect(&m_samples, &ProjectEditSamplePicking::tagsChanged, this, &ProjectEditViewModel::tagsChanged);
    connect(&m_samples, &ProjectEditSamplePicking::facetsByStemChanged, this,
            &ProjectEditViewModel::sampleFacetsByStemChanged);
    connect(&m_samples, &ProjectEditSamplePicking::previewChanged, this, &ProjectEditViewModel::samplePreviewChanged);
    connect(&m_samples, &ProjectEditSamplePicking::selectionChanged, this,
            &ProjectEditViewModel::sampleSelectionChanged);
    // The playback watch re-checks when the working copy changes, as when the player's content does.
    connect(this, &ProjectEditViewModel::v3ProjectChanged, &m_transport, &ProjectEditTransport::queueCheck);
    configurePromptCacheManager();
}

ProjectEditViewModel::~ProjectEditViewModel()
{
    // Cancelled while the members still exist. A coroutine resumed later holds its own copy of the
    // token and returns before it uses this object.
    m_tasks.cancel();
}

template <typename T, typename Signal> void ProjectEditViewModel::assign(T &member, const T &value, Signal changed)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (member == value)
        return;
    // Stored before the signal goes out, so a slot that reads the property back gets the new
    // value, and one that sets the same value again ends at the comparison above.
    member = value;
    emit(this->*changed)();
}

// --- state ---

void ProjectEditViewModel::setV3Project(const std::optional<V3Project> &project)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Compared before the write. An equal project is still pushed to the timeline and the shared
    // state below; only v3ProjectChanged is held back.
    const bool changed = m_v3Project != project;
    m_v3Project = project;
    // What derives from the working copy (the timeline's tempo and length, the shared state)
    // holds it before the change is told: a reader of canAddBlock reads the new tempo.
    if (m_isTimelineContextReady) {
        if (m_v3Project)
            m_timelineViewContext.setCompositionBlockCount(largestBlockCount(m_v3Project->composition));
        // During a load the timeline keeps the project it has. viewDidLoad() and
        // refreshAfterAppear() hand over the new one when the player is done, so a change here
        // needs a matching change there.
        if (!m_isLoading) {
            m_timelineViewContext.setV3Project(m_v3Project);
            m_timelineViewContext.flipUpdateDataSource();
        }
        // Clearing the working copy leaves the shared state with the last project it was given.
        if (m_projectState && m_v3Project) {
            m_projectState->setProject(*m_v3Project);
            m_projectState->setBpmSelectionCurrent(m_v3Project->bpm);
        }
    }
    if (changed)
        emit v3ProjectChanged();
}

void ProjectEditViewModel::setIsRecording(bool recording)
{
    assign(m_isRecording, recording, &ProjectEditViewModel::isRecordingChanged);
}
void ProjectEditViewModel::setShouldDismissProjectEdit(bool dismiss)
{
    assign(m_shouldDismissProjectEdit, dismiss, &ProjectEditViewModel::shouldDismissProjectEditChanged);
}
void ProjectEditViewModel::setShouldDismissPresentingFeature(bool dismiss)
{
    assign(m_shouldDismissPresentingFeature, dismiss, &ProjectEditViewModel::shouldDismissPresentingFeatureChanged);
}
void ProjectEditViewModel::setModalType(const ProjectEditModalType &modal)
{
    assign(m_modalType, modal, &ProjectEditViewModel::modalTypeChanged);
}
void ProjectEditViewModel::setRenameProjectName(const QString &name)
{
    assign(m_renameProjectName, name, &ProjectEditViewModel::renameProjectNameChanged);
}
void ProjectEditViewModel::setIsLoading(bool loading)
{
    assign(m_isLoading, loading, &ProjectEditViewModel::isLoadingChanged);
}
void ProjectEditViewModel::setIsUndoRedoInProgress(bool inProgress)
{
    assign(m_isUndoRedoInProgress, inProgress, &ProjectEditViewModel::isUndoRedoInProgressChanged);
}
void ProjectEditViewModel::setSelectedV3BlockIndexForMenu(std::optional<int> index)
{
    assign(m_selectedV3BlockIndexForMenu, index, &ProjectEditViewModel::selectedV3BlockIndexForMenuChanged);
}

void ProjectEditViewModel::setIsPlaying(bool playing)
{
    m_transport.setIsPlaying(playing);
}

void ProjectEditViewModel::setPresentationState(const std::optional<ProjectEditPresentationState> &state)
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_presentationState = state;
    emit presentationStateChanged();
}

ProjectEditViewModel::Presentation ProjectEditViewModel::presentation() const
{
    using K = ProjectEditPresentationState::Kind;
    // Presentation repeats the kinds in the same order, moved up by one to make room for None:
    // subTrackMenuSheet is 0 and becomes 1, newStemMenu is 10 and becomes 11. Only the two ends
    // are checked, so a new kind must go at the same place in both enums, and the assertion must
    // name the new last one if it is added at the end.
    static_assert(int(K::subTrackMenuSheet) + 1 == int(Presentation::SubTrackMenuSheet)
                  && int(K::newStemMenu) + 1 == int(Presentation::NewStemMenu));
    return m_presentationState ? Presentation(int(m_presentationState->kind) + 1) : Presentation::None;
}

ProjectEditViewModel::Alert ProjectEditViewModel::alert() const
{
    // The same shift by one as in presentation(): renameDialog goes from 0 to 1,
    // projectGoneConfirmation from 5 to 6. The order in between has to be kept by hand.
    static_assert(int(ProjectEditAlertState::renameDialog) + 1 == int(Alert::RenameDialog)
                  && int(ProjectEditAlertState::projectGoneConfirmation) + 1 == int(Alert::ProjectGoneConfirmation));
    return m_alertState ? Alert(int(*m_alertState) + 1) : Alert::None;
}

void ProjectEditViewModel::setAlertState(const std::optional<ProjectEditAlertState> &alert)
{
    assign(m_alertState, alert, &ProjectEditViewModel::alertStateChanged);
    // Runs even if the dialog was already the current alert, in which case the text typed so far
    // is replaced by the project's name.
    if (alert == ProjectEditAlertState::renameDialog)
        setRenameProjectName(m_v3Project ? m_v3Project->name : QString());
}

void ProjectEditViewModel::sendAnalytics(const AnalyticsEvent &event) const
{
    // The client is a set of functions and this one may be empty; calling an empty std::function
    // would throw.
    if (m_analytics.track)
        m_analytics.track(event);
}

void ProjectEditViewModel::report(std::exception_ptr error, const char *function) const
{
    // Logged first, because the pointer is moved into the handler below.
    ErrorHandler::log(error, "ProjectEditFeature/ProjectEditViewModel", 0, function);
    if (m_errorHandler.handler)
        m_errorHandler.handler(std::move(error), {});
}

// --- lifecycle ---

QCoro::Task<> ProjectEditViewModel::viewDidLoad()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setIsLoading(true);
    if (!m_v3Project) {
        setIsLoading(false);
        co_return;
    }
    // A copy in the coroutine's own frame, still readable after the wait when the model itself may
    // be gone.
    const CancellationToken alive = m_tasks.token();
    std::exception_ptr failure;
    try {
        co_await loadProjectIntoPlayer(*m_v3Project);
    } catch (...) {
        // Kept until after the cancellation check, so an editor that has been closed shows no
        // toast and touches no member.
        failure = std::current_exception();
    }
    if (alive.isCancelled())
        co_return;
    if (failure) {
        report(failure, "viewDidLoad()");
        SampleSelectionErrorHandler::toast(failure);
        // Without a loaded player there is nothing to edit, so a failed first load closes the
        // screen. Later reloads, in adoptProject(), leave it open.
        setShouldDismissProjectEdit(true);
    } else {
        // Sent after the load, once the player holds the tracks these ids belong to.
        applyOutroStatesToPlayer();
        // The timeline sees the project the player now holds.
        m_timelineViewContext.setV3Project(m_v3Project);
    }
    setIsLoading(false);
}

void ProjectEditViewModel::syncOnAppear()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_player->resetInterruptionState();
    setIsPlaying(m_player->status() == AudioPlayerStatus::playing);
    if (!m_projectState)
        return;
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::projectEdit);
    // The shared project may have been changed by another screen in the meantime, and older steps
    // would be applied to a project they were not made from.
    m_undoManager.removeAllActions();
    // Decided before the task starts, since the sync inside it makes the two projects equal. The
    // result travels along, so the task clears the loading flag exactly when it was set here.
    const bool changed = !m_v3Project || m_projectState->project() != *m_v3Project;
    if (changed)
        setIsLoading(true);
    // The lambda only calls the member coroutine, which copies the flag into its own frame; no
    // capture is read after a suspension.
    m_tasks.start([this, changed](CancellationToken) { return refreshAfterAppear(changed); });
}

QCoro::Task<> ProjectEditViewModel::refreshAfterAppear(bool sharedProjectChanged)
{
    const CancellationToken alive = m_tasks.token();
    co_await syncFromSharedStateIfNeeded();
    if (alive.isCancelled())
        co_return;
    try {
        // A failure is swallowed so that the code below still runs and the loading flag is
        // cleared.
        co_await m_player->reactivate();
    } catch (...) {
    }
    if (alive.isCancelled() || !sharedProjectChanged)
        co_return;
    // setV3Project() ran while the loading flag was set and passed the timeline by, so the project
    // is handed over here.
    if (m_v3Project) {
        m_timelineViewContext.setV3Project(m_v3Project);
        m_timelineViewContext.flipUpdateDataSource();
    }
    setIsLoading(false);
}

QCoro::Task<> ProjectEditViewModel::syncFromSharedStateIfNeeded()
{
    // Equal projects need no reload. This also means that a load that failed after the working
    // copy was updated is not retried from here; openMasteringPreview() deals with that case.
    if (!m_projectState || (m_v3Project && m_projectState->project() == *m_v3Project))
        co_return;
    co_await reloadProjectFromSharedState(m_projectState->project().normalizingCompositionLengths());
}

QCoro::Task<> ProjectEditViewModel::reloadProjectFromSharedState(V3Project project)
{
    co_await adoptProject(project.normalizingCompositionLengths(), "reloadProjectFromSharedState(_:)");
}

QCoro::Task<> ProjectEditViewModel::adoptProject(V3Project project, const char *function)
{
    // The working copy follows at once, whether or not the player takes it:
    // an edit made after a failed load must not push an old copy back.
    const CancellationToken alive = m_tasks.token();
    // The mutes are rebuilt right after the working copy, before the wait, so the rows do not show
    // the old project's mutes while the player loads.
    setV3Project(project);
    syncMuteState(project);
    std::exception_ptr failure;
    try {
        co_await loadProjectIntoPlayer(project);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.isCancelled())
        co_return;
    if (failure) {
        // Remembers that the player lacks the project the editor shows. openMasteringPreview()
        // reads it, and the next successful adoption clears it.
        m_pendingSharedStateSync = true;
        report(failure, function);
        SampleSelectionErrorHandler::toast(failure);
        co_return;
    }
    m_pendingSharedStateSync = false;
    applyOutroStatesToPlayer();
}

QCoro::Task<> ProjectEditViewModel::loadProjectIntoPlayer(V3Project project)
{
    const ScaleKey baseline = m_tempoKey.key();
    const int offset = m_tempoKey.semitoneOffset();
    const ScaleKey target = offset != 0 ? KeyStepperHelper::transpose(baseline, offset) : baseline;
    m_tempoKey.setOffset(offset);
    // Changes the parameter's copy only. The player gets the samples in the baseline key and the
    // shift separately: with baseline C and offset 2 the project loads in C, then setKey()
    // receives C moved up two semitones, together with the 2. Loading the shifted key and then
    // applying the offset would count it twice.
    project.key = baseline;
    const CancellationToken alive = m_tasks.token();
    // Keeps the player alive across the wait. What follows uses locals only, so it does not depend
    // on this object still existing.
    const std::shared_ptr<AudioPlayerService> player = m_player;
    co_await player->load(std::move(project), false);
    if (offset != 0)
        player->setKey(target, offset);
}

void ProjectEditViewModel::applyOutroStatesToPlayer()
{
    if (!m_v3Project)
        return;
    QHash<QString, bool> states;
    for (const V3Track &track : m_v3Project->trackData.tracks)
        states.insert(track.id, track.outroEnabled);
    // A project without tracks sends nothing, and the player keeps the states it had.
    if (!states.isEmpty())
        m_player->setOutroEnabledStates(states);
}

QCoro::Task<> ProjectEditViewModel::openMasteringPreview()
{
    const CancellationToken alive = m_tasks.token();
    // After a failed adoption the shared state and the working copy are usually equal, so
    // syncFromSharedStateIfNeeded() would return without loading. That case calls adoptProject()
    // directly; if the shared project has changed since, the ordinary sync brings it in.
    if (m_pendingSharedStateSync) {
        // A reload still owed: the player and the working copy were left apart.
        if (m_projectState && m_v3Project && m_projectState->project() == *m_v3Project)
            co_await adoptProject(*m_v3Project, "reloadProjectFromSharedState(_:)");
        else
            co_await syncFromSharedStateIfNeeded();
    }
    if (alive.isCancelled())
        co_return;
    setPresentationState(ProjectEditPresentationState::of(ProjectEditPresentationState::Kind::masteringPreview));
}

void ProjectEditViewModel::closeEditor()
{
    // With a shared state the player outlives this screen's use of it, so it is paused and keeps
    // its place.
    if (m_projectState)
        m_player->pause();
    else
        m_player->stop();
    setShouldDismissPresentingFeature(false);
    setShouldDismissProjectEdit(true);
}

void ProjectEditViewModel::leaveEditor(bool stopPlayback, bool leavingProject)
{
    stopSamplePreview();
    // Without a shared state, ending the sample preview is all there is to do here.
    if (!m_projectState)
        return;
    // Clears the watch too, before the player is touched, so the coming stop is not taken for a
    // song that ended and does not move the playhead.
    setIsPlaying(false);
    m_undoManager.removeAllActions();
    if (stopPlayback || leavingProject) {
        // The player is a parameter, not a capture: a coroutine's parameters live in its frame,
        // while captures would go with the temporary lambda. The task starts at once and finishes
        // by itself, even if the model is destroyed first.
        [](std::shared_ptr<AudioPlayerService> player) -> QCoro::Task<> { co_await player->stopPlayback(); }(m_player);
    } else {
        m_player->pause();
    }
    m_projectState->setActiveAudioEngine(V3ProjectState::ActiveAudioEngine::sampleSelectionSuspended);
}

QCoro::Task<> ProjectEditViewModel::shutDownAudio()
{
    m_analyticsDebouncer.cancelAll();
    stopSamplePreview();
    if (isPlaying())
        m_player->stop();
    const CancellationToken alive = m_tasks.token();
    const std::shared_ptr<AudioPlayerService> player = m_player;
    // The local pointer keeps the player until it has unloaded. The history is a member, so it is
    // cleared only if the model is still there.
    co_await player->unload();
    if (!alive.isCancelled())
        m_undoManager.removeAllActions();
}

double ProjectEditViewModel::songDuration() const
{
    // Without a working copy the timeline's project supplies the tempo, and the length is then a
    // single block.
    const std::optional<V3Project> &project = m_v3Project ? m_v3Project : m_timelineViewContext.v3Project();
    if (!project)
        return 0;
    const double block = secondsPerBlock(project->bpm);
    if (block <= 0)
        return 0;
    if (!m_v3Project || !m_v3Project->composition)
        return block;
    // With a largest block count of 8 and blocks of 2 seconds this gives (8 + 1) * 2 = 18 seconds.
    return double(largestBlockCount(m_v3Project->composition) + 1) * block;
}

// --- transport ---

double ProjectEditViewModel::playheadSeconds() const
{
    return m_transport.playheadSeconds();
}

void ProjectEditViewModel::setPlaying(bool play, bool trackAnalytics)
{
    if (trackAnalytics)
        sendAnalytics(
            AnalyticsEvent::PlaybackControl{AnalyticsScreen::songEditor, play ? AnalyticsEvent::PlaybackAction::play
                                                                              : AnalyticsEvent::PlaybackAction::pause});
    // False goes through stop(), although the event is named pause; pausePlayback() is the call
    // that keeps the player's place.
    if (play)
        m_transport.play();
    else
        m_transport.stop();
}

void ProjectEditViewModel::startPlayback()
{
    m_transport.play();
}

void ProjectEditViewModel::syncPlayheadFromPlayer()
{
    m_transport.syncPlayheadFromPlayer();
}

void ProjectEditViewModel::scrub(double seconds)
{
    // The length is worked out anew for each scrub, so a changed tempo or block count moves the
    // upper limit at once.
    m_transport.scrub(seconds, songDuration());
}

void ProjectEditViewModel::pausePlayback()
{
    m_transport.pause();
}

void ProjectEditViewModel::openSongLengthPanel()
{
    pausePlayback();
    setPresentationState(ProjectEditPresentationState::of(ProjectEditPresentationState::Kind::blockStepper));
}

void ProjectEditViewModel::watchPlayback()
{
    m_transport.watch();
}

QString ProjectEditViewModel::bpmText() const
{
    return m_v3Project ? QString::number(m_v3Project->bpm) : QStringLiteral("120");
}

QString ProjectEditViewModel::keyText() const
{
    // The project's own key, not key(), which looks at the shared state first. The baseline key
    // set in loadProjectIntoPlayer() goes into a copy and does not show here.
    return m_v3Project ? m_v3Project->key.name() : QStringLiteral("C");
}

// --- mutes and volumes ---

ProjectEditVolumes::Editor ProjectEditViewModel::volumesEditor()
{
    ProjectEditVolumes::Editor editor;
    // The return type is spelled out because a lambda would otherwise return a copy, and the
    // reference handed on by the std::function would point to a destroyed temporary.
    editor.project = [this]() -> const std::optional<V3Project> & { return m_v3Project; };
    // Going through setV3Project() keeps the timeline and the shared state in step with a volume
    // edit. Capturing this is sound because m_volumes is a member and goes with the model.
    editor.setProject = [this](const V3Project &project) { setV3Project(project); };
    editor.track = [this](const AnalyticsEvent &event) { sendAnalytics(event); };
    return editor;
}

void ProjectEditViewModel::setMuted(bool muted, const TimelineRowID &row)
{
    // This and the calls below only forward. The result comes back through the signals connected
    // in the constructor, as mutedStemsChanged and preservedV3TrackVolumesChanged.
    m_volumes.setMuted(muted, row);
}

void ProjectEditViewModel::setTrackMuted(bool muted, const QString &trackId)
{
    m_volumes.setTrackMuted(muted, trackId);
}

void ProjectEditViewModel::setFillsMuted(bool muted)
{
    m_volumes.setFillsMuted(muted);
}

void ProjectEditViewModel::setTrackVolume(double volume, const QString &trackId)
{
    m_volumes.setTrackVolume(volume, trackId);
}

void ProjectEditViewModel::applyTrackVolume(double volume, const QString &trackId, bool updateMuteState)
{
    m_volumes.applyTrackVolume(volume, trackId, updateMuteState);
}

void ProjectEditViewModel::syncMuteState(const V3Project &project)
{
    // The constructor and adoptProject() call this after setV3Project(), so the muted rows are
    // rebuilt while the working copy already holds the same project.
    m_volumes.syncMuteState(project);
}

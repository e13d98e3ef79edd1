// The screen flows of the sample selection view model: sheets, alerts and
// their answers, rename and exit, refresh, the way to the song editor, saving,
// the tutorial.

#include "SampleSelectionFeature/SampleSelectionViewModel.h"

#include "Core/API/Entity/V3StemKinds.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "Core/Music/ExcludedPackHistoryHelper.h"
#include "Core/ProjectState/ProjectNameValidator.h"
#include "Core/Task/MainThread.h"
#include "Core/Error/ErrorHandler.h"
#include "AudioSequencer/SampleSelectionErrorHandler.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"
#include "V3APIClient/V3APICancellation.h"
#include "V3APIClient/V3APIError.h"

namespace {

// A service error in its own words, anything else in `fallback`.
QString serviceErrorText(const std::exception_ptr &error, const QString &fallback)
{
    // An exception_ptr can only be told apart by rethrowing it, so the type is chosen by the catch
    // clauses. The pointer must not be null: rethrowing a null one is undefined, and the callers
    // here come only after testing their stored failure.
    try {
        std::rethrow_exception(error);
    } catch (const V3APIError &apiError) {
        return apiError.userText();
    } catch (...) {
        return fallback;
    }
}

} // namespace

// --- sheets ---

void SampleSelectionViewModel::openSheet(SampleSelectionSheetType type)
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_editing.closeVolumeOverlayQuietly();
    assign(m_sheetToPresent, std::optional(type), &SampleSelectionViewModel::sheetToPresentChanged);
}

void SampleSelectionViewModel::dismissSheet()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // A second dismissal stops here, so the exports are not prepared again for a sheet that is
    // already closed.
    if (!m_sheetToPresent)
        return;
    assign(m_sheetToPresent, std::optional<SampleSelectionSheetType>(),
           &SampleSelectionViewModel::sheetToPresentChanged);
    // The sheet type says nothing about a single track, so each track is prepared, unlike the
    // effect and modify sheets, which prepare just the one they were opened for.
    for (const V3Track &track : tracks())
        prepareExport(track);
}

void SampleSelectionViewModel::openEffectSheet(const V3Track &track)
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_editing.closeVolumeOverlayQuietly();
    // This is a copy of the track as it was on opening. Edits made later reach the project and not
    // this copy, which is why closing hands prepareExport the id.
    m_selectedTrackForModification = track;
    m_showEffectModal = true;
    emit effectSheetChanged();
}

void SampleSelectionViewModel::dismissEffectSheet()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The track is taken out before the signal, so listeners see a closed sheet with no track
    // behind it, while the local copy still names the track to prepare.
    const std::optional<V3Track> track = std::exchange(m_selectedTrackForModification, std::nullopt);
    m_showEffectModal = false;
    emit effectSheetChanged();
    if (track)
        prepareExport(track->id);
}

void SampleSelectionViewModel::openModifySheet(const V3Track &track)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Both sheets share m_selectedTrackForModification. The effect sheet must close first, or its
    // later dismissal would clear the track this sheet is about to set.
    if (m_showEffectModal)
        dismissEffectSheet();
    m_editing.closeVolumeOverlayQuietly();
    m_selectedTrackForModification = track;
    // What the track held on opening, for logModifySheetSampleChange to compare with on closing. A
    // track without samples leaves both the sample and the pack unset.
    m_modifySheetOriginalSample =
        ModifySheetSnapshot{track.id, track.samples.isEmpty() ? std::nullopt : std::optional(track.samples.first().id),
                            track.samples.isEmpty() ? std::nullopt : std::optional(track.samples.first().packId)};
    setTrackIdToExcludeFromConstraints(track.id);
    // Facets already held for this stem date from before the track was excluded, so they are
    // dropped. The signal goes out only when an entry was really there.
    if (m_facetsByStem.remove(track.stem))
        emit facetsByStemChanged();
    m_showModifyModal = true;
    emit modifySheetChanged();
}

// Compares the first sample on closing with the one on opening, so trying several samples counts
// once. Opened on A and closed on C gives one event naming A's pack as the original; A, then B,
// then back to A gives none. A track that started empty and now has a sample counts as a change
// without an original pack.
void SampleSelectionViewModel::logModifySheetSampleChange()
{
    // Taking the snapshot out makes the event fire at most once for each opening, even if the
    // sheet is dismissed twice.
    const std::optional<ModifySheetSnapshot> original = std::exchange(m_modifySheetOriginalSample, std::nullopt);
    if (!original)
        return;
    for (const V3Track &track : m_selectedProject.trackData.tracks) {
        if (track.id != original->trackId)
            continue;
        if (track.samples.isEmpty() || original->sampleId == track.samples.first().id)
            return;
        const V3Sample &sample = track.samples.first();
        if (m_analytics.track)
            m_analytics.track(AnalyticsEvent::SampleAction{
                AnalyticsEvent::SampleActionKind::change, AnalyticsEvent::Gesture::button, track.stem, sample.packId,
                sample.analyticsGenres(), original->pack, AnalyticsEvent::Editor::loop});
        return;
    }
}

void SampleSelectionViewModel::dismissModifySheet()
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::optional<V3Track> track = m_selectedTrackForModification;
    logModifySheetSampleChange();
    m_previewAudio.setLoadingSampleId(std::nullopt);
    m_showModifyModal = false;
    m_selectedTrackForModification.reset();
    setTrackIdToExcludeFromConstraints(std::nullopt);
    // Opening drops the facets of one stem, closing drops them all, because the exclusion they
    // were gathered under has just been lifted.
    if (!m_facetsByStem.isEmpty()) {
        m_facetsByStem.clear();
        emit facetsByStemChanged();
    }
    emit modifySheetChanged();
    // Closing this sheet is what completes the effectsAndSamples step; in another step the
    // tutorial stays where it is.
    if (currentTutorialStep() == SampleSelectionTutorialStep::effectsAndSamples)
        advanceTutorial();
    if (track)
        prepareExport(track->id);
}

QCoro::Task<> SampleSelectionViewModel::drainSheetSwaps()
{
    // One swap at a time, so the slot and the project end on the same, latest sample.
    while (m_pendingSheetSwap) {
        // The request is taken out before the wait, so one arriving during the swap finds the
        // place free and is picked up by the next pass. There is room for one only: with A
        // loading, B followed by C leaves just C to run.
        const auto [track, sample] = *std::exchange(m_pendingSheetSwap, std::nullopt);
        co_await m_editing.replaceTrackSample(track, sample, true, AnalyticsEvent::Gesture::button);
    }
    // Nothing suspends between the last look at the pending request and this line, so on the main
    // thread no request can slip in between and be left waiting.
    m_isSheetSwapRunning = false;
}

void SampleSelectionViewModel::addOtherStem()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_editing.closeVolumeOverlayQuietly();
    if (refusesWithoutAudio())
        return;
    // Open first: the sequencer may name its free slot at once, before this returns.
    m_showAddModal = true;
    emit addSheetChanged();
    if (const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer())
        m_tasks.start([this, sequencer](CancellationToken alive) -> QCoro::Task<> {
            // The sheet may close while the sequencer looks for a slot. The cancellation check
            // comes before any member is touched again, and a slot found for a closed sheet is
            // dropped.
            const std::optional<int> slot = co_await sequencer->firstFreeSlotIndex();
            alive.throwIfCancelled();
            if (m_showAddModal)
                setPreviewSlotIndex(slot);
        });
}

void SampleSelectionViewModel::addPreviewedSample()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Both optionals are dereferenced below, so a press before the free slot is known does
    // nothing. The flag turns away a second press, which would otherwise add the same sample
    // twice.
    if (!previewSample() || !previewSlotIndex() || m_isFinalizingAddTrack)
        return;
    m_isFinalizingAddTrack = true;
    emit addSheetChanged();
    // Sample and slot are copied at the moment of the press, so a different preview chosen while
    // the task runs does not change what is added.
    m_tasks.start([this, sample = *previewSample(), slot = *previewSlotIndex()](CancellationToken alive) {
        return finalizeAddTrack(sample, slot, alive);
    });
}

QCoro::Task<> SampleSelectionViewModel::finalizeAddTrack(V3Sample sample, int slot, CancellationToken alive)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    // The slot must play the sample the user picked, even when its audition has not finished or
    // failed: a track is added only over its own audio, never over an older audition's.
    if (!sequencer || !m_previewAudio.playsInPreviewSlot(slot, sample.id)) {
        // Stopped before the slot is loaded, so that an audition still under way does not compete
        // with this load for the same slot.
        m_previewAudio.cancelAudition();
        // No sequencer, a load that returns false and a load that throws all end in the one
        // refusal below. In the first two cases failure stays null.
        bool loaded = false;
        std::exception_ptr failure;
        if (sequencer) {
            try {
                loaded = co_await replaceSlotWithSample(sequencer, slot, sample, m_selectedProject.bpm, alive);
            } catch (...) {
                // Only stored here: a handler cannot contain co_await, and the cancellation check
                // has to come before the failure is reported.
                failure = std::current_exception();
            }
            alive.throwIfCancelled();
        }
        if (!loaded) {
            SampleSelectionPreviewAudio::reportMissingAudio(failure);
            // Refused: the sheet stays for another choice, nothing marked as playing.
            m_previewAudio.clearPreviewSample();
            m_previewAudio.setLoadingSampleId(std::nullopt);
            // Lowered on refusal too, or the still open sheet would ignore each later press on
            // add.
            m_isFinalizingAddTrack = false;
            emit addSheetChanged();
            if (sequencer)
                co_await SampleSelectionPreviewAudio::silenceSlot(sequencer, slot);
            co_return;
        }
        m_previewAudio.markLoadedInPreviewSlot(slot, sample.id);
    }
    // Must be decided before the new track is appended, since that track is tonal itself and would
    // make none_of false. A project with no tonal track takes the key of the first tonal sample
    // that has a chord progression; a project with one keeps its own key.
    const bool adoptsKey =
        isTonal(sample.stemId) && sample.chordProgression
        && std::none_of(m_selectedProject.trackData.tracks.cbegin(), m_selectedProject.trackData.tracks.cend(),
                        [](const V3Track &t) { return isTonal(t.stem); });
    V3Track track;
    track.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    track.stem = sample.stemId;
    track.stemName = sample.stemName;
    track.samples = {sample};
    track.volume = defaultNewTrackVolume;
    track.outroEnabled = true;
    // The id of the track that was last before the append, so it has to be read first. It is unset
    // when the new track is the only one.
    const std::optional<QString> previous = m_selectedProject.trackData.tracks.isEmpty()
                                                ? std::nullopt
                                                : std::optional(m_selectedProject.trackData.tracks.last().id);
    V3Project changed = m_selectedProject;
    changed.trackData.tracks.append(track);
    setSelectedProject(changed);
    // The slot is assigned to the track before the preview lets go of it, so at no point does it
    // lack an owner.
    m_previewAudio.setTrackSlot(track.id, slot);
    m_editing.rememberVolume(track.id, defaultNewTrackVolume);
    // The slot is the track's now: closing the sheet must not empty it.
    m_previewAudio.clearPreviewSample();
    setPreviewSlotIndex(std::nullopt);
    markProjectChanged();
    if (sequencer) {
        try {
            // A refused volume is only logged: the track is already in the project and its volume
            // is remembered there, so the add goes on.
            co_await sequencer->setTrackVolume(slot, defaultNewTrackVolume);
        } catch (const std::exception &e) {
            qCWarning(lcSampleSelection) << "volume of the added track refused:" << e.what();
        }
        alive.throwIfCancelled();
    }
    // The dereference relies on adoptsKey, which is true only when the sample has a chord
    // progression.
    if (adoptsKey)
        co_await adoptProjectKey(sample.chordProgression->key);
    alive.throwIfCancelled();
    m_editing.recordAddedTrack(track, slot, previous);
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::SampleAction{
            AnalyticsEvent::SampleActionKind::previewToTrack, AnalyticsEvent::Gesture::button, sample.stemId,
            sample.packId, sample.analyticsGenres(), std::nullopt, AnalyticsEvent::Editor::loop});
    prepareExport(track.id);
    // Lowered before the sheet closes, so the one addSheetChanged sent by dismissAddSheet covers
    // both the finished add and the closed sheet.
    m_isFinalizingAddTrack = false;
    dismissAddSheet();
}

void SampleSelectionViewModel::dismissAddSheet()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_previewAudio.endAuditions();
    setTrackIdToExcludeFromConstraints(std::nullopt);
    m_showAddModal = false;
    emit addSheetChanged();
}

// --- alerts ---

void SampleSelectionViewModel::setWasPlayingBeforeModal(bool value)
{
    assign(m_wasPlayingBeforeModal, value, &SampleSelectionViewModel::wasPlayingBeforeModalChanged);
}

void SampleSelectionViewModel::setShouldDismissSampleSelectionView(bool value)
{
    assign(m_shouldDismissSampleSelectionView, value,
           &SampleSelectionViewModel::shouldDismissSampleSelectionViewChanged);
}

void SampleSelectionViewModel::dismissAlert()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The flag is taken and cleared first, so playback resumes once at most. Toggling is right
    // only when the music was paused for the alert; otherwise closing an alert would start or stop
    // it.
    const bool resumes = std::exchange(m_wasPlayingBeforeModal, false);
    if (resumes)
        emit wasPlayingBeforeModalChanged();
    setAlertState(std::nullopt);
    if (resumes)
        togglePlayback(false);
}

void SampleSelectionViewModel::discardChangesAndLeave()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setAlertState(std::nullopt);
    // Cleared so that no later dismissal of an alert starts the music again on a screen that is
    // being left.
    setWasPlayingBeforeModal(false);
    setHasUnsavedChanges(false);
    // Last: whoever closes the screen may do so at once.
    setShouldDismissSampleSelectionView(true);
}

void SampleSelectionViewModel::startSave(bool forced, bool leaveAfterSave)
{
    // One save at a time: the question closes, and the user hears why nothing else starts.
    if (m_saveFlow.isSaving()) {
        setAlertState(std::nullopt);
        m_saveFlow.refusesWhileSaving();
        return;
    }
    // Stays empty when the user remains on the screen. With leaveAfterSave it closes the screen as
    // the flow's follow-up to the save, not at the moment of the press.
    std::function<void()> thenSaved;
    if (leaveAfterSave)
        thenSaved = [this] {
            setAlertState(std::nullopt);
            setShouldDismissSampleSelectionView(true);
            setWasPlayingBeforeModal(false);
        };
    m_saveFlow.start(forced, std::move(thenSaved));
    setAlertState(std::nullopt);
}

void SampleSelectionViewModel::confirmSave()
{
    MELVARON_ASSERT_MAIN_THREAD();
    startSave(false, false);
}

void SampleSelectionViewModel::saveAndLeave()
{
    MELVARON_ASSERT_MAIN_THREAD();
    startSave(false, true);
}

void SampleSelectionViewModel::keepMyVersion()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The forced flag is the whole difference from confirmSave: the local version is to win over
    // the one on the service.
    startSave(true, false);
}

void SampleSelectionViewModel::saveNewCopy()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Unlike startSave, a press during a running save changes nothing at all: the question stays
    // open and no message appears.
    if (m_saveFlow.isSaving())
        return;
    setAlertState(std::nullopt);
    m_saveFlow.startNewCopy();
}

void SampleSelectionViewModel::detachFromService()
{
    // State and screen are changed together, so neither still believes in a stored copy.
    // Afterwards requestExit asks before leaving, because the project counts as both unsaved and
    // not persisted, and requestSave asks the ordinary question. Refreshing, a new copy and a
    // project deleted on the server all pass through here.
    m_projectState->setRemoteId(std::nullopt);
    m_projectState->setEtag(std::nullopt);
    m_projectState->setIsPersistedProject(false);
    m_projectState->setForceUnsavedChanges(true);
    assign(m_isPersistedProject, false, &SampleSelectionViewModel::isPersistedProjectChanged);
    setHasUnsavedChanges(true);
    setLastSavedProjectSnapshot(std::nullopt);
}

void SampleSelectionViewModel::loadServerVersion()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // With no server version to take, everything stays as it is, the alert included. Otherwise
    // this must run before applySavedProjectState, which reads the project from m_projectState.
    if (!m_saveFlow.takeServerVersion())
        return;
    applySavedProjectState();
    // The tempo and key baselines and the key offset are read again from the state, since those of
    // the replaced version no longer fit the project on screen.
    m_originalProjectBpm = m_projectState->bpmSelectionBaseline();
    m_originalProjectKey = m_projectState->keySelectionBaselineKey();
    assign(m_keySelectionOffset, m_projectState->keySelectionOffset(), &SampleSelectionViewModel::keySelectionChanged);
    setAlertState(std::nullopt);
    // The preview must play the version now shown.
    m_initializationTask.start([this](CancellationToken token) -> QCoro::Task<> {
        // The old audio goes first, then the cached volumes follow the new tracks, and only then
        // is audio prepared. The check in between keeps a cancelled run from working on with a
        // project that may have moved on.
        co_await releaseAudio();
        token.throwIfCancelled();
        syncCachedTrackVolumes();
        co_await prepareAudio(true, token);
    });
}

void SampleSelectionViewModel::cancelConflictResolution()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_saveFlow.dropConflict();
    setAlertState(std::nullopt);
}

void SampleSelectionViewModel::confirmRefresh()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Set even if a running load keeps this refresh from starting. The first request asks, and
    // after one confirmation later requests go straight to refresh.
    m_hasConfirmedRefreshThisSession = true;
    setAlertState(std::nullopt);
    if (m_isLoading)
        return;
    m_initializationTask.start([this](CancellationToken token) { return refresh(token); });
}

void SampleSelectionViewModel::showRenameAlert()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_editing.closeVolumeOverlayQuietly();
    // The field is filled before the alert appears, so it opens with the current name and not with
    // text left from an earlier rename.
    setRenameProjectName(m_selectedProject.name);
    setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::rename, {}});
}

void SampleSelectionViewModel::setRenameProjectName(const QString &name)
{
    assign(m_renameProjectName, name, &SampleSelectionViewModel::renameProjectNameChanged);
}

bool SampleSelectionViewModel::renameProject(const QString &name)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The name ends up in file names: the model refuses what the alert refuses.
    if (ProjectNameValidator::validate(name) != ProjectNameValidator::ValidationResult::valid)
        return false;
    // Compared in composed form, so an é typed as one character equals an e followed by a
    // combining accent. Such a name is accepted with true, but the project is not marked as
    // changed and no event is sent.
    if (name.normalized(QString::NormalizationForm_C)
        == m_selectedProject.name.normalized(QString::NormalizationForm_C))
        return true;
    V3Project renamed = m_selectedProject;
    renamed.name = name;
    setSelectedProject(renamed);
    markProjectChanged();
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::ProjectRenamed{AnalyticsEvent::Editor::loop});
    return true;
}

void SampleSelectionViewModel::requestSave()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Local only means stored before but without a remote id. A brand-new project has neither, and
    // one known to the service has an id, so both get the ordinary save question.
    const bool localOnly = !m_projectState->remoteId() && m_projectState->isPersistedProject();
    setAlertState(SampleSelectionAlertState{localOnly ? SampleSelectionAlertState::Kind::lazyMigrationConfirmation
                                                      : SampleSelectionAlertState::Kind::saveConfirmation,
                                            {}});
}

void SampleSelectionViewModel::requestClose()
{
    MELVARON_ASSERT_MAIN_THREAD();
    requestExit();
}

void SampleSelectionViewModel::requestExit()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Leaving without a question takes both conditions: a new project with no edits still asks,
    // because it has not been stored yet.
    if (!m_hasUnsavedChanges && m_isPersistedProject) {
        setShouldDismissSampleSelectionView(true);
        return;
    }
    // A repeated request must stop here. Playback is already paused by then, so going on would
    // record it as not playing and the music would not resume when the alert is dismissed.
    if (m_alertState && m_alertState->kind == SampleSelectionAlertState::Kind::exitConfirmation)
        return;
    // Recorded before the pause on the next line, which would otherwise turn the remembered value
    // to false.
    setWasPlayingBeforeModal(m_isPlaying);
    pausePlaybackForNavigation();
    setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::exitConfirmation, {}});
}

// --- refresh and the song editor ---

QString SampleSelectionViewModel::reselectGenresText()
{
    return Localization::localized(QStringLiteral("Please reselect genres to refresh the project."),
                                   QStringLiteral("プロジェクトを更新するには、ジャンルを選び直してください。"));
}

QString SampleSelectionViewModel::refreshFailedText()
{
    return Localization::localized(QStringLiteral("Failed to refresh project"),
                                   QStringLiteral("プロジェクトの更新に失敗しました"));
}

QString SampleSelectionViewModel::generateFailedText()
{
    return Localization::localized(QStringLiteral("Failed to generate project"),
                                   QStringLiteral("プロジェクトの生成に失敗しました"));
}

void SampleSelectionViewModel::requestRefresh()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // An unset list and an empty one both count as no genres. Missing genres are reported even
    // during a load, while a request with genres made during a load is ignored silently.
    const bool hasGenres = m_selectedGenreKeys && !m_selectedGenreKeys->isEmpty();
    if (hasGenres && !m_isLoading && !m_hasConfirmedRefreshThisSession) {
        setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::refreshConfirmation, {}});
        return;
    }
    if (!hasGenres) {
        m_notifications.error(reselectGenresText());
        return;
    }
    if (m_isLoading)
        return;
    m_initializationTask.start([this](CancellationToken token) { return refresh(token); });
}

QCoro::Task<> SampleSelectionViewModel::refresh(CancellationToken token)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Checked again although requestRefresh did so: confirmRefresh starts this without looking at
    // the genres, and they may have changed while the question was open.
    if (!m_selectedGenreKeys || m_selectedGenreKeys->isEmpty()) {
        m_notifications.error(reselectGenresText());
        co_return;
    }
    if (m_isLoading)
        co_return;
    setIsLoading(true);
    const UserDefaultsClient defaults = Dependencies::current().get<UserDefaultsClient>();
    // The client's functions may be unset. Without a reader the history counts as empty, and
    // without a writer the update below is skipped.
    const QStringList history = defaults.excludedPackHistory ? defaults.excludedPackHistory() : QStringList();
    const QStringList genres = *m_selectedGenreKeys;
    const V3ProjectCreateRequest request{genres, std::nullopt,
                                         ExcludedPackHistoryHelper::excludedPacks(history, genres)};
    std::optional<V3ProjectResponse> response;
    std::exception_ptr failure;
    try {
        // Binding the token to the client lets a cancelled task cancel its request as well.
        response = co_await V3APICancellation::bind(m_api, token).createProject(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the failure is looked at, so a cancelled refresh ends without a message and
    // without touching the screen.
    token.throwIfCancelled();
    if (failure) {
        // A request that was itself cancelled shows no error, but the loading flag is still
        // lowered, or further refreshes would be refused.
        if (!isCancellation(failure))
            m_notifications.error(serviceErrorText(failure, refreshFailedText()));
        setIsLoading(false);
        co_return;
    }
    const QStringList updated = ExcludedPackHistoryHelper::updatedHistory(history, response->project);
    if (updated != history && defaults.setExcludedPackHistory)
        defaults.setExcludedPackHistory(updated);
    co_await installRefreshedProject(response->project, token);
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::ProjectRefreshed{});
    setIsLoading(false);
}

QCoro::Task<> SampleSelectionViewModel::installRefreshedProject(V3Project project, CancellationToken token)
{
    // The slots still hold the old project's tracks, so they are released before the project is
    // replaced. From the check to prepareAudio nothing suspends, so project, baselines and state
    // change in one go.
    co_await releaseAudio();
    token.throwIfCancelled();
    const V3Project normalized = project.normalizingCompositionLengths();
    setSelectedProject(normalized);
    // The new project becomes its own starting point for tempo and key, on the screen and in the
    // state alike, hence the key offset of 0.
    m_originalProjectBpm = normalized.bpm;
    m_originalProjectKey = normalized.key;
    assign(m_keySelectionOffset, 0, &SampleSelectionViewModel::keySelectionChanged);
    m_projectState->resetBpmSelection(normalized.bpm);
    m_projectState->resetKeySelection(normalized.key);
    // A new, unsaved project: its first save creates it instead of replacing the old one.
    detachFromService();
    // What was remembered for the old tracks is dropped before the volumes are read from the new
    // ones; in the other order the fresh values could be lost.
    m_editing.forgetTracks();
    syncCachedTrackVolumes();
    co_await prepareAudio(false, token);
}

namespace {
// The blocks a project already has are the user's arrangement (the request
// goes out without them): a generation only arranges the tracks that have none.
std::optional<V3Composition> keptArrangement(const std::optional<V3Composition> &local,
                                             const std::optional<V3Composition> &generated)
{
    if (!local || local->isEmpty())
        return generated;
    V3Composition kept = *local;
    // A missing key and an empty list are treated alike, since value() returns an empty one for an
    // unknown key. With local blocks for A, none for B, and generated blocks for both, the result
    // has the local A and the generated B.
    if (generated)
        for (auto it = generated->cbegin(); it != generated->cend(); ++it)
            if (kept.value(it.key()).isEmpty())
                kept.insert(it.key(), it.value());
    return kept;
}
} // namespace

V3Project SampleSelectionViewModel::mergeGeneratedProject(const V3Project &local, const V3Project &generated)
{
    // Starts from the local project, so its tracks, their order and their volumes stay. Key and
    // tempo come from the generated one, along with each matching track's outro setting, samples
    // and any effects. A track found only locally is kept unchanged, one found only in the
    // generated project is left out.
    V3Project merged = local;
    merged.key = generated.key;
    merged.bpm = generated.bpm;
    merged.composition = keptArrangement(local.composition, generated.composition);
    merged.compositionForExtension = keptArrangement(local.compositionForExtension, generated.compositionForExtension);
    QHash<QString, V3Track> byId;
    for (const V3Track &track : generated.trackData.tracks)
        if (!byId.contains(track.id)) // the first of a repeated id
            byId.insert(track.id, track);
    QList<V3Track> tracks;
    for (const V3Track &track : local.trackData.tracks) {
        const auto found = byId.constFind(track.id);
        if (found == byId.constEnd()) {
            tracks << track;
            continue;
        }
        V3Track result = track;
        result.outroEnabled = found->outroEnabled;
        // An absent or empty effects list from the service does not wipe the effects the user set.
        if (found->effects && !found->effects->isEmpty())
            result.effects = found->effects;
        // Two or more generated samples replace the local ones outright. With none or one,
        // carryingOverFills also gets the local samples: 3 generated are taken as they are, 1 is
        // combined with what the track had.
        result.samples = found->samples.size() >= 2 ? found->samples : carryingOverFills(found->samples, track.samples);
        tracks << result;
    }
    merged.trackData.tracks = tracks;
    return merged.withDerivedFillTracks().normalizingCompositionLengths();
}

QCoro::Task<V3Project> SampleSelectionViewModel::generateSongProject()
{
    const V3Project project = m_selectedProject.normalizingCompositionLengths();
    // When no track needs more candidates the service is not asked, and the result is the project
    // with normalized lengths.
    if (!hasTrackNeedingMoreCandidates(project))
        co_return project;
    QMap<QString, QString> genres;
    for (const V3Track &track : project.trackData.tracks) {
        for (const V3Sample &sample : track.samples)
            if (!sample.genres.isEmpty()) {
                genres = sample.genres;
                break;
            }
        // The inner break leaves only the loop over samples. This one ends the search, so the
        // first sample with genres, in track order, decides for the whole request.
        if (!genres.isEmpty())
            break;
    }
    // The genres go into a copy meant for the request only. The merge below starts from the
    // unchanged project, so they do not enter the user's own samples by this way.
    V3Project request = project;
    for (V3Track &track : request.trackData.tracks)
        for (V3Sample &sample : track.samples)
            sample = sample.recursivelyUpdated(genres);
    const V3APIClient api = V3APICancellation::bind(m_api, m_tasks.token());
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    const V3ProjectUpdateRequest update{request};
    const V3ProjectResponse response = co_await api.updateProject(update);
    co_return mergeGeneratedProject(project, response.project);
}

void SampleSelectionViewModel::showGenerateError(const std::exception_ptr &error)
{
    Dependencies::current().get<NotificationClient>().error(serviceErrorText(error, generateFailedText()));
}

void SampleSelectionViewModel::createSong()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_isLoading)
        return;
    m_tasks.start([this](CancellationToken alive) { return performCreateSong(alive); });
}

QCoro::Task<> SampleSelectionViewModel::performCreateSong(CancellationToken alive)
{
    setCurrentTutorialStep(std::nullopt);
    co_await stopPlayback();
    alive.throwIfCancelled();
    // Asked a second time because stopping playback suspends, and a refresh may have begun
    // meanwhile. The flag is raised right after, with no wait in between.
    if (m_isLoading)
        co_return;
    setIsLoading(true);
    std::optional<V3Project> song;
    std::exception_ptr failure;
    try {
        song = co_await generateSongProject();
    } catch (...) {
        failure = std::current_exception();
    }
    alive.throwIfCancelled();
    if (failure) {
        if (!isCancellation(failure))
            showGenerateError(failure);
        setIsLoading(false);
        co_return;
    }
    // The song goes into the shared state and not into m_selectedProject, and it must be there
    // before the project is prepared for editing.
    m_projectState->setProject(*song);
    co_await prepareProjectForEditing();
    alive.throwIfCancelled();
    // Raised only once the preparation is done, and while the loading flag is still up, so whoever
    // reacts at once finds a finished project and no refresh can start in between.
    setShouldNavigateToProjectEdit(true);
    setIsLoading(false);
}

// --- saving ---

QString SampleSelectionViewModel::savedText()
{
    return Localization::localized(QStringLiteral("Project saved"), QStringLiteral("プロジェクトを保存しました"));
}

QString SampleSelectionViewModel::saveFailedText()
{
    return ProjectSaveHelper::saveFailedText();
}

QString SampleSelectionViewModel::projectLimitText()
{
    return ProjectSaveHelper::projectLimitText();
}

QString SampleSelectionViewModel::loadedServerVersionText()
{
    return ProjectSaveFlow::loadedServerVersionText();
}

void SampleSelectionViewModel::handleProjectLimitReached(qint64, qint64)
{
    Dependencies::current().get<NotificationClient>().warning(projectLimitText());
}

void SampleSelectionViewModel::applySavedProjectState()
{
    // The state must already hold the outcome of the save or the server's version, since
    // everything here is copied from it to the screen.
    const V3ProjectState &state = *m_projectState;
    setSelectedProject(state.project());
    // The state kept what was edited while the request was out; that stays unsaved.
    setHasUnsavedChanges(state.hasUnsavedChanges());
    setLastSavedProjectSnapshot(state.lastSyncedProject());
    assign(m_isPersistedProject, true, &SampleSelectionViewModel::isPersistedProjectChanged);
}

ProjectSaveFlow::Editor SampleSelectionViewModel::saveFlowEditor()
{
    ProjectSaveFlow::Editor editor;
    editor.analyticsEditor = AnalyticsEvent::Editor::loop;
    editor.savedText = &SampleSelectionViewModel::savedText;
    // The shell's save opens the same questions as the user's.
    editor.leavingAsks = true;
    // A save runs to its end even when the screen goes meanwhile.
    editor.outlivesEditor = true;
    editor.projectToSave = [this] {
        // The state is brought up to date with the screen in the same step, so the project being
        // sent and the one in the state are the same.
        m_projectState->setProject(m_selectedProject);
        return m_selectedProject;
    };
    editor.hasUnsavedChanges = [this] { return m_hasUnsavedChanges; };
    editor.ask = [this](ProjectSaveFlow::Question question) {
        switch (question) {
        case ProjectSaveFlow::Question::conflict:
            setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::conflictResolution, {}});
            break;
        case ProjectSaveFlow::Question::deletedOnServer:
            // The flow has left the state without the service's copy; the screen follows it.
            detachFromService();
            setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::deletedOnServer, {}});
            break;
        case ProjectSaveFlow::Question::projectGone:
            setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::projectGoneConfirmation, {}});
            break;
        }
    };
    editor.adoptNewCopy = [this](const V3Project &copy) {
        setSelectedProject(copy);
        // Kept nowhere until it is stored: unsaved, and leaving asks.
        detachFromService();
    };
    editor.synced = [this] { applySavedProjectState(); };
    editor.report = [](const std::exception_ptr &error, ProjectSaveFlow::Route route) {
        qCCritical(lcSampleSelection,
                   route == ProjectSaveFlow::Route::keepMine ? "Force replace failed: %s" : "Save failed: %s",
                   qUtf8Printable(ErrorHandler::describe(error)));
    };
    editor.onProjectSaved = m_onProjectSaved;
    return editor;
}

QCoro::Task<bool> SampleSelectionViewModel::saveProject()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // A save already running is waited for; only what was edited since is saved again.
    const ProjectSaveFlow::LeaveSave left = co_await m_saveFlow.saveForLeaving();
    co_return left.saved;
}

// --- tutorial ---

void SampleSelectionViewModel::promptFirstOpenTutorialIfNeeded()
{
    if (m_tutorial.takeFirstOpenPrompt())
        setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::firstOpenTutorialPrompt, {}});
}

void SampleSelectionViewModel::markSampleSelectionOpened()
{
    m_tutorial.markOpened();
}

void SampleSelectionViewModel::startTutorial()
{
    m_tutorial.start();
}

void SampleSelectionViewModel::advanceTutorial()
{
    m_tutorial.advance();
}

void SampleSelectionViewModel::handleTutorialTipAction(const QString &actionId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Dismissing a tip only asks; the tutorial ends when endTutorialFromAlert confirms it. An
    // unknown action id is ignored.
    if (actionId == tutorialDismissAction)
        setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::tutorialEndConfirmation, {}});
    else if (actionId == tutorialAdvanceAction)
        advanceTutorial();
}

void SampleSelectionViewModel::endTutorialFromAlert()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setAlertState(std::nullopt);
    m_tutorial.skip();
}

void SampleSelectionViewModel::continueTutorial()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setAlertState(std::nullopt);
    m_tutorial.restartTips();
}

void SampleSelectionViewModel::declineFirstOpenTutorial()
{
    // The alert is closed through dismissAlert, passed as a callback, so music paused for it
    // resumes. The other tutorial answers just clear the alert.
    m_tutorial.declineFirstOpen([this] { dismissAlert(); });
}

void SampleSelectionViewModel::acceptFirstOpenTutorial()
{
    m_tutorial.acceptFirstOpen([this] { dismissAlert(); });
}

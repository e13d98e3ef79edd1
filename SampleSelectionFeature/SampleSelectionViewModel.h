#pragma once

#include "AudioSequencer/AudioSequencing.h"
#include "Core/API/Entity/V3DownloadChargeKey.h"
#include "Core/API/Entity/V3PersistedProjectResponse.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3Tags.h"
#include "Core/Audio/AudioSessionCoordinator.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/NotificationClient.h"
#include "Core/Entity/EffectSelectionType.h"
#include "Core/Music/Tempo.h"
#include "Core/ProjectState/SampleSelectable.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/PromptCache/PromptCacheManager.h"
#include "FeatureSupport/Assets/AppImageResource.h"
#include "FeatureSupport/Saving/SavePanel.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"
#include "ProjectService/ProjectSaveFlow.h"
#include "ProjectService/ProjectSaveHelper.h"
#include "V3APIClient/V3APIClient.h"
#include "Core/Task/Cancellation.h"
#include "SampleSelectionFeature/Audio/SampleSelectionPreviewAudio.h"
#include "SampleSelectionFeature/Download/SampleStemDownload.h"
#include "SampleSelectionFeature/Download/TrackDragOutFiles.h"
#include "SampleSelectionFeature/Editing/SampleTrackEditing.h"
#include "SampleSelectionFeature/SampleAudioResolver.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"
#include "SampleSelectionFeature/SampleSelectionTypes.h"
#include "SampleSelectionFeature/Tutorial/SampleSelectionTutorialFlow.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// The view model of the sample selection screen: one open project, its tracks
// played together on the preview sequencer. Main thread only. A setter given
// the value already held emits nothing; an alert always notifies. Track editing is a part of
// its own (SampleTrackEditing) that this model owns and forwards to; the tutorial follows it.
class SampleSelectionViewModel : public QObject, public SampleSelectable {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(AudioState audioState READ audioState NOTIFY audioStateChanged)
    Q_PROPERTY(double playbackProgress READ playbackProgress NOTIFY playbackProgressChanged)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY hasUnsavedChangesChanged)
    Q_PROPERTY(bool isPersistedProject READ isPersistedProject NOTIFY isPersistedProjectChanged)
    Q_PROPERTY(bool isFirstOpen READ isFirstOpen NOTIFY isFirstOpenChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoStateChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoStateChanged)
    Q_PROPERTY(bool shouldDismissSampleSelectionView READ shouldDismissSampleSelectionView NOTIFY
                   shouldDismissSampleSelectionViewChanged)
    Q_PROPERTY(bool shouldNavigateToProjectEdit READ shouldNavigateToProjectEdit WRITE setShouldNavigateToProjectEdit
                   NOTIFY shouldNavigateToProjectEditChanged)
    Q_PROPERTY(bool isNavigatingToProjectEdit READ isNavigatingToProjectEdit WRITE setIsNavigatingToProjectEdit NOTIFY
                   isNavigatingToProjectEditChanged)

public:
    // The project's audio: being prepared (or released), loaded into the sequencer, or its
    // preparation failed and may be tried again.
    enum class AudioState { preparing, ready, failed };
    Q_ENUM(AudioState)

    using OnProjectSaved = std::function<void(const V3PersistedProjectResponse &)>;

    SampleSelectionViewModel(std::shared_ptr<V3ProjectState> projectState, QMap<QString, QString> genreTags,
                             V3InstrumentTags instrumentTags, std::optional<QStringList> selectedGenreKeys,
                             OnProjectSaved onProjectSaved = {},
                             SampleSelectionAudio audio = SampleSelectionAudio::live(), QObject *parent = nullptr);
    ~SampleSelectionViewModel() override;

    static constexpr double defaultNewTrackVolume = SampleTrackEditing::defaultNewTrackVolume;
    static QList<V3Stem> availableStemTypes() { return SampleTrackEditing::availableStemTypes(); }

    // --- state ---
    V3ProjectState &projectState() const { return *m_projectState; }
    const V3Project &selectedProject() const { return m_selectedProject; }
    // Every replacement also goes into the project state.
    void setSelectedProject(const V3Project &project);
    // The tracks without the fill tracks, in order.
    QList<V3Track> tracks() const;
    const QMap<QString, QString> &genreTags() const { return m_genreTags; }
    const V3InstrumentTags &instrumentTags() const { return m_instrumentTags; }
    const std::optional<QStringList> &selectedGenreKeys() const { return m_selectedGenreKeys; }
    qint64 originalProjectBpm() const { return m_originalProjectBpm; }
    const ScaleKey &originalProjectKey() const { return m_originalProjectKey; }
    int keySelectionOffset() const { return m_keySelectionOffset; }
    const std::optional<V3Project> &lastSavedProjectSnapshot() const { return m_lastSavedProjectSnapshot; }
    bool isPersistedProject() const { return m_isPersistedProject; }
    bool hasUnsavedChanges() const { return m_hasUnsavedChanges; }
    bool isFirstOpen() const { return m_tutorial.isFirstOpen(); }
    bool isLoading() const { return m_isLoading; }
    bool isPlaying() const { return m_isPlaying; }
    AudioState audioState() const { return m_audioState; }
    // After a failed preparation: the audio is released and prepared again; nothing otherwise.
    void retryAudio();
    double playbackProgress() const { return m_playbackProgress; }
    bool shouldResumeAfterNavigation() const { return m_shouldResumeAfterNavigation; }
    bool shouldDismissSampleSelectionView() const { return m_shouldDismissSampleSelectionView; }
    bool shouldNavigateToProjectEdit() const { return m_shouldNavigateToProjectEdit; }
    void setShouldNavigateToProjectEdit(bool value);
    bool isNavigatingToProjectEdit() const { return m_isNavigatingToProjectEdit; }
    void setIsNavigatingToProjectEdit(bool value);
    const std::optional<SampleSelectionAlertState> &alertState() const { return m_alertState; }
    void setAlertState(std::optional<SampleSelectionAlertState> alert);
    const std::optional<SampleSelectionSheetType> &sheetToPresent() const { return m_sheetToPresent; }
    const std::optional<SampleSelectionTutorialStep> &currentTutorialStep() const { return m_tutorial.currentStep(); }
    void setCurrentTutorialStep(std::optional<SampleSelectionTutorialStep> step);
    const std::optional<QMap<QString, QUrl>> &files() const { return m_previewAudio.files(); }
    const QMap<QString, int> &trackIndexMapping() const { return m_previewAudio.trackIndexMapping(); }
    const QMap<QString, double> &cachedTrackVolumes() const { return m_editing.cachedTrackVolumes(); }
    const QSet<QString> &loadingTrackIds() const { return m_editing.loadingTrackIds(); }
    const std::optional<int> &previewSlotIndex() const { return m_previewAudio.previewSlotIndex(); }
    const std::optional<QString> &loadingSampleId() const { return m_previewAudio.loadingSampleId(); }
    const std::shared_ptr<AudioSequencing> &audioSequencer() const { return m_previewAudio.sequencer(); }
    bool hasAudioSessionListener() const { return m_previewAudio.hasSessionListener(); }
    bool canUndo() const;
    bool canRedo() const;
    const QUuid &tutorialSessionID() const { return m_tutorial.sessionID(); }
    const SampleAudioResolver &audioResolver() const { return m_previewAudio.resolver(); }
    // The initial load (or a refresh's audio preparation) is running.
    bool isPreparingAudio() const { return m_initializationTask.isRunning(); }

    // --- shared routines ---
    // Every effect the stem offers, missing ones at 0; other entries stay.
    static QMap<EffectSelectionType, double> effectValuesWithDefaults(QMap<EffectSelectionType, double> values,
                                                                      V3Stem stem)
    {
        return SampleTrackEditing::effectValuesWithDefaults(std::move(values), stem);
    }
    void mergeFetchedFiles(const QMap<QString, QUrl> &fetched);
    // A non-fill track with fewer than two samples.
    static bool hasTrackNeedingMoreCandidates(const V3Project &project);
    // The new list, each sample without fills taking those of the previous sample of its id.
    static QList<V3Sample> carryingOverFills(const QList<V3Sample> &previous, const QList<V3Sample> &fresh);
    // The track's effect values completed for its stem; empty for an unknown track.
    QMap<EffectSelectionType, double> currentEffectValues(const QString &trackId) const
    {
        return m_editing.currentEffectValues(trackId);
    }
    QCoro::Task<> applyTrackEffects(QString trackId, int slot, std::shared_ptr<AudioSequencing> sequencer,
                                    CancellationToken token = {})
    {
        return m_editing.applyTrackEffects(std::move(trackId), slot, std::move(sequencer), std::move(token));
    }
    // The sample's file for the tempo put into the slot (the fetched files kept); false when no
    // file resolves.
    QCoro::Task<bool> replaceSlotWithSample(std::shared_ptr<AudioSequencing> sequencer, int slot, V3Sample sample,
                                            qint64 bpm, CancellationToken token);
    // Volumes of the tracks clamped to 0...1, those above 0 (fill tracks included).
    void syncCachedTrackVolumes() { m_editing.syncCachedTrackVolumes(); }

    // --- audio ---
    // Rebuilds the fill tracks, fetches every file, makes the sequencer, loads
    // the slots and starts playback; reports its own failures.
    QCoro::Task<> prepareAudio(bool showLoading, CancellationToken token = {});
    QCoro::Task<> fetchProjectAudioFiles(CancellationToken token = {});
    void makeAudioSequencer();
    QCoro::Task<> loadTracksIntoSequencer(CancellationToken token = {});
    // An interruption or a lost output: the sequencer is stopped, then playback counts as off.
    void pauseForAudioInterruption();
    void stopPlaybackTracking();
    // Returns at once; the play or pause runs in a task.
    void togglePlayback(bool logsAnalytics);
    // Stops playback and waits for it; never throws.
    QCoro::Task<> stopPlayback();
    void pausePlaybackForNavigation();
    // --- tempo and key ---
    // The project tempo held to 40...210.
    qint64 bpm() const;
    static constexpr qint64 minBpm = Tempo::minimum;
    static constexpr qint64 maxBpm = Tempo::maximum;
    // The project and its state follow at once; the sequencer 150 ms after the
    // last of a run of changes; one analytics event per run.
    void setBPM(qint64 requested);
    int semitoneOffset() const { return m_projectState->keySelectionOffset(); }
    // The key the offset counts from, not the transposed key in use.
    const ScaleKey &key() const { return m_projectState->keySelectionBaselineKey(); }
    // The sequencer gets every offset in order, a run of them collapsed to the latest.
    void setSemitoneOffset(int offset);
    static constexpr int minSemitoneOffset = -12;
    static constexpr int maxSemitoneOffset = 12;
    // The project has unsaved changes; the project state gets the edited project.
    void markProjectChanged();

    // --- sample search and preview ---
    QCoro::Task<QList<V3Sample>> fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                              std::optional<QStringList> instruments, std::optional<qint64> page,
                                              std::optional<qint64> pageSize, CancellationToken token) override;
    QStringList tagsForStem(const QStringList &tags, V3Stem stem) const override;
    QStringList searchTags(V3Stem stem) const override;
    bool usesPlaceholderTags(V3Stem) const override { return false; }
    // A later audition supersedes an earlier one.
    void startSamplePreview(const V3Sample &sample) override;
    void stopSamplePreview() override;
    bool isPreviewing(const V3Sample &sample) const override;
    bool isLoadingSample(const V3Sample &sample) const override;
    PromptCacheManager &promptCacheManager() override { return m_promptCacheManager; }
    const QMap<V3Stem, V3SamplesFacets> &facetsByStem() const { return m_facetsByStem; }
    const std::optional<V3Sample> &previewSample() const { return m_previewAudio.previewSample(); }
    // The slot the add sheet reserved for auditions.
    void setPreviewSlotIndex(std::optional<int> slot);
    const std::optional<QString> &trackIdToExcludeFromConstraints() const { return m_trackIdToExcludeFromConstraints; }
    void setTrackIdToExcludeFromConstraints(std::optional<QString> trackId);
    static QString noFreeSlotText();

    // --- screen life and the editor hand-over ---
    // The screen is shown (again): baselines re-read, the editor's changes
    // brought into the sequencer, suspended audio resumed.
    QCoro::Task<> onAppear();
    QCoro::Task<> syncSampleChanges(V3Project from, V3Project to);
    QCoro::Task<> syncEffectChanges(V3Project from, V3Project to);
    QCoro::Task<> syncTempoKeyAndVolumes(V3Project from, V3Project to);
    QCoro::Task<> applyProjectKey(std::shared_ptr<AudioSequencing> sequencer);
    // Pauses this screen's audio for the editor; the project goes to the debug log.
    QCoro::Task<> prepareProjectForEditing();
    QCoro::Task<> suspendAudioForNavigation();
    QCoro::Task<> resumeAudioAfterNavigation();
    void clearUndoHistory() { m_editing.clearUndoHistory(); }

    // --- drag-out files ---
    // Renders the track's single-track WAV for dragging out, unless one is on its way.
    void prepareExport(const V3Track &track);
    void prepareExport(const QString &trackId);
    // Drops the track's file (deleted) and any render of it, so the next prepare starts afresh.
    void invalidateExport(const QString &trackId);
    void invalidateAllExports();
    const QSet<QString> &exportingTrackIds() const { return m_dragOutFiles.exportingTrackIds(); }
    const QMap<QString, QUrl> &exportReadyURLs() const { return m_dragOutFiles.readyURLs(); }

    // --- volume, mute and effects ---
    // A track without a slot (its audio not loaded) changes in the project only.
    void toggleMute(const V3Track &track) { m_editing.toggleMute(track); }
    // The sequencer first, then the project; the values of one track reach the
    // sequencer in order, a run of them collapsed to the latest.
    void setVolume(double volume, const QString &trackId) { m_editing.setVolume(volume, trackId); }
    bool showVolumeOverlay() const { return m_editing.showVolumeOverlay(); }
    void toggleVolumeOverlay() { m_editing.toggleVolumeOverlay(); }
    void dismissVolumeOverlay() { m_editing.dismissVolumeOverlay(); }
    const std::optional<V3Track> &selectedTrackForModification() const { return m_selectedTrackForModification; }
    bool showEffectModal() const { return m_showEffectModal; }
    void openEffectSheet(const V3Track &track);
    void dismissEffectSheet();
    // The value is held to 0...1 once, for the project and the sequencer alike.
    void updateEffect(EffectSelectionType effect, double value, const QString &trackId)
    {
        m_editing.updateEffect(effect, value, trackId);
    }

    // --- adding, deleting and swapping tracks ---
    // The stems the add buttons offer: missing ones, while fewer than four tracks.
    QList<V3Stem> addableStemTypes() const { return m_editing.addableStemTypes(); }
    QList<V3Stem> missingStemTypes() const { return m_editing.missingStemTypes(); }
    // The card picture of the genre of the chords track's first sample (else the first
    // track's): none without a sample, a known genre or its picture.
    std::optional<AppImageResource> genreImage() const;
    bool isAddingStem(V3Stem stem) const { return m_editing.isAddingStem(stem); }
    // Asks the service for one fitting sample and adds it as a new track.
    void addStem(V3Stem stem) { m_editing.addStem(stem); }
    void deleteTrack(const V3Track &track, AnalyticsEvent::Gesture gesture = AnalyticsEvent::Gesture::button)
    {
        m_editing.deleteTrack(track, gesture);
    }
    // The replace action of a track row.
    void replaceTrack(const V3Track &track) { m_editing.replaceTrack(track); }
    const QMap<QString, qint64> &trackReplacementIndexes() const { return m_editing.trackReplacementIndexes(); }
    // Makes the sample's key the project key everywhere, the offset back at 0.
    QCoro::Task<> adoptProjectKey(ScaleKey key);
    bool hasMultipleTonalTracks() const { return m_editing.hasMultipleTonalTracks(); }
    static QString noSamplesFoundText() { return SampleTrackEditing::noSamplesFoundText(); }
    static QString trackLimitText() { return SampleTrackEditing::trackLimitText(); }

    // --- tutorial ---
    static inline const QString tutorialAdvanceAction = QStringLiteral("sample-selection-tutorial-advance");
    static inline const QString tutorialDismissAction = QStringLiteral("sample-selection-tutorial-dismiss");
    // Raises the first-open prompt, once per model.
    void promptFirstOpenTutorialIfNeeded();
    void markSampleSelectionOpened();
    // The first-open prompt's answers: "Not now" (ended as skipped) and "Start tutorial".
    void declineFirstOpenTutorial();
    void acceptFirstOpenTutorial();
    void startTutorial();
    void advanceTutorial();
    void handleTutorialTipAction(const QString &actionId);
    // "End Tutorial" of the end confirmation: ended as skipped.
    void endTutorialFromAlert();
    // "Continue" of the end confirmation: the tips start over.
    void continueTutorial();
    bool didStartWithAdd() const { return m_tutorial.didStartWithAdd(); }

    // --- undo and redo ---
    void undo() { m_editing.undo(); }
    void redo() { m_editing.redo(); }
    static QString undoFailedText() { return SampleTrackEditing::undoFailedText(); }
    static QString redoFailedText() { return SampleTrackEditing::redoFailedText(); }

    // --- sheets ---
    void openSheet(SampleSelectionSheetType type);
    // Tempo or key may have changed: every track's drag-out file is made again.
    void dismissSheet();
    bool showModifyModal() const { return m_showModifyModal; }
    bool showAddModal() const { return m_showAddModal; }
    // The stem sample sheet of a track: an audition there puts the sample into the track.
    void openModifySheet(const V3Track &track);
    void dismissModifySheet();
    // Opens the add sheet and reserves a free slot for its auditions.
    void addOtherStem();
    // The auditioned sample becomes a new track in the slot it plays in; the add sheet closes after.
    void addPreviewedSample();
    bool isFinalizingAddTrack() const { return m_isFinalizingAddTrack; }
    void dismissAddSheet();

    // --- alerts ---
    // Closes the alert; playback an alert paused resumes.
    void dismissAlert();
    void discardChangesAndLeave();
    void confirmSave();
    void saveAndLeave();
    void keepMyVersion();
    void loadServerVersion();
    // Cancel of the conflict alert: the service's version is forgotten.
    void cancelConflictResolution();
    // "Save New Copy" after the project was deleted or went from the service: saved as a new project.
    void saveNewCopy();
    void confirmRefresh();
    void showRenameAlert();
    const QString &renameProjectName() const { return m_renameProjectName; }
    void setRenameProjectName(const QString &name);
    // False for a name that is not valid (empty, path separators, control
    // characters...); the project keeps its name.
    bool renameProject(const QString &name);
    void requestSave();
    void requestClose();
    void requestExit();
    bool wasPlayingBeforeModal() const { return m_wasPlayingBeforeModal; }

    // --- refresh and the song editor ---
    // Asks once per screen, then refreshes.
    void requestRefresh();
    // A new project from the same genres replaces this one.
    QCoro::Task<> refresh(CancellationToken token = {});
    bool hasConfirmedRefreshThisSession() const { return m_hasConfirmedRefreshThisSession; }
    // Generates the song where a track still lacks candidates and hands it to
    // the editor (shouldNavigateToProjectEdit); returns at once.
    void createSong();
    QCoro::Task<V3Project> generateSongProject();
    // The service's song merged into the local project.
    static V3Project mergeGeneratedProject(const V3Project &local, const V3Project &generated);
    static void showGenerateError(const std::exception_ptr &error);
    static QString reselectGenresText();
    static QString refreshFailedText();
    static QString generateFailedText();

    // --- saving ---
    bool isSaving() const { return m_saveFlow.isSaving(); }
    const std::optional<V3PersistedProjectResponse> &pendingConflictResponse() const
    {
        return m_saveFlow.pendingConflictResponse();
    }
    // The shell's route: true when the service stored the project. Failures
    // are shown as on the alert route. A save already running is waited for and
    // its outcome taken; only edits made since it began are saved again.
    QCoro::Task<bool> saveProject();
    // The screen follows a project state just synced; edits made meanwhile stay unsaved.
    void applySavedProjectState();
    static void handleProjectLimitReached(qint64 current, qint64 limit);
    static QString savedText();
    static QString saveFailedText();
    static QString projectLimitText();
    static QString loadedServerVersionText();

    // --- stem download and drag-out charges ---
    // Renders the sample stems and records the download; the archive is then
    // offered in downloadedFileURL for the screen's save panel. Nothing while one runs.
    void downloadStems(AudioExportFormat format);
    bool isDownloading() const { return m_stemDownload.isDownloading(); }
    const std::optional<QUrl> &downloadedFileURL() const { return m_stemDownload.downloadedFileURL(); }
    // The save panel's outcome for the offered archive: success is told only once the
    // copy is made, a failure with its reason, a cancel not at all. The archive goes either way.
    void finishDownloadOffer(const SavePanel::Result &result);
    // The user chose `destination`: the download charged, the archive copied there, then
    // finished as above; true when it was written.
    QCoro::Task<bool> saveDownloadedFile(QUrl destination);
    // The save panel was dismissed: the archive goes.
    void cleanupDownloadedFile();
    const std::optional<V3VorlDownloadUsageResponse> &usage() const { return m_stemDownload.usage(); }
    void setUsage(std::optional<V3VorlDownloadUsageResponse> usage);
    static QString downloadSucceededText() { return SampleStemDownload::succeededText(); }
    static QString downloadFailedText() { return SampleStemDownload::failedText(); }
    static QString downloadQuotaText() { return SampleStemDownload::quotaText(); }

    // Tear-down when the screen goes away: running loads stop, the sequencer is cleaned up.
    QCoro::Task<> cleanup();

signals:
    void selectedProjectChanged();
    void isLoadingChanged();
    void isPlayingChanged();
    void audioStateChanged();
    void playbackProgressChanged();
    void hasUnsavedChangesChanged();
    void isPersistedProjectChanged();
    void lastSavedProjectSnapshotChanged();
    void isFirstOpenChanged();
    void undoStateChanged();
    void shouldDismissSampleSelectionViewChanged();
    void shouldNavigateToProjectEditChanged();
    void isNavigatingToProjectEditChanged();
    void shouldResumeAfterNavigationChanged();
    void alertStateChanged();
    void sheetToPresentChanged();
    void currentTutorialStepChanged();
    void filesChanged();
    void trackIndexMappingChanged();
    void cachedTrackVolumesChanged();
    void loadingTrackIdsChanged();
    void previewSlotIndexChanged();
    void loadingSampleIdChanged();
    void audioSequencerChanged();
    void keySelectionChanged();
    void exportingTrackIdsChanged();
    void exportReadyURLsChanged();
    void previewSampleChanged();
    void facetsByStemChanged();
    void showVolumeOverlayChanged();
    void effectSheetChanged();
    void pendingOperationsChanged();
    void trackReplacementIndexesChanged();
    void tutorialSessionIDChanged();
    void modifySheetChanged();
    void addSheetChanged();
    void renameProjectNameChanged();
    void wasPlayingBeforeModalChanged();
    void isSavingChanged();
    // Any route's save is over and its outcome shown; `saved` when the service stored it.
    void saveEnded(bool saved);
    void downloadChanged();
    void usageChanged();

private:
    template <typename T> void assign(T &member, const T &value, void (SampleSelectionViewModel::*changed)())
    {
        if (member == value)
            return;
        member = value;
        emit(this->*changed)();
    }
    void setIsLoading(bool value);
    void setIsPlaying(bool value);
    void setAudioState(AudioState value);
    // True (and the toast shown) when the project's audio failed to load.
    bool refusesWithoutAudio() const;
    void setPlaybackProgress(double value);
    void setHasUnsavedChanges(bool value);
    void setLastSavedProjectSnapshot(const std::optional<V3Project> &snapshot);
    void setShouldResumeAfterNavigation(bool value);
    // Seconds of one 16-beat block at the project tempo, the tempo held to its range.
    double blockLength() const;
    QCoro::Task<> playOrPauseSamples(std::shared_ptr<AudioSequencing> sequencer, CancellationToken alive);
    QCoro::Task<> trackPlaybackProgress(CancellationToken token);
    // Stops (or pauses) the sequencer, a failure shown; false when this model went meanwhile.
    QCoro::Task<bool> haltSequencer(std::shared_ptr<AudioSequencing> sequencer, bool pauseOnly);
    void playbackStopped();
    bool hasDragOutFile(const QString &trackId) const;
    void configurePromptCacheManager();
    // The tag dictionary of the stem: instruments for tonal stems, genres otherwise.
    const QMap<QString, QString> &tagSource(V3Stem stem) const;
    QCoro::Task<> handOverKeyOffsets(CancellationToken token);
    void logModifySheetSampleChange();
    QCoro::Task<> drainSheetSwaps();
    void setWasPlayingBeforeModal(bool value);
    // Starts the user's save unless one runs (the question closes either way).
    void startSave(bool forced, bool leaveAfterSave);
    // What the save flow asks of this screen: the project, its questions, its texts.
    ProjectSaveFlow::Editor saveFlowEditor();
    QCoro::Task<> installRefreshedProject(V3Project project, CancellationToken token);
    QCoro::Task<> performCreateSong(CancellationToken alive);
    QCoro::Task<> finalizeAddTrack(V3Sample sample, int slot, CancellationToken alive);
    // The sequencer and everything loaded into it go; cleanup() and a reload share it.
    QCoro::Task<> releaseAudio();
    void setShouldDismissSampleSelectionView(bool value);
    // The project becomes a new one of its own: no remote id or entity tag, so the next save creates it.
    void detachFromService();

    const std::shared_ptr<V3ProjectState> m_projectState;
    const OnProjectSaved m_onProjectSaved;
    const AnalyticsClient m_analytics;
    const NotificationClient m_notifications;
    const V3APIClient m_api;
    const QMap<QString, QString> m_genreTags;
    const V3InstrumentTags m_instrumentTags;
    const std::optional<QStringList> m_selectedGenreKeys;

    V3Project m_selectedProject;
    qint64 m_originalProjectBpm = 0;
    ScaleKey m_originalProjectKey;
    int m_keySelectionOffset = 0;
    std::optional<V3Project> m_lastSavedProjectSnapshot;
    bool m_isPersistedProject = false;
    bool m_hasUnsavedChanges = false;
    bool m_isLoading = false;
    bool m_isPlaying = false;
    AudioState m_audioState = AudioState::preparing;
    bool m_hasAppeared = false; // the screen has shown this model once
    double m_playbackProgress = 0;
    bool m_shouldResumeAfterNavigation = false;
    bool m_shouldDismissSampleSelectionView = false;
    bool m_shouldNavigateToProjectEdit = false;
    bool m_isNavigatingToProjectEdit = false;
    std::optional<SampleSelectionAlertState> m_alertState;
    std::optional<SampleSelectionSheetType> m_sheetToPresent;

    std::optional<QString> m_trackIdToExcludeFromConstraints;
    QMap<V3Stem, V3SamplesFacets> m_facetsByStem;
    PromptCacheManager m_promptCacheManager;
    std::optional<qint64> m_pendingAnalyticsOldBPM;
    std::optional<QString> m_pendingAnalyticsOldKeyValue;
    std::optional<int> m_pendingKeyOffset; // waiting for the key hand-over
    std::optional<V3Track> m_selectedTrackForModification;
    bool m_showEffectModal = false;
    bool m_showModifyModal = false;
    bool m_showAddModal = false;
    struct ModifySheetSnapshot {
        QString trackId;
        std::optional<QString> sampleId;
        std::optional<QString> pack;
    };
    std::optional<ModifySheetSnapshot> m_modifySheetOriginalSample;
    std::optional<std::pair<V3Track, V3Sample>> m_pendingSheetSwap;
    bool m_isSheetSwapRunning = false;
    QString m_renameProjectName;
    bool m_wasPlayingBeforeModal = false;
    bool m_hasConfirmedRefreshThisSession = false;
    bool m_isFinalizingAddTrack = false;
    SampleSelectionPreviewAudio m_previewAudio;
    SampleTrackEditing m_editing;
    SampleSelectionTutorialFlow m_tutorial;
    TrackDragOutFiles m_dragOutFiles;
    SampleStemDownload m_stemDownload;
    const std::shared_ptr<LocalStore> m_localStore;
    ProjectSaveFlow m_saveFlow;
    AnalyticsDebouncer m_analyticsDebouncer{std::chrono::seconds(1)};

    // The work of this model that no newer run replaces; it ends when the model goes.
    TaskScope m_tasks{lcSampleSelection};
    TaskHandle m_initializationTask;
    TaskHandle m_playbackTrackingTask;
    TaskHandle m_bpmUpdateTask;
    TaskHandle m_keyUpdateTask;
};

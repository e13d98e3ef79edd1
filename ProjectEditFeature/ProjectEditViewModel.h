#pragma once

#include "Core/API/Entity/V3PersistedProjectResponse.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3Samples.h"
#include "Core/API/Entity/V3Tags.h"
#include "Core/AudioPlayerService/AudioPlayerService.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/NotificationClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/Entity/EffectSelectionType.h"
#include "Core/Music/Tempo.h"
#include "Core/ProjectState/SampleSelectable.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/PromptCache/PromptCacheManager.h"
#include "Core/Task/TaskScope.h"
#include "Core/Error/ErrorHandler.h"
#include "ProjectEditFeature/ObservableUndoManager.h"
#include "ProjectEditFeature/ProjectEditArrangementEditing.h"
#include "ProjectEditFeature/ProjectEditEffects.h"
#include "ProjectEditFeature/ProjectEditPresentationState.h"
#include "ProjectEditFeature/ProjectEditSamplePicking.h"
#include "ProjectEditFeature/ProjectEditTempoKey.h"
#include "ProjectEditFeature/ProjectEditTransport.h"
#include "ProjectEditFeature/ProjectEditVolumes.h"
#include "ProjectEditFeature/SamplePreview.h"
#include "ProjectEditFeature/TimelineViewContext.h"
#include "ProjectService/ProjectSaveFlow.h"
#include "ProjectService/ProjectSaveHelper.h"
#include "V3APIClient/V3APIClient.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class LocalStore;

// The song editor's model: the working copy of one project, kept in step with
// the shared project state and the timeline context on every write, the
// project player, the undo history and every transient selection the editor's
// actions need. Main thread only. A setter given the value it holds emits
// nothing, except presentationState, which notifies on every write.
class ProjectEditViewModel : public QObject, public SampleSelectable {
    Q_OBJECT
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY v3ProjectChanged)
    Q_PROPERTY(QString projectName READ projectName NOTIFY v3ProjectChanged)
    Q_PROPERTY(bool hasProjectState READ hasProjectState CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(bool isSelectingSample READ isSelectingSample NOTIFY isSelectingSampleChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoAvailabilityChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoAvailabilityChanged)
    Q_PROPERTY(double songDuration READ songDuration NOTIFY v3ProjectChanged)
    Q_PROPERTY(QString bpmText READ bpmText NOTIFY v3ProjectChanged)
    Q_PROPERTY(QString keyText READ keyText NOTIFY v3ProjectChanged)
    Q_PROPERTY(qint64 compositionBlockCount READ compositionBlockCount NOTIFY v3ProjectChanged)
    Q_PROPERTY(qint64 stateRefreshToken READ stateRefreshToken NOTIFY stateRefreshTokenChanged)
    Q_PROPERTY(
        QString renameProjectName READ renameProjectName WRITE setRenameProjectName NOTIFY renameProjectNameChanged)
    Q_PROPERTY(bool shouldDismissProjectEdit READ shouldDismissProjectEdit WRITE setShouldDismissProjectEdit NOTIFY
                   shouldDismissProjectEditChanged)
    Q_PROPERTY(bool shouldDismissPresentingFeature READ shouldDismissPresentingFeature WRITE
                   setShouldDismissPresentingFeature NOTIFY shouldDismissPresentingFeatureChanged)
    Q_PROPERTY(Presentation presentation READ presentation NOTIFY presentationStateChanged)
    Q_PROPERTY(Alert alert READ alert NOTIFY alertStateChanged)
    Q_PROPERTY(qint64 bpm READ bpm NOTIFY v3ProjectChanged)
    Q_PROPERTY(int semitoneOffset READ semitoneOffset NOTIFY keySelectionOffsetChanged)
    Q_PROPERTY(TimelineViewContext *timelineViewContext READ timelineViewContextObject CONSTANT)
    Q_PROPERTY(ObservableUndoManager *undoManager READ undoManagerObject CONSTANT)

public:
    // The kind of presentationState as QML tells it apart; None without one.
    enum class Presentation {
        None,
        SubTrackMenuSheet,
        SelectedStemForDetail,
        EffectSelection,
        BpmPicker,
        KeyPicker,
        BlockStepper,
        MicDetailSheet,
        TrackMenu,
        VolumePanel,
        MasteringPreview,
        NewStemMenu
    };
    Q_ENUM(Presentation)
    // alertState as QML tells it apart; None without one.
    enum class Alert {
        None,
        RenameDialog,
        SaveConfirmation,
        ConflictResolution,
        LazyMigrationConfirmation,
        DeletedOnServer,
        ProjectGoneConfirmation
    };
    Q_ENUM(Alert)

    using OnProjectSaved = std::function<void(const V3PersistedProjectResponse &)>;
    enum class UndoDirection { undo, redo };

    static constexpr double v3MuteThreshold = ProjectEditVolumes::muteThreshold;
    static constexpr double volumeEquality = ProjectEditVolumes::equality;
    static constexpr qint64 minBpm = ProjectEditTempoKey::minBpm;
    static constexpr qint64 maxBpm = ProjectEditTempoKey::maxBpm;
    static constexpr int minSemitoneOffset = ProjectEditTempoKey::minSemitoneOffset;
    static constexpr int maxSemitoneOffset = ProjectEditTempoKey::maxSemitoneOffset;

    // The shell passes the shared state's current project, true, the state and no callback.
    ProjectEditViewModel(V3Project project, bool presentedFromSampleSelection,
                         std::shared_ptr<V3ProjectState> projectState, OnProjectSaved onProjectSaved = {},
                         SamplePreviewAudio previewAudio = SamplePreviewAudio::live(), QObject *parent = nullptr);
    ~ProjectEditViewModel() override;

    // --- state ---
    const std::optional<V3Project> &v3Project() const { return m_v3Project; }
    // Every write reaches the timeline context (unless loading) and the shared state.
    void setV3Project(const std::optional<V3Project> &project);
    bool hasProject() const { return m_v3Project.has_value(); }
    QString projectName() const { return m_v3Project ? m_v3Project->name : QString(); }
    const std::shared_ptr<V3ProjectState> &projectState() const { return m_projectState; }
    bool hasProjectState() const { return m_projectState != nullptr; }
    AudioPlayerService &player() const { return *m_player; }
    TimelineViewContext &timelineViewContext() { return m_timelineViewContext; }
    const TimelineViewContext &timelineViewContext() const { return m_timelineViewContext; }
    ObservableUndoManager &undoManager() { return m_undoManager; }
    bool presentedFromSampleSelection() const { return m_presentedFromSampleSelection; }
    qint64 initialProjectBpm() const { return m_tempoKey.initialProjectBpm(); }
    const ScaleKey &keySelectionBaselineKey() const { return m_tempoKey.baselineKey(); }
    int keySelectionOffset() const { return m_tempoKey.offset(); }
    bool pendingSharedStateSync() const { return m_pendingSharedStateSync; }
    bool isLoading() const { return m_isLoading; }
    bool isUndoRedoInProgress() const { return m_isUndoRedoInProgress; }
    bool isPlaying() const { return m_transport.isPlaying(); }
    bool isSelectingSample() const { return m_samples.isSelectingSample(); }
    bool isRecording() const { return m_isRecording; }
    void setIsRecording(bool recording);
    bool isSaving() const { return m_saveFlow.isSaving(); }
    bool shouldDismissProjectEdit() const { return m_shouldDismissProjectEdit; }
    void setShouldDismissProjectEdit(bool dismiss);
    bool shouldDismissPresentingFeature() const { return m_shouldDismissPresentingFeature; }
    void setShouldDismissPresentingFeature(bool dismiss);
    const ProjectEditModalType &modalType() const { return m_modalType; }
    void setModalType(const ProjectEditModalType &modal);
    const std::optional<ProjectEditPresentationState> &presentationState() const { return m_presentationState; }
    void setPresentationState(const std::optional<ProjectEditPresentationState> &state);
    Presentation presentation() const;
    // "bpmPicker", "subTrackMenuSheet(bs, 2)"; empty without a presentation.
    QString presentationStateId() const { return m_presentationState ? m_presentationState->id() : QString(); }
    const std::optional<ProjectEditAlertState> &alertState() const { return m_alertState; }
    // Opening the rename dialog fills the rename text with the project's name.
    void setAlertState(const std::optional<ProjectEditAlertState> &alert);
    Alert alert() const;
    // "saveConfirmation"; empty without an alert.
    QString alertStateId() const { return m_alertState ? alertId(*m_alertState) : QString(); }
    const QString &renameProjectName() const { return m_renameProjectName; }
    void setRenameProjectName(const QString &name);
    const std::optional<V3PersistedProjectResponse> &pendingConflictResponse() const
    {
        return m_saveFlow.pendingConflictResponse();
    }
    qint64 stateRefreshToken() const { return m_stateRefreshToken; }
    // The block whose menu opened the effect editor or the sample picker; cleared by duplicate and delete.
    const std::optional<int> &selectedV3BlockIndexForMenu() const { return m_selectedV3BlockIndexForMenu; }
    void setSelectedV3BlockIndexForMenu(std::optional<int> index);

    // --- lifecycle ---
    // Once, when the screen is first shown: the project goes to the player.
    QCoro::Task<> viewDidLoad();
    // Every time the screen is shown: takes the audio engine, refreshes from the shared state.
    void syncOnAppear();
    QCoro::Task<> refreshAfterAppear(bool sharedProjectChanged);
    QCoro::Task<> syncFromSharedStateIfNeeded();
    QCoro::Task<> reloadProjectFromSharedState(V3Project project);
    // The samples in the baseline key, then the key offset; throws the player's error.
    QCoro::Task<> loadProjectIntoPlayer(V3Project project);
    void applyOutroStatesToPlayer();
    QCoro::Task<> openMasteringPreview();
    void closeEditor();
    // Returns at once; with both flags false the player is only paused, otherwise stopped.
    void leaveEditor(bool stopPlayback, bool leavingProject);
    // Pending coalesced analytics are dropped; the player is stopped and unloaded.
    QCoro::Task<> shutDownAudio();
    // (largest block count + 1) blocks, the closing block included; 0 without a tempo.
    double songDuration() const;

    // --- transport ---
    Q_INVOKABLE void setPlaying(bool play, bool trackAnalytics = true);
    void startPlayback();
    void syncPlayheadFromPlayer();
    // Clamped into 0...songDuration; keeps playing from there when playing.
    Q_INVOKABLE void scrub(double seconds);
    Q_INVOKABLE void pausePlayback();
    Q_INVOKABLE void openSongLengthPanel();
    // One watch at a time: re-checks the player on each change while playing.
    void watchPlayback();
    QString bpmText() const;
    QString keyText() const;
    // The resting playhead in seconds.
    double playheadSeconds() const;

    // --- mutes and volumes ---
    const QSet<TimelineRowID> &mutedStems() const { return m_volumes.mutedRows(); }
    const QHash<QString, double> &preservedV3TrackVolumes() const { return m_volumes.preservedVolumes(); }
    bool isMuted(const TimelineRowID &row) const { return m_volumes.isMuted(row); }
    void setMuted(bool muted, const TimelineRowID &row);
    Q_INVOKABLE bool isTrackMuted(const QString &trackId) const { return isMuted(TimelineRowID::v3Track(trackId)); }
    Q_INVOKABLE bool isFillMuted() const { return isMuted(TimelineRowID::fill()); }
    Q_INVOKABLE void setTrackMuted(bool muted, const QString &trackId);
    Q_INVOKABLE void setFillsMuted(bool muted);
    // Clamped to 0...1; a non-finite volume is refused.
    Q_INVOKABLE void setTrackVolume(double volume, const QString &trackId);
    void applyTrackVolume(double volume, const QString &trackId, bool updateMuteState);
    void syncMuteState(const V3Project &project);

    // --- arrangement ---
    qint64 compositionBlockCount() const;
    Q_INVOKABLE void setCompositionBlockCount(qint64 count);
    Q_INVOKABLE void duplicateColumn(int index);
    Q_INVOKABLE void deleteColumn(int index);
    Q_INVOKABLE void cycleStrength(const QString &trackId, int blockIndex);
    Q_INVOKABLE bool isOutroEnabled(const QString &trackId) const;
    Q_INVOKABLE void toggleOutro(const QString &trackId);

    // --- block effects (the whole track's effects) ---
    void openEffectEditor(const QString &trackId, int blockIndex);
    QMap<EffectSelectionType, double> effectValues(const QString &trackId, int blockIndex, V3Stem stem) const;
    // Stored clamped to 0...1; one analytics event per burst, 1 s after its last change.
    void updateEffect(const QString &trackId, int blockIndex, EffectSelectionType effect, double value);
    // The modal closed: the editing state is cleared.
    void endEffectEditing();
    const std::optional<QString> &effectEditingTrackId() const { return m_effects.editingTrackId(); }
    const std::optional<int> &effectEditingBlockIndex() const { return m_effects.editingBlockIndex(); }
    const QMap<EffectSelectionType, double> &effectEditingValues() const { return m_effects.editingValues(); }
    static QMap<EffectSelectionType, double> defaultEffectValues(V3Stem stem)
    {
        return ProjectEditEffects::defaultValues(stem);
    }
    static QMap<EffectSelectionType, double> mergedEffectValues(const QMap<EffectSelectionType, double> &values,
                                                                V3Stem stem)
    {
        return ProjectEditEffects::mergedValues(values, stem);
    }

    // --- undo and redo ---
    bool canUndo() const;
    bool canRedo() const;
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    // A step that puts back what the change from `before` to `after` changed, later edits kept.
    void registerProjectUndo(const V3Project &before, const V3Project &after);
    void registerCompositionUndo(const std::optional<V3Composition> &restoring,
                                 const std::optional<V3Composition> &current);
    // Applies the change from `registerProject` to `applyProject` onto the current
    // project and reloads the player; returns at once, the reload runs in a task.
    void performUndoRedo(const V3Project &applyProject, const V3Project &registerProject, UndoDirection direction);
    void applyComposition(const std::optional<V3Composition> &composition);

    // --- saving, conflicts, rename ---
    Q_INVOKABLE void requestSave();
    // Returns at once; the save runs in a task while isSaving.
    Q_INVOKABLE void confirmSave();
    // "Save New Copy": the deleted or gone project saved as a new one (ProjectSaveFlow::startNewCopy).
    Q_INVOKABLE void saveNewCopy();
    // True only when the project reached the service; saveForLeaving() below, which it
    // wraps, also says whether the user was told why not.
    QCoro::Task<bool> saveBeforeLeaving();
    using LeaveSave = ProjectSaveFlow::LeaveSave;
    // A save already running is waited for and its outcome taken; only edits made
    // since it began are saved again.
    QCoro::Task<LeaveSave> saveForLeaving();
    Q_INVOKABLE void resolveConflictKeepMine();
    // The server's copy becomes the project: player reloaded, mutes rebuilt, history cleared.
    QCoro::Task<> loadServerVersion();
    Q_INVOKABLE void cancelConflict();
    Q_INVOKABLE void commitRename();

    // --- sample selection ---
    Q_INVOKABLE void prepareSampleSelection();
    QCoro::Task<> openSampleSelection(QString trackId, int blockIndex);
    QCoro::Task<> loadTagsIfNeeded();
    // Replaces (or appends at the sample count) the track's sample; a failed
    // player load restores the project it had and rethrows.
    QCoro::Task<> onSelectV3Sample(QString trackId, int sampleIndex, V3Sample sample);
    Q_INVOKABLE void endSampleSelection();
    const QMap<QString, QString> &genreTags() const { return m_samples.genreTags(); }
    const V3InstrumentTags &instrumentTags() const { return m_samples.instrumentTags(); }
    const QMap<V3Stem, V3SamplesFacets> &sampleFacetsByStem() const { return m_samples.facetsByStem(); }
    const std::optional<V3CompositionEntry::Strength> &samplePreviewStrengthFilter() const
    {
        return m_samples.strengthFilter();
    }
    bool didReplaceSampleDuringSelection() const { return m_samples.didReplaceSample(); }
    bool shouldResumeMainPlaybackAfterPreview() const { return m_samples.shouldResumePlayback(); }
    const std::optional<double> &samplePreviewResumePosition() const { return m_samples.resumePosition(); }

    // SampleSelectable
    QCoro::Task<QList<V3Sample>> fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                              std::optional<QStringList> instruments, std::optional<qint64> page,
                                              std::optional<qint64> pageSize, CancellationToken token) override;
    QStringList tagsForStem(const QStringList &labels, V3Stem stem) const override;
    QStringList searchTags(V3Stem stem) const override;
    bool usesPlaceholderTags(V3Stem stem) const override;
    void startSamplePreview(const V3Sample &sample) override;
    void stopSamplePreview() override;
    bool isPreviewing(const V3Sample &sample) const override;
    bool isLoadingSample(const V3Sample &sample) const override;
    PromptCacheManager &promptCacheManager() override { return m_promptCacheManager; }
    const std::optional<QString> &samplePreviewingSampleId() const { return m_samples.previewingSampleId(); }
    const std::optional<QString> &samplePreviewLoadingSampleId() const { return m_samples.previewLoadingSampleId(); }

    // --- tempo and key ---
    // The project's tempo (initialProjectBpm without one) held to 40...210.
    qint64 bpm() const;
    Q_INVOKABLE void setBPM(qint64 bpm);
    static std::pair<qint64, qint64> bpmRange() { return {minBpm, maxBpm}; }
    // The shared state's offset and baseline key first.
    int semitoneOffset() const;
    const ScaleKey &key() const;
    Q_INVOKABLE void setSemitoneOffset(int offset);
    static std::pair<int, int> semitoneRange() { return {minSemitoneOffset, maxSemitoneOffset}; }

    static QString changesSavedText();

signals:
    void v3ProjectChanged();
    void isLoadingChanged();
    void isUndoRedoInProgressChanged();
    void isPlayingChanged();
    void isRecordingChanged();
    void isSavingChanged();
    // Any route's save is over and its outcome shown; `saved` when the service stored it.
    void saveEnded(bool saved);
    void isSelectingSampleChanged();
    void undoAvailabilityChanged();
    void stateRefreshTokenChanged();
    void renameProjectNameChanged();
    void shouldDismissProjectEditChanged();
    void shouldDismissPresentingFeatureChanged();
    void presentationStateChanged();
    void alertStateChanged();
    void modalTypeChanged();
    void mutedStemsChanged();
    void preservedV3TrackVolumesChanged();
    void keySelectionOffsetChanged();
    void pendingConflictResponseChanged();
    void selectedV3BlockIndexForMenuChanged();
    void effectEditingChanged();
    void tagsChanged();
    void sampleFacetsByStemChanged();
    void samplePreviewChanged();
    void sampleSelectionChanged();

private:
    template <typename T, typename Signal> void assign(T &member, const T &value, Signal changed);
    TimelineViewContext *timelineViewContextObject() { return &m_timelineViewContext; }
    ObservableUndoManager *undoManagerObject() { return &m_undoManager; }
    void setIsLoading(bool loading);
    void setIsUndoRedoInProgress(bool inProgress);
    void setIsPlaying(bool playing);
    void sendAnalytics(const AnalyticsEvent &event) const;
    void report(std::exception_ptr error, const char *function) const;
    void configurePromptCacheManager();
    // What the parts work through.
    ProjectEditArrangementEditing::Editor arrangementEditor();
    ProjectEditVolumes::Editor volumesEditor();
    ProjectEditEffects::Editor effectsEditor();
    ProjectEditTempoKey::Editor tempoKeyEditor();
    ProjectEditSamplePicking::Editor samplePickingEditor();
    // What the save flow needs of this editor.
    ProjectSaveFlow::Editor saveFlowEditor(OnProjectSaved onProjectSaved);
    // The project adopted from outside (reload, server version): player, outro, mutes.
    QCoro::Task<> adoptProject(V3Project project, const char *function);
    // Starts a save of the working copy (an overwrite past the entity tag when forced).
    void startSave(bool force);
    // The player reloaded with an undo or redo step's project, then the timeline shown again.
    QCoro::Task<> reloadAfterUndoRedo(V3Project restored, UndoDirection direction, CancellationToken alive);

    const ErrorHandler m_errorHandler;
    const std::shared_ptr<LocalStore> m_localStore;
    const std::shared_ptr<AudioPlayerService> m_player;
    const V3APIClient m_api;
    const AnalyticsClient m_analytics;
    const NotificationClient m_notifications;

    // The tempo, key and effect events, one per burst; leaving drops what is pending.
    AnalyticsDebouncer m_analyticsDebouncer{std::chrono::seconds(1)};
    ObservableUndoManager m_undoManager;
    std::optional<V3Project> m_v3Project;
    bool m_isTimelineContextReady = false;
    bool m_pendingSharedStateSync = false;
    TimelineViewContext m_timelineViewContext;
    ProjectEditTransport m_transport;
    bool m_presentedFromSampleSelection = false;
    bool m_isLoading = false;
    bool m_isUndoRedoInProgress = false;
    bool m_isRecording = false;
    bool m_shouldDismissProjectEdit = false;
    bool m_shouldDismissPresentingFeature = false;
    ProjectEditModalType m_modalType;
    PromptCacheManager m_promptCacheManager;
    qint64 m_stateRefreshToken = 0;
    std::optional<ProjectEditPresentationState> m_presentationState;
    std::optional<ProjectEditAlertState> m_alertState;
    QString m_renameProjectName;
    const std::shared_ptr<V3ProjectState> m_projectState;
    ProjectSaveFlow m_saveFlow;
    std::optional<int> m_selectedV3BlockIndexForMenu;
    // The model's work: it ends when the model goes.
    TaskScope m_tasks;
    // After the scope: they hold the scope's token.
    ProjectEditArrangementEditing m_arrangement;
    ProjectEditVolumes m_volumes;
    ProjectEditEffects m_effects;
    ProjectEditTempoKey m_tempoKey;
    ProjectEditSamplePicking m_samples;
};

#pragma once

#include "AudioSequencer/AudioSequencing.h"
#include "Core/API/Entity/V3PersistedProjectResponse.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3Tags.h"
#include "Core/Audio/AudioSessionCoordinator.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Entity/EffectSelectionType.h"
#include "Core/ProjectState/SampleSelectable.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/PromptCache/PromptCacheManager.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"
#include "V3APIClient/V3APIClient.h"
#include "Core/Task/Cancellation.h"
#include "SampleSelectionFeature/SampleAudioResolver.h"
#include "SampleSelectionFeature/SampleSelectionTypes.h"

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

// The audio side of the sample selection screen: the preview sequencer it
// makes and the fetches of sample files. Tests give fakes.
struct SampleSelectionAudio {
    // Every sample file of the project, by audio path; throws the fetcher's error.
    std::function<QCoro::Task<QMap<QString, QUrl>>(V3Project, CancellationToken)> fetchProjectFiles;
    // A batch of paths; failures are left out.
    std::function<QCoro::Task<QMap<QString, QUrl>>(QStringList, CancellationToken)> fetchFiles;
    // A fresh eight-slot preview sequencer at the tempo and key; throws SequencerError.
    std::function<std::shared_ptr<AudioSequencing>(double bpm, ScaleKey key)> makeSequencer;
    // The interruption and output-loss notices.
    std::function<AudioSessionListenerToken(AudioSessionListenerCallbacks)> addSessionListener;
    std::function<void(AudioSessionListenerToken)> removeSessionListener;

    // The shared fetcher, the real sequencer on the default output and the shared coordinator.
    static SampleSelectionAudio live();
};

// The view model of the sample selection screen: one open project, its tracks
// played together on the preview sequencer. Main thread only. A setter given
// the value already held emits nothing; an alert always notifies.
class SampleSelectionViewModel : public QObject, public SampleSelectable {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double playbackProgress READ playbackProgress NOTIFY playbackProgressChanged)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY hasUnsavedChangesChanged)
    Q_PROPERTY(bool isPersistedProject READ isPersistedProject NOTIFY isPersistedProjectChanged)
    Q_PROPERTY(bool isFirstOpen READ isFirstOpen NOTIFY isFirstOpenChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoStateChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoStateChanged)
    Q_PROPERTY(bool shouldDismissSampleSelectionView READ shouldDismissSampleSelectionView NOTIFY shouldDismissSampleSelectionViewChanged)
    Q_PROPERTY(bool shouldNavigateToProjectEdit READ shouldNavigateToProjectEdit WRITE setShouldNavigateToProjectEdit NOTIFY shouldNavigateToProjectEditChanged)
    Q_PROPERTY(bool isNavigatingToProjectEdit READ isNavigatingToProjectEdit WRITE setIsNavigatingToProjectEdit NOTIFY isNavigatingToProjectEditChanged)

public:
    using OnProjectSaved = std::function<void(const V3PersistedProjectResponse &)>;

    SampleSelectionViewModel(std::shared_ptr<V3ProjectState> projectState, QMap<QString, QString> genreTags,
                             V3InstrumentTags instrumentTags, std::optional<QStringList> selectedGenreKeys,
                             OnProjectSaved onProjectSaved = {}, SampleSelectionAudio audio = SampleSelectionAudio::live(),
                             QObject *parent = nullptr);
    ~SampleSelectionViewModel() override;

    static constexpr double defaultNewTrackVolume = 0.75;
    static QList<V3Stem> availableStemTypes();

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
    bool isFirstOpen() const { return m_isFirstOpen; }
    bool isLoading() const { return m_isLoading; }
    bool isPlaying() const { return m_isPlaying; }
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
    const std::optional<SampleSelectionTutorialStep> &currentTutorialStep() const { return m_currentTutorialStep; }
    void setCurrentTutorialStep(std::optional<SampleSelectionTutorialStep> step);
    const std::optional<QMap<QString, QUrl>> &files() const { return m_files; }
    const QMap<QString, int> &trackIndexMapping() const { return m_trackIndexMapping; }
    const QMap<QString, double> &cachedTrackVolumes() const { return m_cachedTrackVolumes; }
    const QSet<QString> &loadingTrackIds() const { return m_loadingTrackIds; }
    const std::optional<int> &previewSlotIndex() const { return m_previewSlotIndex; }
    const std::optional<QString> &loadingSampleId() const { return m_loadingSampleId; }
    const std::shared_ptr<AudioSequencing> &audioSequencer() const { return m_audioSequencer; }
    bool hasAudioSessionListener() const { return m_audioSessionListenerToken.has_value(); }
    const QList<TrackUndoAction> &undoStack() const { return m_undoStack; }
    const QList<TrackUndoAction> &redoStack() const { return m_redoStack; }
    bool canUndo() const;
    bool canRedo() const;
    const QUuid &tutorialSessionID() const { return m_tutorialSessionID; }
    const SampleAudioResolver &audioResolver() const { return m_audioResolver; }
    // The initial load (or a refresh's audio preparation) is running.
    bool isPreparingAudio() const { return m_initializationTask.isRunning(); }

    // --- shared routines ---
    // Every effect the stem offers, missing ones at 0; other entries stay.
    static QMap<EffectSelectionType, double> effectValuesWithDefaults(QMap<EffectSelectionType, double> values,
                                                                      V3Stem stem);
    void mergeFetchedFiles(const QMap<QString, QUrl> &fetched);
    // A non-fill track with fewer than two samples.
    static bool hasTrackNeedingMoreCandidates(const V3Project &project);
    // The new list, each sample without fills taking those of the previous sample of its id.
    static QList<V3Sample> carryingOverFills(const QList<V3Sample> &previous, const QList<V3Sample> &fresh);
    // The track's effect values completed for its stem; empty for an unknown track.
    QMap<EffectSelectionType, double> currentEffectValues(const QString &trackId) const;
    QCoro::Task<> applyTrackEffects(QString trackId, int slot, std::shared_ptr<AudioSequencing> sequencer,
                                    CancellationToken token = {});
    // The sample's file for the tempo put into the slot (the fetched files kept); false when no
    // file resolves.
    QCoro::Task<bool> replaceSlotWithSample(std::shared_ptr<AudioSequencing> sequencer, int slot, V3Sample sample,
                                            qint64 bpm, CancellationToken token);
    // Volumes of the tracks clamped to 0...1, those above 0 (fill tracks included).
    void syncCachedTrackVolumes();

    // --- audio ---
    // Rebuilds the fill tracks, fetches every file, makes the sequencer, loads
    // the slots and starts playback; reports its own failures.
    QCoro::Task<> prepareAudio(bool showLoading, CancellationToken token = {});
    QCoro::Task<> fetchProjectAudioFiles(CancellationToken token = {});
    void makeAudioSequencer();
    QCoro::Task<> loadTracksIntoSequencer(CancellationToken token = {});
    void registerAudioSessionListener();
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
    static constexpr qint64 minBpm = 40;
    static constexpr qint64 maxBpm = 210;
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
    const std::optional<V3Sample> &previewSample() const { return m_previewSample; }
    // The slot the add sheet reserved for auditions.
    void setPreviewSlotIndex(std::optional<int> slot);
    const std::optional<QString> &trackIdToExcludeFromConstraints() const { return m_trackIdToExcludeFromConstraints; }
    void setTrackIdToExcludeFromConstraints(std::optional<QString> trackId);
    static QString noFreeSlotText();
    static QString searchFailedText();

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
    void clearUndoHistory();

    // --- drag-out files ---
    // Renders the track's single-track WAV for dragging out, unless one is on its way.
    void prepareExport(const V3Track &track);
    void prepareExport(const QString &trackId);
    // Drops the track's file (deleted) and any render of it, so the next prepare starts afresh.
    void invalidateExport(const QString &trackId);
    void invalidateAllExports();
    const QSet<QString> &exportingTrackIds() const { return m_exportingTrackIds; }
    const QMap<QString, QUrl> &exportReadyURLs() const { return m_exportReadyURLs; }

    // Tear-down when the screen goes away: running loads stop, the sequencer is cleaned up.
    QCoro::Task<> cleanup();

signals:
    void selectedProjectChanged();
    void isLoadingChanged();
    void isPlayingChanged();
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

private:
    template <typename T> void assign(T &member, const T &value, void (SampleSelectionViewModel::*changed)());
    void setIsLoading(bool value);
    void setIsPlaying(bool value);
    void setPlaybackProgress(double value);
    void setHasUnsavedChanges(bool value);
    void setLastSavedProjectSnapshot(const std::optional<V3Project> &snapshot);
    void setShouldResumeAfterNavigation(bool value);
    // Seconds of one 16-beat block at the project tempo, the tempo held to its range.
    double blockLength() const;
    QCoro::Task<> playOrPauseSamples(std::shared_ptr<AudioSequencing> sequencer, CancellationToken alive);
    QCoro::Task<> trackPlaybackProgress(CancellationToken token);
    // Runs `body` detached; its token fires when this model is destroyed.
    void runWhileAlive(std::function<QCoro::Task<>(CancellationToken)> body);
    void removeAudioSessionListener();
    // Stops (or pauses) the sequencer, a failure shown; false when this model went meanwhile.
    QCoro::Task<bool> haltSequencer(std::shared_ptr<AudioSequencing> sequencer, bool pauseOnly);
    void configurePromptCacheManager();
    QCoro::Task<> auditionInSlot(V3Sample sample, int slot, CancellationToken token);
    void setLoadingSampleId(std::optional<QString> id);
    // The tag dictionary of the stem: instruments for tonal stems, genres otherwise.
    const QMap<QString, QString> &tagSource(V3Stem stem) const;
    QCoro::Task<> handOverKeyOffsets(CancellationToken token);

    const std::shared_ptr<V3ProjectState> m_projectState;
    const OnProjectSaved m_onProjectSaved;
    const SampleSelectionAudio m_audio;
    const AnalyticsClient m_analytics;
    const V3APIClient m_api;
    const V3AudioExporter m_exporter;
    const SampleAudioResolver m_audioResolver;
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
    bool m_isFirstOpen = false;
    bool m_isLoading = false;
    bool m_isPlaying = false;
    double m_playbackProgress = 0;
    bool m_shouldResumeAfterNavigation = false;
    bool m_shouldDismissSampleSelectionView = false;
    bool m_shouldNavigateToProjectEdit = false;
    bool m_isNavigatingToProjectEdit = false;
    std::optional<SampleSelectionAlertState> m_alertState;
    std::optional<SampleSelectionSheetType> m_sheetToPresent;
    std::optional<SampleSelectionTutorialStep> m_currentTutorialStep;
    std::optional<QMap<QString, QUrl>> m_files;
    QMap<QString, int> m_trackIndexMapping;
    QMap<QString, double> m_cachedTrackVolumes;
    QSet<QString> m_loadingTrackIds;
    std::optional<int> m_previewSlotIndex;
    std::optional<QString> m_loadingSampleId;
    std::shared_ptr<AudioSequencing> m_audioSequencer;
    std::optional<AudioSessionListenerToken> m_audioSessionListenerToken;
    QList<TrackUndoAction> m_undoStack;
    QList<TrackUndoAction> m_redoStack;
    bool m_isUndoRedoInProgress = false;
    QUuid m_tutorialSessionID = QUuid::createUuid();

    std::optional<V3Sample> m_previewSample;
    std::optional<QString> m_trackIdToExcludeFromConstraints;
    QMap<V3Stem, V3SamplesFacets> m_facetsByStem;
    PromptCacheManager m_promptCacheManager;
    QSet<QString> m_exportingTrackIds;
    QMap<QString, QUrl> m_exportReadyURLs;
    std::map<QString, std::unique_ptr<TaskHandle>> m_exportTasks;
    QHash<QString, quint64> m_exportGeneration; // a render stores its file only while its generation is current
    std::optional<qint64> m_pendingAnalyticsOldBPM;
    std::optional<QString> m_pendingAnalyticsOldKeyValue;
    std::optional<int> m_pendingKeyOffset; // waiting for the key hand-over
    AnalyticsDebouncer m_analyticsDebouncer{std::chrono::seconds(1)};

    CancellationSource m_lifetime;
    TaskHandle m_initializationTask;
    TaskHandle m_playbackTrackingTask;
    TaskHandle m_bpmUpdateTask;
    TaskHandle m_keyUpdateTask;
    TaskHandle m_auditionTask;
};

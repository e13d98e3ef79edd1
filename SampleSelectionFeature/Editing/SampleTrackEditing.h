#pragma once

#include "AudioSequencer/AudioSequencing.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/NotificationClient.h"
#include "Core/Entity/EffectSelectionType.h"
#include "Core/PromptCache/PromptCacheManager.h"
#include "Core/Task/Cancellation.h"
#include "SampleSelectionFeature/Audio/SampleSelectionPreviewAudio.h"
#include "SampleSelectionFeature/Editing/SampleTrackHistory.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"
#include "SampleSelectionFeature/SampleSelectionTypes.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

// Track editing of the open project on the sample selection screen: volume, mute and effects;
// adding, deleting and swapping tracks; undo and redo of those over the track history. Each
// edit goes into the project and into the preview sequencer's slot of the track; a track
// whose audio never loaded changes in the project only. Main thread only.
class SampleTrackEditing : public QObject {
    Q_OBJECT

public:
    // The open project as the editing sees it.
    struct Document {
        std::function<const V3Project &()> project;
        // Every replacement also reaches the project state.
        std::function<void(const V3Project &)> setProject;
        // The project has unsaved changes.
        std::function<void()> markChanged;
        // Makes the key the project key everywhere, the offset back at 0.
        std::function<QCoro::Task<>(ScaleKey)> adoptKey;
    };

    // The screen's playback of the loop.
    struct Playback {
        // True (and the toast shown) when the project's audio failed to load.
        std::function<bool()> refusesWithoutAudio;
        std::function<bool()> isLoading;
        std::function<void(bool)> setIsLoading;
        std::function<bool()> isPlaying;
        std::function<QCoro::Task<>(std::shared_ptr<AudioSequencing>, CancellationToken alive)> playOrPause;
        // Stops the sequencer, a failure shown; false when the screen went meanwhile.
        std::function<QCoro::Task<bool>(std::shared_ptr<AudioSequencing>, bool pauseOnly)> halt;
        // The sequencer stopped: playback counts as off.
        std::function<void()> stopped;
    };

    // The service's candidates of a stem, one a page.
    using SampleSearch =
        std::function<QCoro::Task<QList<V3Sample>>(V3Stem, std::optional<qint64> page, CancellationToken)>;

    // The tracks' drag-out files.
    struct DragOut {
        std::function<void(const QString &trackId)> prepare;
        // Drops the file and any render of it.
        std::function<void(const QString &trackId)> invalidate;
        // The file is ready or on its way.
        std::function<bool(const QString &trackId)> has;
    };

    // `tasks` is the owner's: the edits' work ends when the owner goes.
    SampleTrackEditing(Document document, Playback playback, SampleSearch search, DragOut dragOut,
                       PromptCacheManager &prompts, SampleSelectionPreviewAudio &audio, TaskScope &tasks,
                       AnalyticsClient analytics, NotificationClient notifications, QObject *parent = nullptr);

    static constexpr double defaultNewTrackVolume = 0.75;

    // --- volume, mute and effects ---
    // Volumes the tracks come back to when unmuted, by track.
    const QMap<QString, double> &cachedTrackVolumes() const { return m_cachedTrackVolumes; }
    void rememberVolume(const QString &trackId, double volume);
    // Volumes of the tracks clamped to 0...1, those above 0 (fill tracks included).
    void syncCachedTrackVolumes();
    // A track without a slot (its audio not loaded) changes in the project only.
    void toggleMute(const V3Track &track);
    // The sequencer first, then the project; the values of one track reach the
    // sequencer in order, a run of them collapsed to the latest.
    void setVolume(double volume, const QString &trackId);
    bool showVolumeOverlay() const { return m_showVolumeOverlay; }
    void toggleVolumeOverlay();
    // Tracks whose volume moved (or that have no file) get their drag-out file made again.
    void dismissVolumeOverlay();
    void closeVolumeOverlayQuietly();
    // Every effect the stem offers, missing ones at 0; other entries stay.
    static QMap<EffectSelectionType, double> effectValuesWithDefaults(QMap<EffectSelectionType, double> values,
                                                                      V3Stem stem);
    // The track's effect values completed for its stem; empty for an unknown track.
    QMap<EffectSelectionType, double> currentEffectValues(const QString &trackId) const;
    QCoro::Task<> applyTrackEffects(QString trackId, int slot, std::shared_ptr<AudioSequencing> sequencer,
                                    CancellationToken token = {});
    // The value is held to 0...1 once, for the project and the sequencer alike. The id by value,
    // as in the other edits that replace the project: a caller's may be the project's own.
    void updateEffect(EffectSelectionType effect, double value, QString trackId);
    // Effect analytics not yet sent are dropped.
    void cancelPendingAnalytics() { m_analyticsDebouncer.cancelAll(); }

    // --- adding, deleting and swapping tracks ---
    // The stems a project can hold, in the order the screen shows them.
    static QList<V3Stem> availableStemTypes();
    // The stems the add buttons offer: missing ones, while fewer than four tracks.
    QList<V3Stem> addableStemTypes() const;
    QList<V3Stem> missingStemTypes() const;
    bool hasMultipleTonalTracks() const;
    bool isAddingStem(V3Stem stem) const;
    // Asks the service for one fitting sample and adds it as a new track.
    void addStem(V3Stem stem);
    // True when the track went in.
    QCoro::Task<bool> performAddStem(V3Stem stem);
    // Appends the track and loads its first sample into a free slot; the slot
    // limit is a toast and takes the track out again. Throws other failures,
    // having taken the track and any slot it got back.
    // True when the track got its slot.
    QCoro::Task<bool> addNewTrack(V3Track track, QList<V3Sample> samples);
    void deleteTrack(const V3Track &track, AnalyticsEvent::Gesture gesture);
    // The replace action of a track row.
    void replaceTrack(const V3Track &track);
    // With no sample given, the next candidate of the track's stem (one a page,
    // back to the first page when they run out).
    QCoro::Task<> replaceTrackSample(V3Track track, std::optional<V3Sample> sample, bool skipsAnalytics,
                                     AnalyticsEvent::Gesture gesture);
    const QMap<QString, qint64> &trackReplacementIndexes() const { return m_trackReplacementIndexes; }
    const QSet<QString> &loadingTrackIds() const { return m_loadingTrackIds; }
    void clearLoadingTracks();
    // A new project replaces the edited one: its volumes, swap pages and history go.
    void forgetTracks();
    static QString noSamplesFoundText();
    static QString trackLimitText();

    // --- undo and redo ---
    const SampleTrackHistory &history() const { return m_history; }
    void undo();
    void redo();
    // A track the screen added itself (an audition kept), playing in `slot`, goes into the history.
    void recordAddedTrack(const V3Track &track, int slot, const std::optional<QString> &previousTrackId);
    void clearUndoHistory();
    static QString undoFailedText();
    static QString redoFailedText();

signals:
    void cachedTrackVolumesChanged();
    void loadingTrackIdsChanged();
    void showVolumeOverlayChanged();
    void pendingOperationsChanged();
    void trackReplacementIndexesChanged();
    void undoStateChanged();
    // An undone deletion brought the track back, but its audio could not be loaded: it has no slot.
    void trackRestoredWithoutAudio(const QString &trackId);
    // What the user's edits do, for those who follow them (the tutorial, the sample search).
    // An add of the stem began; it ended with the track in (`added`) or without one.
    void stemAddStarted(V3Stem stem);
    void stemAddEnded(V3Stem stem, bool added);
    // A swap of the track's sample began; it ended swapped or not (a failure shown, no candidate).
    void trackSwapStarted(const QString &trackId);
    void trackSwapEnded(const QString &trackId, bool swapped);
    // The user deleted the track; the project still holds it as this is emitted.
    void trackDeleted(const QString &trackId);
    // The service had no candidate for an add or a swap.
    void noSamplesFound();

private:
    const V3Project &project() const { return m_document.project(); }
    // The tracks without the fill tracks, in order.
    QList<V3Track> tracks() const;
    void pushUndoAction(const TrackUndoAction &action);
    TrackSnapshot makeTrackSnapshot(const V3Track &track, int slotIndex) const;
    void replaceTrackInProject(QString trackId, const std::optional<V3Track> &replacement);
    void insertTrackAfter(const V3Track &track, const std::optional<QString> &previousTrackId);
    std::optional<QString> previousTrackId(const QString &trackId) const;
    void setLoadingTrack(const QString &trackId, bool loading);
    void setShowVolumeOverlay(bool shown);
    QCoro::Task<> handOverVolumes(QString trackId, CancellationToken token);
    void applyVolumeToProject(QString trackId, double volume, std::optional<double> previous);
    // Plays a track's first sample in `slot`, or in a free slot (not the preview's) when none; gives the slot used.
    QCoro::Task<int> placeTrackAudio(std::shared_ptr<AudioSequencing> sequencer, V3Track track, std::optional<int> slot,
                                     CancellationToken token);
    QCoro::Task<> finishTrackDeletion(int slot, TrackSnapshot snapshot, V3Track track, AnalyticsEvent::Gesture gesture);
    // The track leaves the project with its blocks, its slot and its level to come back to.
    void takeTrackOut(QString trackId);
    void restoreDeletedTrack(const TrackSnapshot &snapshot, std::optional<int> slot);
    void logTrackRemoval(const V3Track &track, AnalyticsEvent::Gesture gesture);
    QCoro::Task<V3Sample> nextSwapSample(V3Track track, std::optional<V3Sample> preferred, CancellationToken token);
    QCoro::Task<> swapTrackSample(V3Track track, std::optional<V3Sample> preferred, ScaleKey previousKey,
                                  CancellationToken token);
    void runUndoRedo(bool isUndo);
    QCoro::Task<> redoAddTrack(TrackSnapshot snapshot);
    QCoro::Task<> undoAddTrack(TrackSnapshot snapshot);
    QCoro::Task<> applyTrackVersion(QString trackId, V3Track track, int slotIndex, std::optional<ScaleKey> key);
    // The sequencer an undo or redo step works on; its absence fails the step.
    std::shared_ptr<AudioSequencing> historySequencer(const char *step) const;

    const Document m_document;
    const Playback m_playback;
    const SampleSearch m_search;
    const DragOut m_dragOut;
    PromptCacheManager &m_prompts;
    SampleSelectionPreviewAudio &m_audio;
    TaskScope &m_tasks;
    const AnalyticsClient m_analytics;
    const NotificationClient m_notifications;
    SampleTrackHistory m_history;
    QMap<QString, double> m_cachedTrackVolumes;
    QMap<QString, double> m_pendingVolumes; // per track, waiting for the volume hand-over
    QSet<QString> m_volumeHandOvers;        // tracks whose hand-over runs
    bool m_isMuteToggleInProgress = false;
    bool m_showVolumeOverlay = false;
    QMap<QString, double> m_volumeSnapshotOnOverlayOpen;
    QMap<QString, QString> m_pendingAnalyticsOldEffectValues;
    QSet<QString> m_pendingOperations;
    QMap<QString, qint64> m_trackReplacementIndexes;
    QSet<QString> m_loadingTrackIds;
    AnalyticsDebouncer m_analyticsDebouncer{std::chrono::seconds(1)};
};

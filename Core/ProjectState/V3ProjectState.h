#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/ProjectState/V3DownloadChargeCache.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class LocalStore;

// The editing state of the one open project, shared by sample selection, the
// editor and the download sheet. Holds data and a few rules over it; never
// fails. Main thread only. A setter given the value it already holds emits
// nothing.
//
// The service keeps no outro switches: the local store (the dependency value
// read at construction) remembers them for a project on the service whenever
// the state is synced with it, and they are put back on every copy of it that
// the state takes from the service (at construction with a remote id, and in
// replaceWithSyncedProject). A store that fails is logged and passed over.
class V3ProjectState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY hasUnsavedChangesChanged)
    Q_PROPERTY(bool forceUnsavedChanges READ forceUnsavedChanges WRITE setForceUnsavedChanges NOTIFY
                   forceUnsavedChangesChanged)
    Q_PROPERTY(
        bool isPersistedProject READ isPersistedProject WRITE setIsPersistedProject NOTIFY isPersistedProjectChanged)
    Q_PROPERTY(ActiveAudioEngine activeAudioEngine READ activeAudioEngine WRITE setActiveAudioEngine NOTIFY
                   activeAudioEngineChanged)
    Q_PROPERTY(bool showingUnsavedChangesDialog READ showingUnsavedChangesDialog WRITE setShowingUnsavedChangesDialog
                   NOTIFY showingUnsavedChangesDialogChanged)
    Q_PROPERTY(
        int keySelectionOffset READ keySelectionOffset WRITE setKeySelectionOffset NOTIFY keySelectionOffsetChanged)
    Q_PROPERTY(qint64 bpmSelectionBaseline READ bpmSelectionBaseline WRITE setBpmSelectionBaseline NOTIFY
                   bpmSelectionBaselineChanged)
    Q_PROPERTY(qint64 bpmSelectionCurrent READ bpmSelectionCurrent WRITE setBpmSelectionCurrent NOTIFY
                   bpmSelectionCurrentChanged)

public:
    // Which screen owns the audio engine.
    enum class ActiveAudioEngine { none, sampleSelection, sampleSelectionSuspended, projectEdit };
    Q_ENUM(ActiveAudioEngine)

    // The project is normalised and taken as both the current and the synced
    // one; with a remote id it is the service's copy and gets its outro switches back.
    V3ProjectState(const V3Project &project, bool forceUnsavedChanges, std::optional<QString> remoteId = std::nullopt,
                   std::optional<QString> etag = std::nullopt, QObject *parent = nullptr);

    const V3Project &project() const { return m_project; }
    void setProject(const V3Project &project);
    const V3Project &lastSyncedProject() const { return m_lastSyncedProject; }
    void setLastSyncedProject(const V3Project &project);
    bool forceUnsavedChanges() const { return m_forceUnsavedChanges; }
    void setForceUnsavedChanges(bool force);
    const std::optional<QString> &remoteId() const { return m_remoteId; }
    void setRemoteId(const std::optional<QString> &remoteId);
    const std::optional<QString> &etag() const { return m_etag; }
    void setEtag(const std::optional<QString> &etag);
    bool isPersistedProject() const { return m_isPersistedProject; }
    void setIsPersistedProject(bool persisted);
    // The id the project may be kept under in the local store; never changes.
    const std::optional<QUuid> &coreDataProjectId() const { return m_coreDataProjectId; }
    // Downloaded audio files by sample audio path.
    const QHash<QString, QUrl> &audioFileCache() const { return m_audioFileCache; }
    void setAudioFileCache(const QHash<QString, QUrl> &cache);
    // The volume each track had before it was muted, whichever screen muted it, so that
    // unmuting on either screen gives it back; kept while the project is open, never saved.
    const QHash<QString, double> &volumesBeforeMute() const { return m_volumesBeforeMute; }
    void rememberVolumesBeforeMute(const QHash<QString, double> &volumes);
    V3DownloadChargeCache &downloadChargeCache() { return m_downloadChargeCache; }
    const V3DownloadChargeCache &downloadChargeCache() const { return m_downloadChargeCache; }
    ActiveAudioEngine activeAudioEngine() const { return m_activeAudioEngine; }
    void setActiveAudioEngine(ActiveAudioEngine engine);
    bool showingUnsavedChangesDialog() const { return m_showingUnsavedChangesDialog; }
    void setShowingUnsavedChangesDialog(bool showing);
    const ScaleKey &keySelectionBaselineKey() const { return m_keySelectionBaselineKey; }
    void setKeySelectionBaselineKey(const ScaleKey &key);
    int keySelectionOffset() const { return m_keySelectionOffset; }
    void setKeySelectionOffset(int offset);
    qint64 bpmSelectionBaseline() const { return m_bpmSelectionBaseline; }
    void setBpmSelectionBaseline(qint64 bpm);
    qint64 bpmSelectionCurrent() const { return m_bpmSelectionCurrent; }
    void setBpmSelectionCurrent(qint64 bpm);

    // Forced, or the project differs from the synced one.
    bool hasUnsavedChanges() const { return m_forceUnsavedChanges || m_project != m_lastSyncedProject; }

    // The chosen tempo goes into the project; the baseline stays.
    void applyBpmSelection(qint64 bpm);
    void resetBpmSelection(qint64 to);
    // The project's key becomes the baseline key moved by the offset (0: the baseline itself).
    void applyKeySelection(int offset);
    void resetKeySelection(const ScaleKey &to);

    // The current project becomes the synced one.
    void markSynced();
    // After `saved` has been stored on the service. When `sent` is given (the
    // project as it was when the save began) and the project has been edited
    // since, the edits stay and count as unsaved; otherwise the project becomes
    // `saved`. Baselines stay.
    void markSynced(const V3Project &saved, const QString &remoteId, const std::optional<QString> &etag,
                    const std::optional<V3Project> &sent = std::nullopt);
    // The service's version replaces the local one, normalised; baselines reset.
    void replaceWithSyncedProject(const V3Project &project, const QString &remoteId,
                                  const std::optional<QString> &etag);

    void clearAudioFileCache();

signals:
    void projectChanged();
    void lastSyncedProjectChanged();
    void forceUnsavedChangesChanged();
    void remoteIdChanged();
    void etagChanged();
    void isPersistedProjectChanged();
    void audioFileCacheChanged();
    void activeAudioEngineChanged();
    void showingUnsavedChangesDialogChanged();
    void keySelectionBaselineKeyChanged();
    void keySelectionOffsetChanged();
    void bpmSelectionBaselineChanged();
    void bpmSelectionCurrentChanged();
    // Whenever the derived value may have changed.
    void hasUnsavedChangesChanged();

private:
    // Emits hasUnsavedChangesChanged when the derived value moved.
    class UnsavedWatch;
    void setProjectBpmInPlace(qint64 bpm);
    void setProjectKeyInPlace(const ScaleKey &key);
    // The service's copy of the project under `remoteId` with the switches remembered for it.
    V3Project withOutroSwitches(const std::optional<QString> &remoteId, V3Project project) const;
    // Remembers the switches of the synced project, when it is on the service.
    void rememberOutroSwitches();

    const std::shared_ptr<LocalStore> m_localStore;

    V3Project m_project;
    V3Project m_lastSyncedProject;
    bool m_forceUnsavedChanges = false;
    std::optional<QString> m_remoteId;
    std::optional<QString> m_etag;
    bool m_isPersistedProject = false;
    const std::optional<QUuid> m_coreDataProjectId;
    QHash<QString, QUrl> m_audioFileCache;
    V3DownloadChargeCache m_downloadChargeCache;
    QHash<QString, double> m_volumesBeforeMute;
    ActiveAudioEngine m_activeAudioEngine = ActiveAudioEngine::none;
    bool m_showingUnsavedChangesDialog = false;
    ScaleKey m_keySelectionBaselineKey;
    int m_keySelectionOffset = 0;
    qint64 m_bpmSelectionBaseline = 0;
    qint64 m_bpmSelectionCurrent = 0;
};

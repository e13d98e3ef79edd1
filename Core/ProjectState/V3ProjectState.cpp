/*
 * Keeps the open project beside its last synced copy and derives the unsaved state by comparing
 * the two. Setters go through one helper that stores a changed value and then emits its signal;
 * those that touch an input of the unsaved state also hold a watch that reports when the derived
 * value flips. Syncing updates the project, the synced copy, the flags and the remote id before
 * the outro switches are written to the local store, since that last step reads the synced copy
 * and the id.
 */
#include "Core/ProjectState/V3ProjectState.h"

#include "Core/CoreData/LocalStore.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/Task/MainThread.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProjectState, "com.melvaron.core.V3ProjectState")

// Notes the derived value before a change and tells observers when it moved.
class V3ProjectState::UnsavedWatch {
public:
    // Has to be created before the change, because the value to compare with is read here.
    explicit UnsavedWatch(V3ProjectState *state)
        : m_state(state)
        , m_before(state->hasUnsavedChanges())
    {
    }
    // Runs when the setter's scope ends, so hasUnsavedChangesChanged follows the setter's own
    // signal. A change that leaves the derived value as it was, such as a second edit to an
    // already edited project, emits nothing here.
    ~UnsavedWatch()
    {
        if (m_state->hasUnsavedChanges() != m_before)
            emit m_state->hasUnsavedChangesChanged();
    }
    UnsavedWatch(const UnsavedWatch &) = delete;
    UnsavedWatch &operator=(const UnsavedWatch &) = delete;

private:
    V3ProjectState *m_state;
    bool m_before;
};

namespace {
// The field is written before the signal goes out, so a slot that reads the state back sees the
// new value.
template <typename T, typename Signal> void assign(V3ProjectState *state, T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    emit(state->*signal)();
}
} // namespace

// Members are initialised in the order the class declares them, and this list relies on it: the
// store must be set before withOutroSwitches uses it, m_project before it is copied as the synced
// project, and remoteId must be read before it is moved into m_remoteId.
V3ProjectState::V3ProjectState(const V3Project &project, bool forceUnsavedChanges, std::optional<QString> remoteId,
                               std::optional<QString> etag, QObject *parent)
    : QObject(parent)
    , m_localStore(Dependencies::current().get<LocalStore>())
    , m_project(withOutroSwitches(remoteId, project.normalizingCompositionLengths()))
    , m_lastSyncedProject(m_project)
    , m_forceUnsavedChanges(forceUnsavedChanges)
    , m_remoteId(std::move(remoteId))
    , m_etag(std::move(etag))
    , m_isPersistedProject(!forceUnsavedChanges)
    , m_coreDataProjectId(project.id)
    , m_keySelectionBaselineKey(m_project.key)
    , m_bpmSelectionBaseline(m_project.bpm)
    , m_bpmSelectionCurrent(m_project.bpm)
{
}

void V3ProjectState::setProject(const V3Project &project)
{
    MELVARON_ASSERT_MAIN_THREAD();
    UnsavedWatch watch(this);
    assign(this, m_project, project, &V3ProjectState::projectChanged);
}

void V3ProjectState::setLastSyncedProject(const V3Project &project)
{
    MELVARON_ASSERT_MAIN_THREAD();
    UnsavedWatch watch(this);
    assign(this, m_lastSyncedProject, project, &V3ProjectState::lastSyncedProjectChanged);
}

void V3ProjectState::setForceUnsavedChanges(bool force)
{
    UnsavedWatch watch(this);
    assign(this, m_forceUnsavedChanges, force, &V3ProjectState::forceUnsavedChangesChanged);
}

void V3ProjectState::setRemoteId(const std::optional<QString> &remoteId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    assign(this, m_remoteId, remoteId, &V3ProjectState::remoteIdChanged);
}

void V3ProjectState::setEtag(const std::optional<QString> &etag)
{
    MELVARON_ASSERT_MAIN_THREAD();
    assign(this, m_etag, etag, &V3ProjectState::etagChanged);
}

void V3ProjectState::setIsPersistedProject(bool persisted)
{
    assign(this, m_isPersistedProject, persisted, &V3ProjectState::isPersistedProjectChanged);
}

void V3ProjectState::setAudioFileCache(const QHash<QString, QUrl> &cache)
{
    assign(this, m_audioFileCache, cache, &V3ProjectState::audioFileCacheChanged);
}

void V3ProjectState::setActiveAudioEngine(ActiveAudioEngine engine)
{
    assign(this, m_activeAudioEngine, engine, &V3ProjectState::activeAudioEngineChanged);
}

void V3ProjectState::setShowingUnsavedChangesDialog(bool showing)
{
    assign(this, m_showingUnsavedChangesDialog, showing, &V3ProjectState::showingUnsavedChangesDialogChanged);
}

void V3ProjectState::setKeySelectionBaselineKey(const ScaleKey &key)
{
    assign(this, m_keySelectionBaselineKey, key, &V3ProjectState::keySelectionBaselineKeyChanged);
}

void V3ProjectState::setKeySelectionOffset(int offset)
{
    assign(this, m_keySelectionOffset, offset, &V3ProjectState::keySelectionOffsetChanged);
}

void V3ProjectState::setBpmSelectionBaseline(qint64 bpm)
{
    assign(this, m_bpmSelectionBaseline, bpm, &V3ProjectState::bpmSelectionBaselineChanged);
}

void V3ProjectState::setBpmSelectionCurrent(qint64 bpm)
{
    assign(this, m_bpmSelectionCurrent, bpm, &V3ProjectState::bpmSelectionCurrentChanged);
}

// Changes one field without copying the whole project. Unlike the setters built on assign, it
// emits projectChanged even when the tempo is the same.
void V3ProjectState::setProjectBpmInPlace(qint64 bpm)
{
    UnsavedWatch watch(this);
    m_project.bpm = bpm;
    emit projectChanged();
}

void V3ProjectState::setProjectKeyInPlace(const ScaleKey &key)
{
    UnsavedWatch watch(this);
    m_project.key = key;
    emit projectChanged();
}

void V3ProjectState::applyBpmSelection(qint64 bpm)
{
    MELVARON_ASSERT_MAIN_THREAD();
    setBpmSelectionCurrent(bpm);
    setProjectBpmInPlace(bpm);
}

// Baseline, current selection and project tempo all end up equal, whereas applyBpmSelection leaves
// the baseline alone.
void V3ProjectState::resetBpmSelection(qint64 to)
{
    MELVARON_ASSERT_MAIN_THREAD();
    setBpmSelectionBaseline(to);
    setBpmSelectionCurrent(to);
    setProjectBpmInPlace(to);
}

// The offset counts from the baseline key, not from the project's present key, so steps do not add
// up: applying 2 and then 3 gives the baseline moved by 3, not by 5.
void V3ProjectState::applyKeySelection(int offset)
{
    MELVARON_ASSERT_MAIN_THREAD();
    setKeySelectionOffset(offset);
    setProjectKeyInPlace(offset == 0 ? m_keySelectionBaselineKey
                                     : KeyStepperHelper::transpose(m_keySelectionBaselineKey, offset));
}

// The offset must return to 0 with the new baseline, or it would still describe a distance from
// the old one.
void V3ProjectState::resetKeySelection(const ScaleKey &to)
{
    MELVARON_ASSERT_MAIN_THREAD();
    setKeySelectionBaselineKey(to);
    setKeySelectionOffset(0);
    setProjectKeyInPlace(to);
}

// Without a remote id or a store the project comes back unchanged. Only LocalStoreError is caught
// here.
V3Project V3ProjectState::withOutroSwitches(const std::optional<QString> &remoteId, V3Project project) const
{
    if (!remoteId || !m_localStore)
        return project;
    // A copy goes in: when the store fails, the project as served stays whole.
    try {
        return m_localStore->withOutroSwitches(*remoteId, project);
    } catch (const LocalStoreError &e) {
        qCWarning(lcProjectState) << "outro switches not read back:" << e.what();
        m_localStore->reportFailure();
    }
    return project;
}

// Saves from the synced copy, not the current project, so switches edited since the last sync are
// not stored. Call it after both the synced copy and the remote id are up to date.
void V3ProjectState::rememberOutroSwitches()
{
    if (!m_remoteId || !m_localStore)
        return;
    try {
        m_localStore->saveOutroSwitches(*m_remoteId, m_lastSyncedProject);
    } catch (const LocalStoreError &e) {
        qCWarning(lcProjectState) << "outro switches not remembered:" << e.what();
        m_localStore->reportFailure();
    }
}

// Takes the current project as the synced one, so nothing counts as unsaved afterwards. The remote
// id and etag stay as they were.
void V3ProjectState::markSynced()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setLastSyncedProject(m_project);
    setForceUnsavedChanges(false);
    setIsPersistedProject(true);
    rememberOutroSwitches();
}

// Say the tempo was 120 when the save began and is 125 when it ends: the project differs from
// `sent`, so 125 stays, the synced copy gets 120, and hasUnsavedChanges remains true even with the
// forced flag cleared. Each setter has its own watch, so hasUnsavedChangesChanged may fire more
// than once on the way.
void V3ProjectState::markSynced(const V3Project &saved, const QString &remoteId, const std::optional<QString> &etag,
                                const std::optional<V3Project> &sent)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Edits made while the save was under way are kept, and stay unsaved.
    if (!sent || m_project == *sent)
        setProject(saved);
    setLastSyncedProject(saved);
    setForceUnsavedChanges(false);
    setIsPersistedProject(true);
    // Must come before rememberOutroSwitches, which files the switches under this id.
    setRemoteId(remoteId);
    setEtag(etag);
    rememberOutroSwitches();
}

void V3ProjectState::replaceWithSyncedProject(const V3Project &project, const QString &remoteId,
                                              const std::optional<QString> &etag)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The remembered switches are put back before markSynced, because that call ends by saving the
    // synced copy's switches; a bare service copy would be saved without them.
    const V3Project normalised = withOutroSwitches(remoteId, project.normalizingCompositionLengths());
    // No `sent` is passed, so the project is replaced even when it holds local edits.
    markSynced(normalised, remoteId, etag);
    setKeySelectionBaselineKey(normalised.key);
    setKeySelectionOffset(0);
    setBpmSelectionBaseline(normalised.bpm);
    setBpmSelectionCurrent(normalised.bpm);
}

void V3ProjectState::clearAudioFileCache()
{
    m_audioFileCache.clear();
    emit audioFileCacheChanged();
}

// Adds to what is already remembered and skips volumes of 0, so a muted track cannot overwrite its
// earlier level: after 0.8 and then 0, the track still has 0.8.
void V3ProjectState::rememberVolumesBeforeMute(const QHash<QString, double> &volumes)
{
    for (auto it = volumes.cbegin(); it != volumes.cend(); ++it)
        if (it.value() > 0)
            m_volumesBeforeMute.insert(it.key(), it.value());
}

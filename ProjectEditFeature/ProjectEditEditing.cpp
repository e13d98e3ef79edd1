// The editing actions of the song editor model: the arrangement (its part), block
// effects, undo and redo, tempo and key.
#include "ProjectEditFeature/ProjectEditViewModel.h"

#include "Core/Environment/Localized.h"
#include "Core/Music/EffectCodec.h"
#include "Core/Music/KeyStepperHelper.h"
#include "ProjectEditFeature/ProjectEditArrangement.h"

#include <cmath>

// --- arrangement ---

ProjectEditArrangementEditing::Editor ProjectEditViewModel::arrangementEditor()
{
    // The callbacks capture `this`, so the result may be used only while the view model lives.
    // They read its members when called, not now, and so see the project as it is at each edit.
    ProjectEditArrangementEditing::Editor editor;
    // The return type has to be spelled out: a lambda would otherwise return a copy, and the
    // reference handed on by std::function would dangle.
    editor.project = [this]() -> const std::optional<V3Project> & { return m_v3Project; };
    editor.setProject = [this](const V3Project &project) { setV3Project(project); };
    editor.maxBlockCount = [this] { return m_timelineViewContext.maxBlockCount(); };
    editor.closeBlockMenu = [this] { setSelectedV3BlockIndexForMenu(std::nullopt); };
    editor.track = [this](const AnalyticsEvent &event) { sendAnalytics(event); };
    return editor;
}

qint64 ProjectEditViewModel::compositionBlockCount() const
{
    return m_arrangement.blockCount();
}

void ProjectEditViewModel::setCompositionBlockCount(qint64 count)
{
    m_arrangement.setBlockCount(count);
}

void ProjectEditViewModel::duplicateColumn(int index)
{
    m_arrangement.duplicateColumn(index);
}

void ProjectEditViewModel::deleteColumn(int index)
{
    m_arrangement.deleteColumn(index);
}

void ProjectEditViewModel::cycleStrength(const QString &trackId, int blockIndex)
{
    m_arrangement.cycleStrength(trackId, blockIndex);
}

bool ProjectEditViewModel::isOutroEnabled(const QString &trackId) const
{
    return m_arrangement.isOutroEnabled(trackId);
}

void ProjectEditViewModel::toggleOutro(const QString &trackId)
{
    m_arrangement.toggleOutro(trackId);
}

// --- block effects ---

QMap<EffectSelectionType, double> ProjectEditViewModel::defaultEffectValues(V3Stem stem)
{
    // Each effect of the stem gets an entry, so callers can tell an effect at rest (0) from one
    // the stem does not offer (no entry).
    QMap<EffectSelectionType, double> values;
    for (EffectSelectionType effect : effectsFor(stem))
        values.insert(effect, 0);
    return values;
}

// Starting from the defaults fills in effects that `values` lacks. Given values are held to 0...1,
// so 1.4 shows as 1.0.
QMap<EffectSelectionType, double>
ProjectEditViewModel::mergedEffectValues(const QMap<EffectSelectionType, double> &values, V3Stem stem)
{
    QMap<EffectSelectionType, double> merged = defaultEffectValues(stem);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        merged.insert(it.key(), std::clamp(it.value(), 0.0, 1.0));
    return merged;
}

// The starting values are those of the track, not of the block, so each block of a track opens
// with the same ones. They are in place before the modal type is set, ready for a view that asks
// effectValues as it appears.
void ProjectEditViewModel::openEffectEditor(const QString &trackId, int blockIndex)
{
    const V3Track *track = findTrack(trackId);
    if (!track)
        return;
    setSelectedV3BlockIndexForMenu(blockIndex);
    m_effectEditingTrackId = trackId;
    m_effectEditingBlockIndex = blockIndex;
    m_effectEditingValues =
        mergedEffectValues(EffectCodec::values(track->effects.value_or(QList<V3TrackEffect>{})), track->stem);
    emit effectEditingChanged();
    setModalType(ProjectEditModalType::effect(trackId, track->stem, blockIndex));
}

// The values being edited win, but only for the exact track and block under edit. Otherwise the
// track's stored effects are used, and for an unknown track all zeros.
QMap<EffectSelectionType, double> ProjectEditViewModel::effectValues(const QString &trackId, int blockIndex,
                                                                     V3Stem stem) const
{
    if (m_effectEditingTrackId == trackId && m_effectEditingBlockIndex == blockIndex
        && !m_effectEditingValues.isEmpty())
        return mergedEffectValues(m_effectEditingValues, stem);
    if (const V3Track *track = findTrack(trackId))
        return mergedEffectValues(EffectCodec::values(track->effects.value_or(QList<V3TrackEffect>{})), stem);
    return defaultEffectValues(stem);
}

void ProjectEditViewModel::updateEffect(const QString &trackId, int blockIndex, EffectSelectionType effect,
                                        double value)
{
    // NaN fails every comparison, so it would slip past the tolerance test below and be stored as
    // an effect.
    if (!m_v3Project || !std::isfinite(value))
        return;
    V3Project project = *m_v3Project;
    V3Track *track = findTrack(project, trackId);
    if (!track)
        return;
    QMap<EffectSelectionType, double> values = EffectCodec::values(track->effects.value_or(QList<V3TrackEffect>{}));
    const QString key = QStringLiteral("effect_%1_%2").arg(trackId, rawValue(effect));
    // Only the first change of a burst records the old value, and it must do so before `values` is
    // altered. A drag from 0.2 over 0.5 to 0.8 is then reported as 0.2 to 0.8.
    if (!m_pendingAnalyticsOldEffectValues.contains(key))
        m_pendingAnalyticsOldEffectValues.insert(
            key, analyticsDecimalString(values.contains(effect) ? std::optional<double>(values.value(effect))
                                                                : std::nullopt));
    // An effect at rest is stored as absent, not as zero. mergedEffectValues turns the gap back
    // into 0 for the editor.
    if (value <= EffectCodec::tolerance)
        values.remove(effect);
    else
        values.insert(effect, value);
    track->effects = EffectCodec::effects<V3TrackEffect>(values);
    const V3Stem stem = track->stem;
    setV3Project(project);
    // The edited values are refreshed along with the project, so effectValues gives the same
    // answer from either source. This also makes the block the one under edit if openEffectEditor
    // was not called for it.
    m_effectEditingTrackId = trackId;
    m_effectEditingBlockIndex = blockIndex;
    m_effectEditingValues = mergedEffectValues(values, stem);
    emit effectEditingChanged();
    if (project.composition)
        m_player->updateComposition(*project.composition, project);
    const QString newText =
        analyticsDecimalString(values.contains(effect) ? std::optional<double>(values.value(effect)) : std::nullopt);
    // What the delayed report needs is copied into the closure, so it can still be sent after the
    // view model is gone. Only the old value lives in a member; once cancelled, the new text
    // stands in for it.
    const CancellationToken alive = m_tasks.token();
    const AnalyticsClient analytics = m_analytics;
    const QString code = rawValue(effect);
    m_analyticsDebouncer.debounce(key, [this, alive, analytics, key, newText, stem, code] {
        QString oldText = newText;
        if (!alive.isCancelled()) {
            oldText = m_pendingAnalyticsOldEffectValues.value(key, newText);
            m_pendingAnalyticsOldEffectValues.remove(key);
        }
        if (analytics.track)
            analytics.track(AnalyticsEvent::EffectChanged{stem, code, oldText, newText, AnalyticsEvent::Editor::song});
    });
}

// There is nothing to save, since updateEffect writes each change to the project at once. With the
// edited values cleared, effectValues falls back to the track's effects.
void ProjectEditViewModel::endEffectEditing()
{
    setModalType(ProjectEditModalType::none());
    m_effectEditingTrackId.reset();
    m_effectEditingBlockIndex.reset();
    m_effectEditingValues.clear();
    emit effectEditingChanged();
}

// --- undo and redo ---

bool ProjectEditViewModel::canUndo() const
{
    // A step reloads the player asynchronously, so a second one is held off until the first has
    // finished. The history's own flag turns true only after the registering pass of the event
    // loop has ended.
    return m_undoManager.canUndo() && !m_isRecording && !m_isLoading && !m_isUndoRedoInProgress;
}

bool ProjectEditViewModel::canRedo() const
{
    return m_undoManager.canRedo() && !m_isRecording && !m_isLoading && !m_isUndoRedoInProgress;
}

void ProjectEditViewModel::undo()
{
    // Checked again here, so a call that does not go through an enabled button cannot start a step
    // during recording or loading, nor send an event for it.
    if (!canUndo())
        return;
    sendAnalytics(AnalyticsEvent::UndoRedo{AnalyticsEvent::UndoDirection::undo, AnalyticsEvent::Editor::song});
    m_undoManager.manager().undo();
}

void ProjectEditViewModel::redo()
{
    if (!canRedo())
        return;
    sendAnalytics(AnalyticsEvent::UndoRedo{AnalyticsEvent::UndoDirection::redo, AnalyticsEvent::Editor::song});
    m_undoManager.manager().redo();
}

// Both whole projects are kept in the step. performUndoRedo uses the pair to work out what the
// step changed, so `before` and `after` must differ by that edit alone.
void ProjectEditViewModel::registerProjectUndo(const V3Project &before, const V3Project &after)
{
    const CancellationToken alive = m_tasks.token();
    m_undoManager.registerUndo([this, alive, before, after] {
        if (!alive.isCancelled())
            performUndoRedo(before, after, UndoDirection::undo);
    });
}

void ProjectEditViewModel::registerCompositionUndo(const std::optional<V3Composition> &restoring,
                                                   const std::optional<V3Composition> &current)
{
    m_arrangement.registerCompositionUndo(restoring, current);
}

void ProjectEditViewModel::applyComposition(const std::optional<V3Composition> &composition)
{
    m_arrangement.applyComposition(composition);
}

// The step is applied as the change from registerProject to applyProject. Say it renamed A to B
// and the tempo then went from 100 to 120: undo compares (B, 100) with (A, 100), finds only the
// name different, and gives A at 120.
void ProjectEditViewModel::performUndoRedo(const V3Project &applyProject, const V3Project &registerProject,
                                           UndoDirection direction)
{
    const CancellationToken alive = m_tasks.token();
    const UndoDirection reverse = direction == UndoDirection::undo ? UndoDirection::redo : UndoDirection::undo;
    // The reverse step is registered here, while the manager is still running this one, so that it
    // lands on the opposite stack. Done after the asynchronous reload it would count as a new edit
    // and empty the redo stack. The two projects swap places, so each run undoes the one before.
    m_undoManager.registerUndo([this, alive, applyProject, registerProject, reverse] {
        if (!alive.isCancelled())
            performUndoRedo(registerProject, applyProject, reverse);
    });
    // Both flags go up before the reload is started, which makes canUndo and canRedo false until
    // it ends.
    setIsLoading(true);
    setIsUndoRedoInProgress(true);
    // Only what the step changed goes back: edits made since, with no step of their own, stay.
    const V3Project restored =
        m_v3Project ? ProjectEditArrangement::rebased(*m_v3Project, registerProject, applyProject) : applyProject;
    m_tasks.start([this, restored, direction](CancellationToken token) {
        return reloadAfterUndoRedo(restored, direction, token);
    });
}

// The arguments are taken by value because the coroutine outlives the call that starts it;
// references could dangle after the first suspension.
QCoro::Task<> ProjectEditViewModel::reloadAfterUndoRedo(V3Project restored, UndoDirection direction,
                                                        CancellationToken alive)
{
    setV3Project(restored);
    // The exception is kept rather than handled in the catch block, so that the cancellation check
    // below comes first on success and failure alike.
    std::exception_ptr failure;
    try {
        co_await loadProjectIntoPlayer(restored);
    } catch (...) {
        failure = std::current_exception();
    }
    // The view model may be gone after the wait, so no member may be used before this check.
    if (alive.isCancelled())
        co_return;
    if (failure) {
        report(failure, "performUndoRedo(applyProject:registerProject:operation:)");
        m_notifications.error(
            direction == UndoDirection::redo
                ? Localization::localized(QStringLiteral("Redo failed"), QStringLiteral("やり直しに失敗しました"))
                : Localization::localized(QStringLiteral("Undo failed"), QStringLiteral("元に戻す操作に失敗しました")));
    } else {
        // Outro and mute states are sent to the player again once the project is loaded into it,
        // and only if that worked.
        applyOutroStatesToPlayer();
        syncMuteState(restored);
    }
    // Reached after a failed load too, so undo and redo become available again. The restored
    // project stays the working copy in that case.
    setIsLoading(false);
    setIsUndoRedoInProgress(false);
    // The timeline was held back while loading; it shows the restored project now.
    m_timelineViewContext.setV3Project(m_v3Project);
    m_timelineViewContext.flipUpdateDataSource();
}

// --- tempo and key ---

qint64 ProjectEditViewModel::bpm() const
{
    // The range is applied on reading too, so a project stored with a tempo outside it still shows
    // a permitted one. Without a project the initial tempo is used.
    return std::clamp(m_v3Project ? m_v3Project->bpm : m_initialProjectBpm, minBpm, maxBpm);
}

void ProjectEditViewModel::setBPM(qint64 value)
{
    const qint64 bpm = std::clamp(value, minBpm, maxBpm);
    // The comparison is with the stored tempo, not with bpm(). A stored value below minBpm is
    // therefore corrected when minBpm is set, although bpm() already returned that number.
    if (!m_v3Project || m_v3Project->bpm == bpm)
        return;
    // Keeps the tempo from before the first change of a burst, so stepping from 100 over 110 to
    // 120 is reported as 100 to 120.
    if (!m_pendingAnalyticsOldBPM)
        m_pendingAnalyticsOldBPM = m_v3Project->bpm;
    V3Project project = *m_v3Project;
    project.bpm = bpm;
    setV3Project(project);
    if (m_projectState)
        m_projectState->applyBpmSelection(bpm);
    m_player->setBPM(bpm);
    const CancellationToken alive = m_tasks.token();
    const AnalyticsClient analytics = m_analytics;
    m_analyticsDebouncer.debounce(QStringLiteral("bpm"), [this, alive, analytics, bpm] {
        qint64 old = bpm;
        // std::exchange empties the pending value as it is read, so the next burst records its own
        // start. After cancellation the member is left alone and the new tempo is sent as both
        // values.
        if (!alive.isCancelled())
            old = std::exchange(m_pendingAnalyticsOldBPM, std::nullopt).value_or(bpm);
        if (analytics.track)
            analytics.track(AnalyticsEvent::ProjectSettingChanged{AnalyticsEvent::ProjectSetting::bpm,
                                                                  QString::number(old), QString::number(bpm),
                                                                  AnalyticsEvent::Editor::song});
    });
}

// Where there is a project state, its selection takes precedence over the fields of this view
// model; key() follows the same rule, so offset and baseline come from one source.
int ProjectEditViewModel::semitoneOffset() const
{
    return m_projectState ? m_projectState->keySelectionOffset() : m_keySelectionOffset;
}

// This is the baseline the offset counts from, not the key that sounds; the transposed key is in
// the project.
const ScaleKey &ProjectEditViewModel::key() const
{
    return m_projectState ? m_projectState->keySelectionBaselineKey() : m_keySelectionBaselineKey;
}

void ProjectEditViewModel::setSemitoneOffset(int offset)
{
    if (!m_v3Project || semitoneOffset() == offset)
        return;
    // Transposing starts from the baseline each time, so offsets do not add up: going to 1 and
    // then to 2 ends two semitones above the baseline, not three. Offset 0 gives the baseline
    // itself.
    const ScaleKey newKey = offset != 0 ? KeyStepperHelper::transpose(key(), offset) : key();
    if (!m_pendingAnalyticsOldKeyValue)
        m_pendingAnalyticsOldKeyValue = m_v3Project->key.name();
    V3Project project = *m_v3Project;
    project.key = newKey;
    setV3Project(project);
    // The offset is written to both places semitoneOffset can read from, so the equality check at
    // the top holds with or without a project state.
    setKeySelectionOffset(offset);
    if (m_projectState)
        m_projectState->applyKeySelection(offset);
    m_player->setKey(newKey, offset);
    m_promptCacheManager.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
    const CancellationToken alive = m_tasks.token();
    const AnalyticsClient analytics = m_analytics;
    const QString newName = newKey.name();
    // The debounce key differs from the one for tempo, so a tempo change shortly after a key
    // change does not replace this report.
    m_analyticsDebouncer.debounce(QStringLiteral("key"), [this, alive, analytics, newName] {
        QString old = newName;
        if (!alive.isCancelled())
            old = std::exchange(m_pendingAnalyticsOldKeyValue, std::nullopt).value_or(newName);
        if (analytics.track)
            analytics.track(AnalyticsEvent::ProjectSettingChanged{AnalyticsEvent::ProjectSetting::key, old, newName,
                                                                  AnalyticsEvent::Editor::song});
    });
}

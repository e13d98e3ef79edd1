// The editing actions of the song editor model: the arrangement, block effects and
// tempo and key (each a part it forwards to), and undo and redo.
#include "ProjectEditFeature/ProjectEditViewModel.h"

#include "Core/Environment/Localized.h"
#include "ProjectEditFeature/ProjectEditArrangement.h"

// --- arrangement ---

ProjectEditArrangementEditing::Editor ProjectEditViewModel::arrangementEditor()
{
    // The editor is a bundle of callbacks that capture this raw, so whoever holds it may call them
    // only while the view model is alive.
    ProjectEditArrangementEditing::Editor editor;
    // The spelled-out return type matters: without it the lambda would deduce a plain value and
    // copy the whole project on every read. As written, each call sees the project as it is at
    // that moment, including no project at all.
    editor.project = [this]() -> const std::optional<V3Project> & { return m_v3Project; };
    // Writes go back through the model's own setter instead of assigning m_v3Project directly, so
    // an edit made by the part takes the same path as the model's own changes.
    editor.setProject = [this](const V3Project &project) { setV3Project(project); };
    editor.maxBlockCount = [this] { return m_timelineViewContext.maxBlockCount(); };
    // An empty index stands for no open block menu; effectsEditor() sets the same state to a real
    // index.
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

ProjectEditEffects::Editor ProjectEditViewModel::effectsEditor()
{
    // Wired like arrangementEditor(), but this part also drives the interface: it can select a
    // block and put up a modal.
    ProjectEditEffects::Editor editor;
    editor.project = [this]() -> const std::optional<V3Project> & { return m_v3Project; };
    editor.setProject = [this](const V3Project &project) { setV3Project(project); };
    editor.selectBlock = [this](int blockIndex) { setSelectedV3BlockIndexForMenu(blockIndex); };
    editor.setModal = [this](const ProjectEditModalType &modal) { setModalType(modal); };
    return editor;
}

void ProjectEditViewModel::openEffectEditor(const QString &trackId, int blockIndex)
{
    m_effects.open(trackId, blockIndex);
}

QMap<EffectSelectionType, double> ProjectEditViewModel::effectValues(const QString &trackId, int blockIndex,
                                                                     V3Stem stem) const
{
    return m_effects.values(trackId, blockIndex, stem);
}

void ProjectEditViewModel::updateEffect(const QString &trackId, int blockIndex, EffectSelectionType effect,
                                        double value)
{
    m_effects.update(trackId, blockIndex, effect, value);
}

void ProjectEditViewModel::endEffectEditing()
{
    m_effects.end();
}

// --- undo and redo ---

bool ProjectEditViewModel::canUndo() const
{
    // A step must exist and the model must be idle. With a step waiting but m_isLoading true, for
    // example, the answer is false. The in-progress flag stays up from performUndoRedo() until the
    // reload ends, so a second step can't start on top of the first.
    return m_undoManager.canUndo() && !m_isRecording && !m_isLoading && !m_isUndoRedoInProgress;
}

bool ProjectEditViewModel::canRedo() const
{
    return m_undoManager.canRedo() && !m_isRecording && !m_isLoading && !m_isUndoRedoInProgress;
}

void ProjectEditViewModel::undo()
{
    // The condition is tested again here, so a call that arrives while recording or loading does
    // nothing and sends no analytics event.
    if (!canUndo())
        return;
    sendAnalytics(AnalyticsEvent::UndoRedo{AnalyticsEvent::UndoDirection::undo, AnalyticsEvent::Editor::song});
    // This runs the closure stored by registerProjectUndo() or performUndoRedo(), which starts the
    // reload as a task; the player may still be loading when this call returns.
    m_undoManager.manager().undo();
}

void ProjectEditViewModel::redo()
{
    if (!canRedo())
        return;
    sendAnalytics(AnalyticsEvent::UndoRedo{AnalyticsEvent::UndoDirection::redo, AnalyticsEvent::Editor::song});
    m_undoManager.manager().redo();
}

// Records one edit as an undo step. The closure holds its own copies of both projects, so later
// edits to the model can't alter what the step restores.
void ProjectEditViewModel::registerProjectUndo(const V3Project &before, const V3Project &after)
{
    // The token is taken now and tested when the step runs. The closure captures this raw, so the
    // test has to come before any use of the model.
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

// Applies one step and registers its opposite by swapping the two projects. For an edit from A to
// B, undo arrives here with A to apply and B to register, and stores a call with B to apply, A to
// register and the direction redo. Running that stores the undo again, so the pair can alternate
// without end.
void ProjectEditViewModel::performUndoRedo(const V3Project &applyProject, const V3Project &registerProject,
                                           UndoDirection direction)
{
    const CancellationToken alive = m_tasks.token();
    const UndoDirection reverse = direction == UndoDirection::undo ? UndoDirection::redo : UndoDirection::undo;
    m_undoManager.registerUndo([this, alive, applyProject, registerProject, reverse] {
        if (!alive.isCancelled())
            performUndoRedo(registerProject, applyProject, reverse);
    });
    // Both flags go up before the task starts, so canUndo() and canRedo() already answer false
    // when this method returns.
    setIsLoading(true);
    setIsUndoRedoInProgress(true);
    // Only what the step changed goes back: edits made since, with no step of their own, stay.
    const V3Project restored =
        m_v3Project ? ProjectEditArrangement::rebased(*m_v3Project, registerProject, applyProject) : applyProject;
    // The task gets the rebased project, not applyProject, so the player loads exactly what the
    // model will show.
    m_tasks.start([this, restored, direction](CancellationToken token) {
        return reloadAfterUndoRedo(restored, direction, token);
    });
}

// The project and token are taken by value because the coroutine suspends during the player load,
// and references to the caller's locals could dangle by then.
QCoro::Task<> ProjectEditViewModel::reloadAfterUndoRedo(V3Project restored, UndoDirection direction,
                                                        CancellationToken alive)
{
    // The model changes before the player load and is not rolled back if that load fails: the
    // restored project stays and only an error is shown.
    setV3Project(restored);
    std::exception_ptr failure;
    try {
        co_await loadProjectIntoPlayer(restored);
    } catch (...) {
        // The exception is kept for later so that cancellation can be tested first; a failure in a
        // cancelled task is dropped without a report or a notification.
        failure = std::current_exception();
    }
    // After the await this test must come before any member is touched.
    if (alive.isCancelled())
        co_return;
    if (failure) {
        report(failure, "performUndoRedo(applyProject:registerProject:operation:)");
        m_notifications.error(
            direction == UndoDirection::redo
                ? Localization::localized(QStringLiteral("Redo failed"), QStringLiteral("やり直しに失敗しました"))
                : Localization::localized(QStringLiteral("Undo failed"), QStringLiteral("元に戻す操作に失敗しました")));
    } else {
        // Outro and mute states are applied only after a successful load, since they belong to the
        // project the player has just received.
        applyOutroStatesToPlayer();
        syncMuteState(restored);
    }
    // Success and failure both reach this point, so a failed load doesn't leave undo and redo
    // blocked.
    setIsLoading(false);
    setIsUndoRedoInProgress(false);
    // The timeline was held back while loading; it shows the restored project now.
    m_timelineViewContext.setV3Project(m_v3Project);
    // This follows the handover of the project, so the refresh finds the restored data.
    m_timelineViewContext.flipUpdateDataSource();
}

// --- tempo and key ---

ProjectEditTempoKey::Editor ProjectEditViewModel::tempoKeyEditor()
{
    ProjectEditTempoKey::Editor editor;
    editor.project = [this]() -> const std::optional<V3Project> & { return m_v3Project; };
    editor.setProject = [this](const V3Project &project) { setV3Project(project); };
    // A key change clears the prompt cache hard, while a chord change in samplePickingEditor()
    // asks only for a silent refresh.
    editor.keyChanged = [this] {
        m_promptCacheManager.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
    };
    return editor;
}

qint64 ProjectEditViewModel::bpm() const
{
    return m_tempoKey.bpm();
}

void ProjectEditViewModel::setBPM(qint64 value)
{
    m_tempoKey.setBPM(value);
}

int ProjectEditViewModel::semitoneOffset() const
{
    return m_tempoKey.semitoneOffset();
}

const ScaleKey &ProjectEditViewModel::key() const
{
    return m_tempoKey.key();
}

void ProjectEditViewModel::setSemitoneOffset(int offset)
{
    m_tempoKey.setSemitoneOffset(offset);
}

/*
 * Turns each arrangement edit into one pass: check the working copy, copy its composition, change
 * the copy, then commit and report to analytics. commit writes the new composition to the working
 * copy and the player before it registers the step that restores the old one. The project is not
 * held here but read through the editor's callbacks on each call, and those return a reference, so
 * values needed after a write are copied beforehand. Undo and redo share one closure that applies
 * a composition and registers its own mirror image.
 */
#include "ProjectEditFeature/ProjectEditArrangementEditing.h"

#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/Task/MainThread.h"
#include "ProjectEditFeature/ObservableUndoManager.h"
#include "ProjectEditFeature/ProjectEditArrangement.h"
#include "ProjectEditFeature/TimelineViewContext.h"

// The history is held by reference and must outlive this object. Of the callbacks, `track` and
// `closeBlockMenu` may be empty; the other three are called unchecked and must be set.
ProjectEditArrangementEditing::ProjectEditArrangementEditing(std::shared_ptr<AudioPlayerService> player,
                                                             ObservableUndoManager &history, CancellationToken alive,
                                                             Editor editor)
    : m_player(std::move(player))
    , m_history(history)
    , m_alive(std::move(alive))
    , m_editor(std::move(editor))
{
}

void ProjectEditArrangementEditing::send(const AnalyticsEvent &event) const
{
    if (m_editor.track)
        m_editor.track(event);
}

// The pointer leads into the working copy and goes stale once setProject replaces it.
const V3Track *ProjectEditArrangementEditing::findTrack(const QString &trackId) const
{
    const std::optional<V3Project> &project = m_editor.project();
    return project ? trackWithId(std::as_const(project->trackData), trackId) : nullptr;
}

qint64 ProjectEditArrangementEditing::blockCount() const
{
    const std::optional<V3Project> &project = m_editor.project();
    return project ? largestBlockCount(project->composition) : 0;
}

// Both arguments must be the caller's own copies, not references into the working copy, because
// applying the first replaces what is stored there before the second is read.
void ProjectEditArrangementEditing::commit(const V3Composition &composition, const V3Composition &previous)
{
    applyComposition(composition);
    registerCompositionUndo(previous, composition);
}

void ProjectEditArrangementEditing::setBlockCount(qint64 count)
{
    const std::optional<V3Project> &project = m_editor.project();
    if (!project || !project->composition)
        return;
    const qint64 current = blockCount();
    // The floor of 1 is applied last, so it wins even if the maximum is below 1. With a maximum of
    // 32, a request for 40 gives 32 and one for 0 gives 1.
    const qint64 target = std::max<qint64>(std::min(count, m_editor.maxBlockCount()), 1);
    if (target == current)
        return;
    const V3Composition previous = *project->composition;
    const V3Composition resized = ProjectEditArrangement::resized(previous, target, current, project->trackData.tracks,
                                                                  project->compositionForExtension);
    const qint64 now = largestBlockCount(resized);
    // resized can stop early, so the count reached is what decides. A composition without blocks
    // has count 0 and target 1 or more, yet nothing to extend, and must not leave an empty step in
    // the history.
    if (now == current)
        return;
    commit(resized, previous);
    send(AnalyticsEvent::TimelineEdit{now > current ? AnalyticsEvent::TimelineAction::appendBlock
                                                    : AnalyticsEvent::TimelineAction::removeBlock,
                                      std::nullopt, std::nullopt, std::nullopt, now});
}

// The callers must have checked that a project and its composition exist, since both are
// dereferenced here untested. A refused edit leaves the menu open and registers nothing.
void ProjectEditArrangementEditing::editColumn(int index, ColumnEdit edit, AnalyticsEvent::TimelineAction action)
{
    const std::optional<V3Project> &project = m_editor.project();
    const V3Composition previous = *project->composition;
    V3Composition composition = previous;
    if (!edit(composition, project->trackData.tracks, index))
        return;
    if (m_editor.closeBlockMenu)
        m_editor.closeBlockMenu();
    commit(composition, previous);
    send(
        AnalyticsEvent::TimelineEdit{action, std::nullopt, std::nullopt, std::nullopt, largestBlockCount(composition)});
}

void ProjectEditArrangementEditing::duplicateColumn(int index)
{
    const std::optional<V3Project> &project = m_editor.project();
    if (!project || !project->composition)
        return;
    if (blockCount() >= m_editor.maxBlockCount())
        return;
    editColumn(index, &ProjectEditArrangement::duplicateColumn, AnalyticsEvent::TimelineAction::duplicateBlock);
}

void ProjectEditArrangementEditing::deleteColumn(int index)
{
    const std::optional<V3Project> &project = m_editor.project();
    if (!project || !project->composition || blockCount() <= 1)
        return;
    editColumn(index, &ProjectEditArrangement::deleteColumn, AnalyticsEvent::TimelineAction::deleteBlock);
}

void ProjectEditArrangementEditing::cycleStrength(const QString &trackId, int blockIndex)
{
    const std::optional<V3Project> &project = m_editor.project();
    if (!project || !project->composition || blockIndex < 0)
        return;
    const V3Composition previous = *project->composition;
    V3Composition composition = previous;
    const auto entries = composition.find(trackId);
    if (entries == composition.end() || blockIndex >= entries->size())
        return;
    const V3Track *track = findTrack(trackId);
    // The stem is copied out because the commit below replaces the project that `track` points
    // into. Without a track there is no stem, so the block cycles as a non-fill one and goes from
    // high to mute.
    const std::optional<V3Stem> stem = track ? std::optional<V3Stem>(track->stem) : std::nullopt;
    V3CompositionEntry &block = (*entries)[blockIndex];
    const V3CompositionEntry::Strength old = block.strength;
    // The block's effects stay with it.
    block.strength = ProjectEditArrangement::nextStrength(old, stem && isFill(*stem));
    // The changed block gets a new id; undo brings the old id back together with the old strength,
    // as `previous` was copied before the edit.
    block.id = QUuid::createUuid();
    const V3CompositionEntry::Strength next = block.strength;
    // A step of its own, so an undo of an earlier column edit never takes it away unnoticed.
    commit(composition, previous);
    send(AnalyticsEvent::TimelineEdit{AnalyticsEvent::TimelineAction::strengthChange, stem, strengthName(old),
                                      strengthName(next), largestBlockCount(composition)});
}

bool ProjectEditArrangementEditing::isOutroEnabled(const QString &trackId) const
{
    const V3Track *track = findTrack(trackId);
    return track ? track->outroEnabled : true;
}

// The flag is flipped in a copy of the project, and the player is sent just the one track that
// changed. An unknown id leaves the working copy, player and analytics untouched.
void ProjectEditArrangementEditing::toggleOutro(const QString &trackId)
{
    const std::optional<V3Project> &current = m_editor.project();
    if (!current)
        return;
    V3Project project = *current;
    bool enabled = false;
    bool found = false;
    for (V3Track &track : project.trackData.tracks) {
        if (track.id == trackId) {
            track.outroEnabled = !track.outroEnabled;
            enabled = track.outroEnabled;
            found = true;
            break;
        }
    }
    if (!found)
        return;
    m_editor.setProject(project);
    m_player->setOutroEnabledStates({{trackId, enabled}});
    send(AnalyticsEvent::TimelineEdit{AnalyticsEvent::TimelineAction::outroToggle, std::nullopt, std::nullopt,
                                      std::nullopt, blockCount()});
}

void ProjectEditArrangementEditing::applyComposition(const std::optional<V3Composition> &composition)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::optional<V3Project> &current = m_editor.project();
    if (!current)
        return;
    V3Project project = *current;
    project.composition = composition;
    m_editor.setProject(project);
    // A missing composition stays missing in the project, while the player is given an empty one
    // in its place.
    m_player->updateComposition(composition.value_or(V3Composition{}), project);
}

// Both compositions are captured by value, so the step does not depend on later edits. After
// growing from 4 to 6 columns, undo applies the 4 and registers the pair swapped; redo then
// applies the 6 and swaps again.
void ProjectEditArrangementEditing::registerCompositionUndo(const std::optional<V3Composition> &restoring,
                                                            const std::optional<V3Composition> &current)
{
    m_history.registerUndo([this, alive = m_alive, restoring, current] {
        // Checked before any member is touched, since the history may still hold this step after
        // the object is gone.
        if (alive.isCancelled())
            return;
        applyComposition(restoring);
        registerCompositionUndo(current, restoring);
    });
}

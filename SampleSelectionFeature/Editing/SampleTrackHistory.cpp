/*
 * Moves undo entries between two stacks so that an entry sits in one place at a time: push files
 * it for undo, take lifts it out for the running step, and finish files it by the outcome.
 * Listeners hear of a change through one signal.
 */
#include "SampleSelectionFeature/Editing/SampleTrackHistory.h"

#include "Core/Task/MainThread.h"

void SampleTrackHistory::push(const TrackUndoAction &action)
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_redoStack.clear();
    m_undoStack.append(action);
    // At a limit of 50 the 51st push drops the entry at the front, which is the oldest.
    while (m_undoStack.size() > limit)
        m_undoStack.removeFirst();
    emit changed();
}

void SampleTrackHistory::clear()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_undoStack.isEmpty() && m_redoStack.isEmpty())
        return;
    m_undoStack.clear();
    m_redoStack.clear();
    emit changed();
}

std::optional<TrackUndoAction> SampleTrackHistory::take(bool isUndo)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (isUndo ? !canUndo() : !canRedo())
        return std::nullopt;
    TrackUndoAction entry = (isUndo ? m_undoStack : m_redoStack).takeLast();
    emit changed();
    return entry;
}

void SampleTrackHistory::setStepRunning(bool running)
{
    if (m_isStepRunning == running)
        return;
    m_isStepRunning = running;
    emit changed();
}

void SampleTrackHistory::finish(const TrackUndoAction &entry, bool isUndo, bool succeeded)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (succeeded)
        (isUndo ? m_redoStack : m_undoStack).append(entry);
    else
        (isUndo ? m_undoStack : m_redoStack).append(entry);
    emit changed();
}

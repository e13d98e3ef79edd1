#pragma once

#include "SampleSelectionFeature/SampleSelectionTypes.h"

#include <QList>
#include <QObject>

#include <optional>

// The undo and redo stacks of sample selection's track edits (adds, removals, sample swaps).
// One step runs at a time: while it runs neither stack offers another. A step that fails
// changed nothing (the steps take back what they did), so its entry goes back where it was
// and the other entries stay. Main thread only.
class SampleTrackHistory : public QObject {
    Q_OBJECT

public:
    static constexpr int limit = 50;

    explicit SampleTrackHistory(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    const QList<TrackUndoAction> &undoStack() const { return m_undoStack; }
    const QList<TrackUndoAction> &redoStack() const { return m_redoStack; }
    bool canUndo() const { return !m_undoStack.isEmpty() && !m_isStepRunning; }
    bool canRedo() const { return !m_redoStack.isEmpty() && !m_isStepRunning; }
    bool isStepRunning() const { return m_isStepRunning; }

    // A new edit: the redo stack goes, the oldest entries beyond the limit too.
    void push(const TrackUndoAction &action);
    void clear();
    // Takes the entry an undo (or redo) works on, if one is offered.
    std::optional<TrackUndoAction> take(bool isUndo);
    void setStepRunning(bool running);
    // The step of `entry` is over: done, it goes on the other stack; failed, back on its own.
    void finish(const TrackUndoAction &entry, bool isUndo, bool succeeded);

signals:
    void changed();

private:
    QList<TrackUndoAction> m_undoStack;
    QList<TrackUndoAction> m_redoStack;
    bool m_isStepRunning = false;
};

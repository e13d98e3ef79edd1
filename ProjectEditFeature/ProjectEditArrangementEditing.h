#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/AudioPlayerService/AudioPlayerService.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Task/Cancellation.h"

#include <functional>
#include <memory>
#include <optional>

class ObservableUndoManager;

// The song editor's arrangement edits of its working copy, each one step in
// the editor's undo history: the song's length, a column duplicated or deleted,
// a block's strength. A step puts back the composition alone, so later edits of
// anything else stay. The outro switch is no step. The player follows every
// change. Main thread only.
class ProjectEditArrangementEditing {
public:
    // What it edits through: the editor's working copy and its side effects.
    struct Editor {
        std::function<const std::optional<V3Project> &()> project;
        // Writes the working copy (the editor keeps its views and the shared state in step).
        std::function<void(const V3Project &)> setProject;
        std::function<qint64()> maxBlockCount;
        // A column edit closes the block menu it came from.
        std::function<void()> closeBlockMenu;
        std::function<void(const AnalyticsEvent &)> track;
    };

    // Steps registered after `alive` fires do nothing when undone.
    ProjectEditArrangementEditing(std::shared_ptr<AudioPlayerService> player, ObservableUndoManager &history,
                                  CancellationToken alive, Editor editor);

    qint64 blockCount() const;
    // Held to 1...maxBlockCount; grows from the extension pattern.
    void setBlockCount(qint64 count);
    // Refused at the most blocks, and for an index outside the columns.
    void duplicateColumn(int index);
    // Refused on the last column, and for an index outside the columns.
    void deleteColumn(int index);
    void cycleStrength(const QString &trackId, int blockIndex);
    // True for a track it does not know.
    bool isOutroEnabled(const QString &trackId) const;
    void toggleOutro(const QString &trackId);

    // The working copy with this composition, in the player too.
    void applyComposition(const std::optional<V3Composition> &composition);
    // A step that puts `restoring` back; undone, it registers the step back to `current`.
    void registerCompositionUndo(const std::optional<V3Composition> &restoring,
                                 const std::optional<V3Composition> &current);

private:
    using ColumnEdit = bool (*)(V3Composition &, const QList<V3Track> &, qint64);
    void commit(const V3Composition &composition, const V3Composition &previous);
    void editColumn(int index, ColumnEdit edit, AnalyticsEvent::TimelineAction action);
    const V3Track *findTrack(const QString &trackId) const;
    void send(const AnalyticsEvent &event) const;

    const std::shared_ptr<AudioPlayerService> m_player;
    ObservableUndoManager &m_history;
    const CancellationToken m_alive;
    const Editor m_editor;
};

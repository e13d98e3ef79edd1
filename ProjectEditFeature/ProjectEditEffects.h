#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/AudioPlayerService/AudioPlayerService.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Entity/EffectSelectionType.h"
#include "Core/Task/Cancellation.h"
#include "ProjectEditFeature/ProjectEditPresentationState.h"

#include <QMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// The song editor's effect editor. It opens from a block but edits the whole
// track's effects: each change is written into the working copy and reaches the
// player at once, stored clamped to 0...1 (a value at the tolerance removes the
// effect); one analytics event per burst of changes, a second after its last.
// Main thread only.
class ProjectEditEffects : public QObject {
    Q_OBJECT

public:
    // What it edits through: the editor's working copy and the block menu it opens from.
    struct Editor {
        std::function<const std::optional<V3Project> &()> project;
        // Writes the working copy (the editor keeps its views and the shared state in step).
        std::function<void(const V3Project &)> setProject;
        // The block whose menu opened the editor.
        std::function<void(int blockIndex)> selectBlock;
        // The editor's modal: this track's effects when opened, none when ended.
        std::function<void(const ProjectEditModalType &)> setModal;
    };

    // `debouncer` is the editor's (leaving drops every pending event at once); its
    // events after `alive` fires carry the new value as the old one too.
    ProjectEditEffects(std::shared_ptr<AudioPlayerService> player, AnalyticsDebouncer &debouncer,
                       AnalyticsClient analytics, CancellationToken alive, Editor editor, QObject *parent = nullptr);

    void open(const QString &trackId, int blockIndex);
    // The values being edited for this block, else the track's, else the stem's defaults.
    QMap<EffectSelectionType, double> values(const QString &trackId, int blockIndex, V3Stem stem) const;
    void update(const QString &trackId, int blockIndex, EffectSelectionType effect, double value);
    // The editing state cleared.
    void end();

    const std::optional<QString> &editingTrackId() const { return m_editingTrackId; }
    const std::optional<int> &editingBlockIndex() const { return m_editingBlockIndex; }
    const QMap<EffectSelectionType, double> &editingValues() const { return m_editingValues; }

    // Every effect of the stem at 0.
    static QMap<EffectSelectionType, double> defaultValues(V3Stem stem);
    // The defaults overlaid with `values`, each clamped to 0...1.
    static QMap<EffectSelectionType, double> mergedValues(const QMap<EffectSelectionType, double> &values, V3Stem stem);

signals:
    void editingChanged();

private:
    const std::shared_ptr<AudioPlayerService> m_player;
    AnalyticsDebouncer &m_debouncer;
    const AnalyticsClient m_analytics;
    const CancellationToken m_alive;
    const Editor m_editor;
    std::optional<QString> m_editingTrackId;
    std::optional<int> m_editingBlockIndex;
    QMap<EffectSelectionType, double> m_editingValues;
    // The value before each burst, by debounce key, until its event is sent.
    QMap<QString, QString> m_pendingOldValues;
};

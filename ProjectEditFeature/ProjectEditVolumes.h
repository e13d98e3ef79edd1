#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/AudioPlayerService/AudioPlayerService.h"
#include "Core/Client/AnalyticsClient.h"
#include "ProjectEditFeature/TimelineViewContext.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

// The song editor's mutes and track volumes. A muted track is one at (or under)
// the mute threshold; its last audible volume is kept so that unmuting brings it
// back. The fill row mutes every fill track at once. Volumes are written into the
// editor's working copy and reach the player at once; no change is an undo step.
// Main thread only.
class ProjectEditVolumes : public QObject {
    Q_OBJECT

public:
    static constexpr double muteThreshold = 0.0001;
    // Volumes closer than this are the same: nothing is sent.
    static constexpr double equality = 0.00001;

    // What it edits through: the editor's working copy and its analytics.
    struct Editor {
        std::function<const std::optional<V3Project> &()> project;
        // Writes the working copy (the editor keeps its views and the shared state in step).
        std::function<void(const V3Project &)> setProject;
        std::function<void(const AnalyticsEvent &)> track;
    };

    ProjectEditVolumes(std::shared_ptr<AudioPlayerService> player, Editor editor, QObject *parent = nullptr);

    const QSet<TimelineRowID> &mutedRows() const { return m_mutedRows; }
    const QHash<QString, double> &preservedVolumes() const { return m_preservedVolumes; }
    // Volumes from before a mute known elsewhere (the other screen), where none is known here.
    void adoptPreservedVolumes(const QHash<QString, double> &volumes);
    bool isMuted(const TimelineRowID &row) const { return m_mutedRows.contains(row); }
    // A track row mutes its track, the fill row every fill track; another row only joins the set.
    void setMuted(bool muted, const TimelineRowID &row);
    void setTrackMuted(bool muted, const QString &trackId);
    void setFillsMuted(bool muted);
    // Clamped to 0...1; a non-finite volume is refused.
    void setTrackVolume(double volume, const QString &trackId);
    void applyTrackVolume(double volume, const QString &trackId, bool updateMuteState);
    // The rows and kept volumes rebuilt from a project's volumes.
    void syncMuteState(const V3Project &project);

signals:
    void mutedRowsChanged();
    void preservedVolumesChanged();

private:
    void setMutedRow(const TimelineRowID &row, bool muted);
    void preserveVolume(const QString &trackId, double volume);
    void send(const AnalyticsEvent &event) const;

    const std::shared_ptr<AudioPlayerService> m_player;
    const Editor m_editor;
    QSet<TimelineRowID> m_mutedRows;
    QHash<QString, double> m_preservedVolumes;
};

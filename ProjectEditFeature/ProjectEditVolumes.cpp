/*
 * Keeps the muted timeline rows and the last audible track volumes in step with the volumes in the
 * editor's project copy. Mute requests enter at setMuted and are routed by row kind; single-track
 * changes end in applyTrackVolume, which writes the copy, updates the muted row and then tells the
 * player. Fill tracks take the same path as one batch. The two tables emit their signals only on a
 * real change, so repeated calls with the same values stay quiet.
 */
#include "ProjectEditFeature/ProjectEditVolumes.h"

#include "Core/API/Entity/V3TrackLookup.h"

#include <cmath>

ProjectEditVolumes::ProjectEditVolumes(std::shared_ptr<AudioPlayerService> player, Editor editor, QObject *parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_editor(std::move(editor))
{
}

void ProjectEditVolumes::send(const AnalyticsEvent &event) const
{
    if (m_editor.track)
        m_editor.track(event);
}

void ProjectEditVolumes::setMutedRow(const TimelineRowID &row, bool muted)
{
    if (muted == m_mutedRows.contains(row))
        return;
    if (muted)
        m_mutedRows.insert(row);
    else
        m_mutedRows.remove(row);
    emit mutedRowsChanged();
}

void ProjectEditVolumes::preserveVolume(const QString &trackId, double volume)
{
    // The -1 stands for "nothing kept" and cannot equal a volume that got past the threshold test.
    // Silent volumes are dropped here, so muting twice does not overwrite the kept value.
    if (volume <= muteThreshold || m_preservedVolumes.value(trackId, -1) == volume)
        return;
    m_preservedVolumes.insert(trackId, volume);
    emit preservedVolumesChanged();
}

void ProjectEditVolumes::adoptPreservedVolumes(const QHash<QString, double> &volumes)
{
    bool changed = false;
    // A volume already kept here wins over the incoming one. The threshold is tested before
    // clamping: 0 is skipped, 1.4 is kept as 1.0.
    for (auto it = volumes.cbegin(); it != volumes.cend(); ++it)
        if (it.value() > muteThreshold && !m_preservedVolumes.contains(it.key())) {
            m_preservedVolumes.insert(it.key(), std::clamp(it.value(), 0.0, 1.0));
            changed = true;
        }
    if (changed)
        emit preservedVolumesChanged();
}

void ProjectEditVolumes::setMuted(bool muted, const TimelineRowID &row)
{
    if (std::holds_alternative<TimelineRowID::Fill>(row.value))
        setFillsMuted(muted);
    else if (const auto trackId = row.trackId())
        setTrackMuted(muted, *trackId);
    else
        setMutedRow(row, muted);
}

void ProjectEditVolumes::setTrackMuted(bool muted, const QString &trackId)
{
    const std::optional<V3Project> &project = m_editor.project();
    const V3Track *track = project ? trackWithId(project->trackData, trackId) : nullptr;
    if (!track)
        return;
    // Sent before the volume is applied, so the event goes out even when applyTrackVolume finds
    // nothing to change.
    send(AnalyticsEvent::TrackMuteToggled{track->stem, muted, AnalyticsEvent::Editor::song});
    // Muting must keep the old volume before applyTrackVolume overwrites it. A track at 0.6 stores
    // 0.6 and goes to 0; unmuting reads 0.6 back, or 1.0 when nothing was kept.
    double target = 0;
    if (!muted)
        target = m_preservedVolumes.value(trackId, 1.0);
    else
        preserveVolume(trackId, track->volume);
    applyTrackVolume(target, trackId, true);
}

void ProjectEditVolumes::setFillsMuted(bool muted)
{
    const std::optional<V3Project> &current = m_editor.project();
    if (!current)
        return;
    // The fills are changed in one copy, so the editor sees a single setProject and the player a
    // single batch instead of one call per track.
    V3Project project = *current;
    QHash<QString, double> changes;
    bool anyFill = false;
    for (V3Track &track : project.trackData.tracks) {
        if (!isFill(track.stem))
            continue;
        anyFill = true;
        double target = 0;
        if (!muted) {
            target = std::clamp(m_preservedVolumes.value(track.id, 1.0), 0.0, 1.0);
            // For a fill with no kept volume this records the 1.0 it falls back to.
            preserveVolume(track.id, target);
        } else {
            preserveVolume(track.id, track.volume);
        }
        if (std::abs(target - track.volume) > equality) {
            track.volume = target;
            changes.insert(track.id, target);
        }
    }
    if (!anyFill)
        return;
    m_editor.setProject(project);
    setMutedRow(TimelineRowID::fill(), muted);
    send(AnalyticsEvent::TrackMuteToggled{V3Stem::fillStart, muted, AnalyticsEvent::Editor::song});
    if (!changes.isEmpty())
        m_player->setTrackVolumes(changes);
}

void ProjectEditVolumes::setTrackVolume(double volume, const QString &trackId)
{
    if (!std::isfinite(volume))
        return;
    const double v = std::clamp(volume, 0.0, 1.0);
    const std::optional<V3Project> &project = m_editor.project();
    // Kept here as well as in applyTrackVolume, which returns before keeping anything when the
    // track already has this volume. The lookup stops unknown ids from entering the table.
    if (project && trackWithId(project->trackData, trackId))
        preserveVolume(trackId, v);
    applyTrackVolume(v, trackId, true);
}

void ProjectEditVolumes::applyTrackVolume(double volume, const QString &trackId, bool updateMuteState)
{
    const std::optional<V3Project> &current = m_editor.project();
    if (!std::isfinite(volume) || !current)
        return;
    V3Project project = *current;
    V3Track *track = trackWithId(project.trackData, trackId);
    if (!track)
        return;
    const double v = std::clamp(volume, 0.0, 1.0);
    const TimelineRowID row = TimelineRowID::v3Track(trackId);
    // Nothing is written or sent for an equal volume, but the muted row is still brought in line
    // with it.
    if (std::abs(track->volume - v) <= equality) {
        if (updateMuteState)
            setMutedRow(row, v <= muteThreshold);
        return;
    }
    track->volume = v;
    m_editor.setProject(project);
    if (updateMuteState) {
        setMutedRow(row, v <= muteThreshold);
        preserveVolume(trackId, v);
    }
    m_player->setTrackVolumes({{trackId, v}});
}

void ProjectEditVolumes::syncMuteState(const V3Project &project)
{
    bool anyFill = false;
    bool anyFillAudible = false;
    for (const V3Track &track : project.trackData.tracks) {
        const bool silent = track.volume <= muteThreshold;
        setMutedRow(TimelineRowID::v3Track(track.id), silent);
        // A silent track leaves its kept volume alone, so unmuting can still bring back an earlier
        // one.
        if (!silent)
            preserveVolume(track.id, track.volume);
        if (isFill(track.stem)) {
            anyFill = true;
            anyFillAudible = anyFillAudible || !silent;
        }
    }
    // The fill row is muted when there are fills and none is audible: volumes 0 and 0.5 leave it
    // unmuted, and so does a project without fills.
    setMutedRow(TimelineRowID::fill(), anyFill && !anyFillAudible);
}

#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/AudioPlayerService/AudioPlayerService.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class TimelineViewContext;

// The song editor's transport: play, pause, stop and scrub the project player
// from the timeline's resting playhead, and the one playback watch that notices
// the player stopping on its own (the song ended, another screen took the
// engine). The playhead rests in the timeline context; while playing, the
// player's time is the playhead. Main thread only.
class ProjectEditTransport : public QObject {
    Q_OBJECT

public:
    // `project` is the editor's working copy, the one the player should hold.
    ProjectEditTransport(std::shared_ptr<AudioPlayerService> player, TimelineViewContext &timeline,
                         std::function<const std::optional<V3Project> &()> project, QObject *parent = nullptr);

    bool isPlaying() const { return m_isPlaying; }
    // Stops the watch too when false.
    void setIsPlaying(bool playing);
    // The resting playhead in seconds.
    double playheadSeconds() const;

    // From the resting playhead; the watch starts.
    void play();
    // The playhead rests where the player was.
    void stop();
    // As stop, but the player keeps its place, so Play resumes there.
    void pause();
    // The playhead held to 0...songDuration; keeps playing from there when playing.
    void scrub(double seconds, double songDuration);
    void syncPlayheadFromPlayer();
    // Checks the player now and on each change of what it holds, until playback stops.
    void watch();
    // Something the check reads changed: one re-check, queued.
    void queueCheck();

signals:
    void isPlayingChanged();
    // The playhead was put somewhere by hand (before playback restarts there).
    void scrubbed();

private:
    void check();

    const std::shared_ptr<AudioPlayerService> m_player;
    TimelineViewContext &m_timeline;
    const std::function<const std::optional<V3Project> &()> m_project;
    bool m_isPlaying = false;
    bool m_watching = false;
    bool m_checkQueued = false;
};

/*
 * Drives the player from a playhead kept as a timeline x offset, and notices when the player stops
 * without being asked. Play, and a scrub during playback, set the playing flag, start the player
 * and call watch(), which checks at once. Later checks come from the player's two signals, folded
 * into one queued call. A check that finds another project, or a player neither playing nor
 * paused, takes over the player's time and drops the flag, which also ends the watch.
 */
#include "ProjectEditFeature/ProjectEditTransport.h"

#include "ProjectEditFeature/TimelineViewContext.h"

#include <QTimer>

#include <cmath>

ProjectEditTransport::ProjectEditTransport(std::shared_ptr<AudioPlayerService> player, TimelineViewContext &timeline,
                                           std::function<const std::optional<V3Project> &()> project, QObject *parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_timeline(timeline)
    , m_project(std::move(project))
{
    connect(m_player.get(), &AudioPlayerService::contentChanged, this, &ProjectEditTransport::queueCheck);
    connect(m_player.get(), &AudioPlayerService::statusChanged, this, &ProjectEditTransport::queueCheck);
}

void ProjectEditTransport::setIsPlaying(bool playing)
{
    if (m_isPlaying != playing) {
        m_isPlaying = playing;
        emit isPlayingChanged();
    }
    if (!playing)
        m_watching = false;
}

double ProjectEditTransport::playheadSeconds() const
{
    return m_timeline.seconds(m_timeline.offsetCenterX());
}

void ProjectEditTransport::play()
{
    const double position = playheadSeconds();
    setIsPlaying(true);
    m_player->play(position);
    watch();
}

void ProjectEditTransport::stop()
{
    // The playing flag is left as it is: check() clears it once it finds the player neither
    // playing nor paused.
    syncPlayheadFromPlayer();
    m_player->stop();
}

void ProjectEditTransport::pause()
{
    // The playhead rests where the song stopped, so the next Play resumes there.
    if (m_isPlaying)
        syncPlayheadFromPlayer();
    m_player->pause();
    setIsPlaying(false);
}

void ProjectEditTransport::scrub(double seconds, double songDuration)
{
    const bool wasPlaying = m_isPlaying;
    double t = std::isfinite(seconds) ? seconds : 0;
    // In a 90-second song 95 becomes 90 and -3 becomes 0; NaN and infinity were turned into 0
    // above.
    t = std::max(std::min(t, songDuration), 0.0);
    m_timeline.setOffsetCenterX(m_timeline.xOffset(t));
    emit scrubbed();
    if (!wasPlaying)
        return;
    m_player->stop();
    setIsPlaying(true);
    m_player->play(t);
    watch();
}

void ProjectEditTransport::syncPlayheadFromPlayer()
{
    if (const std::optional<double> time = m_player->playingTime())
        m_timeline.setOffsetCenterX(m_timeline.xOffset(*time));
}

void ProjectEditTransport::watch()
{
    m_watching = true;
    check();
}

void ProjectEditTransport::queueCheck()
{
    if (!m_watching || !m_isPlaying || m_checkQueued)
        return;
    m_checkQueued = true;
    // Runs from the event loop, so several signals in a row cost one check; the flags are read
    // again because playback may have ended meanwhile.
    QTimer::singleShot(0, this, [this] {
        m_checkQueued = false;
        if (m_watching && m_isPlaying)
            check();
    });
}

void ProjectEditTransport::check()
{
    const std::optional<V3Project> &project = m_project();
    if (!project)
        return;
    const std::optional<V3Project> held = m_player->currentProject();
    const AudioPlayerStatus status = m_player->status();
    // Only the ids are compared, so edits to the same project do not end playback.
    if (held && held->id == project->id
        && (status == AudioPlayerStatus::playing || status == AudioPlayerStatus::paused))
        return;
    syncPlayheadFromPlayer();
    setIsPlaying(false);
}

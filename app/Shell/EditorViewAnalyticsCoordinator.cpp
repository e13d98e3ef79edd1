/*
 * Decides by two flags which analytics events a shown editor sends. Going loop, song, loop after a
 * reset sends LoopEditorViewed, SongEditorViewed, then SwitchSongToLoop.
 */
#include "app/Shell/EditorViewAnalyticsCoordinator.h"

#include "Core/Task/MainThread.h"

EditorViewAnalyticsCoordinator::EditorViewAnalyticsCoordinator()
    : m_analytics(Dependencies::current().get<AnalyticsClient>())
{
}

void EditorViewAnalyticsCoordinator::reset()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_loopViewed = false;
    m_songViewed = false;
}

// Each call counts as one move here: once both flags are set, a repeated call sends another
// switch.
void EditorViewAnalyticsCoordinator::trackLoopEditorShown()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The switch test reads both flags before this call changes one.
    if (m_loopViewed && m_songViewed)
        m_analytics.track(AnalyticsEvent::SwitchSongToLoop{});
    if (!m_loopViewed) {
        m_loopViewed = true;
        m_analytics.track(AnalyticsEvent::LoopEditorViewed{});
    }
}

void EditorViewAnalyticsCoordinator::trackSongEditorShown()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Tested before m_songViewed is set, so a first view sends no switch.
    if (m_loopViewed && m_songViewed)
        m_analytics.track(AnalyticsEvent::SwitchLoopToSong{});
    if (!m_songViewed) {
        m_songViewed = true;
        m_analytics.track(AnalyticsEvent::SongEditorViewed{});
    }
}

#pragma once
// Turns the open project's moves between the loop editor (sample selection)
// and the song editor into analytics: the first view of each since the last
// reset, then every switch once both were seen. Main thread only.
#include "Core/Client/AnalyticsClient.h"

class EditorViewAnalyticsCoordinator {
public:
    EditorViewAnalyticsCoordinator();

    bool hasTrackedLoopEditorView() const { return m_loopViewed; }
    bool hasTrackedSongEditorView() const { return m_songViewed; }

    // A project was opened.
    void reset();
    void trackLoopEditorShown();
    void trackSongEditorShown();

private:
    AnalyticsClient m_analytics;
    bool m_loopViewed = false;
    bool m_songViewed = false;
};

// First views and switches between the two editors of an open project.
#include "app/Shell/EditorViewAnalyticsCoordinator.h"
#include "tests/app/RecordedAnalytics.h"

#include <QTest>

// Plays short strings of moves against a fresh coordinator and compares the whole list of
// analytics events it sent. Before each row, init empties the list and overrides the analytics
// client with one that records into it; cleanup ends the override. The coordinator is created
// inside the test, while that override is in force.
class tst_EditorViewAnalyticsCoordinator : public QObject {
    Q_OBJECT

    QStringList m_events;
    std::optional<Dependencies::Scope> m_scope;

private slots:
    void init()
    {
        m_events.clear();
        m_scope.emplace(
            Dependencies::override([&](Dependencies &d) { d.set<AnalyticsClient>(recordingAnalytics(m_events)); }));
    }
    void cleanup() { m_scope.reset(); }

    void sequences_data()
    {
        QTest::addColumn<QString>("moves"); // r: reset, l: loop editor shown, s: song editor shown
        QTest::addColumn<QStringList>("events");
        QTest::newRow("there and back twice")
            << "lslsl"
            << QStringList{"loop_editor_viewed", "song_editor_viewed", "switch_song_to_loop", "switch_loop_to_song",
                           "switch_song_to_loop"};
        // Without the reset the last move would count as switch_song_to_loop; after it, the loop
        // editor is a first view again.
        QTest::newRow("second project starts again")
            << "lsrl" << QStringList{"loop_editor_viewed", "song_editor_viewed", "loop_editor_viewed"};
        QTest::newRow("reset on a fresh one") << "r" << QStringList{};
        // The first s is a view. Each later s counts as a switch, even with no loop editor shown
        // in between.
        QTest::newRow("song twice after both seen")
            << "lsss"
            << QStringList{"loop_editor_viewed", "song_editor_viewed", "switch_loop_to_song", "switch_loop_to_song"};
        // The second l sends nothing, because the song editor has not been seen yet.
        QTest::newRow("loop again before the song editor") << "ll" << QStringList{"loop_editor_viewed"};
    }
    void sequences()
    {
        QFETCH(QString, moves);
        QFETCH(QStringList, events);
        EditorViewAnalyticsCoordinator coordinator;
        for (QChar move : moves) {
            if (move == u'r')
                coordinator.reset();
            else if (move == u'l')
                coordinator.trackLoopEditorShown();
            else
                coordinator.trackSongEditorShown();
        }
        QCOMPARE(m_events, events);
    }
};

QTEST_GUILESS_MAIN(tst_EditorViewAnalyticsCoordinator)
#include "tst_EditorViewAnalyticsCoordinator.moc"

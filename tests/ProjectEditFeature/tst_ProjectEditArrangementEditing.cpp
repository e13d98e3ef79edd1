// The song editor's arrangement edits on their own: a working copy, a
// recording player and the undo history they register their steps in.
#include "EditorFixtures.h"

#include "ProjectEditFeature/ObservableUndoManager.h"
#include "ProjectEditFeature/ProjectEditArrangementEditing.h"
#include "ProjectEditFeature/TimelineViewContext.h"

#include "tests/support/RunTask.h"

#include <QTest>

using S = V3CompositionEntry::Strength;
using Action = AnalyticsEvent::TimelineAction;
using Edit = std::function<void(ProjectEditArrangementEditing &)>;
// Qt Test stores column values as QVariant, which needs this declaration to hold a std::function.
Q_DECLARE_METATYPE(Edit)

class ProjectEditArrangementEditingTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingPlayer> m_player;
    std::unique_ptr<ObservableUndoManager> m_history;
    // The one working copy: the part reads and replaces it through the callbacks in editor(), and
    // the tests inspect it directly.
    std::optional<V3Project> m_project;
    QList<AnalyticsEvent::TimelineEdit> m_edits;
    int m_menuClosed = 0;
    qint64 m_maxBlocks = 8;
    // Its token tells the part's undo steps whether the editor is still there. A cancelled source
    // stays cancelled, so init() makes a new one.
    CancellationSource m_alive;
    std::unique_ptr<ProjectEditArrangementEditing> m_part;

    ProjectEditArrangementEditing::Editor editor()
    {
        ProjectEditArrangementEditing::Editor e;
        // The written return type makes this a reference to m_project itself; without it the
        // lambda would return a copy.
        e.project = [this]() -> const std::optional<V3Project> & { return m_project; };
        e.setProject = [this](const V3Project &project) { m_project = project; };
        // The limit is read at call time, so a test can lower m_maxBlocks after the part has been
        // built.
        e.maxBlockCount = [this] { return m_maxBlocks; };
        e.closeBlockMenu = [this] { ++m_menuClosed; };
        e.track = [this](const AnalyticsEvent &event) {
            // Other kinds of event are dropped, so the size of m_edits counts timeline edits
            // alone.
            if (const auto *edit = std::get_if<AnalyticsEvent::TimelineEdit>(&event.value))
                m_edits << *edit;
        };
        return e;
    }

    qint64 blocks() const { return largestBlockCount(m_project->composition); }
    // Each pass of the event loop closes one step.
    static void closeStep() { QTest::qWait(0); }

    void undo() { m_history->manager().undo(); }
    void redo() { m_history->manager().redo(); }

private slots:
    // Qt Test runs this before each test and each data row, so every row starts from the
    // four-block fixture with an empty history.
    void init()
    {
        m_player = std::make_shared<RecordingPlayer>();
        m_history = std::make_unique<ObservableUndoManager>();
        m_project = fixtures::project();
        m_edits.clear();
        m_menuClosed = 0;
        m_maxBlocks = 8;
        m_alive = CancellationSource();
        m_part = std::make_unique<ProjectEditArrangementEditing>(m_player, *m_history, m_alive.token(), editor());
    }
    void cleanup()
    {
        // The part was built on *m_history, so it goes before the history does.
        m_part.reset();
        m_history.reset();
    }

    void columnEdits_data()
    {
        // The rows are made before init() has built the part for them, so an Edit captures only
        // its number and is given the part when it runs.
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("action"); // -1: refused
        QTest::addColumn<bool>("closesMenu");
        const auto duplicate = [](int i) { return Edit([i](auto &p) { p.duplicateColumn(i); }); };
        const auto remove = [](int i) { return Edit([i](auto &p) { p.deleteColumn(i); }); };
        const auto length = [](qint64 n) { return Edit([n](auto &p) { p.setBlockCount(n); }); };
        QTest::newRow("duplicate the first") << duplicate(0) << qint64(5) << int(Action::duplicateBlock) << true;
        QTest::newRow("delete the last") << remove(3) << qint64(3) << int(Action::deleteBlock) << true;
        QTest::newRow("lengthen") << length(6) << qint64(6) << int(Action::appendBlock) << false;
        QTest::newRow("shorten") << length(2) << qint64(2) << int(Action::removeBlock) << false;
        // Lengths are held between 1 and the limit of 8, so 50 becomes 8 and 0 becomes 1. The
        // action follows the direction of the change from 4.
        QTest::newRow("lengthen past the most") << length(50) << qint64(8) << int(Action::appendBlock) << false;
        QTest::newRow("shorten to none: one stays") << length(0) << qint64(1) << int(Action::removeBlock) << false;
        // With four columns the valid indexes are 0 to 3. A refused edit also leaves the block
        // menu open.
        QTest::newRow("duplicate outside the columns") << duplicate(9) << qint64(4) << -1 << false;
        QTest::newRow("delete outside the columns") << remove(-1) << qint64(4) << -1 << false;
        QTest::newRow("the same length") << length(4) << qint64(4) << -1 << false;
    }
    // An edit is one step: undone, the composition is back and the player with it;
    // redone, the edit again. A refused edit changes nothing and leaves no step.
    void columnEdits()
    {
        QFETCH(Edit, edit);
        QFETCH(qint64, after);
        QFETCH(int, action);
        QFETCH(bool, closesMenu);
        const V3Composition before = *m_project->composition;
        edit(*m_part);
        // The step's group has to close before canUndo() can report it below.
        closeStep();
        QCOMPARE(blocks(), after);
        QCOMPARE(m_menuClosed, closesMenu ? 1 : 0);
        if (action < 0) {
            QCOMPARE(*m_project->composition, before);
            QVERIFY(m_edits.isEmpty());
            QVERIFY(m_player->compositions.isEmpty());
            QVERIFY(!m_history->canUndo());
            return;
        }
        QCOMPARE(m_edits.size(), 1);
        QCOMPARE(m_edits.first().action, Action(action));
        QCOMPARE(m_edits.first().blockCount, after);
        QCOMPARE(m_player->compositions.last(), *m_project->composition);
        const V3Composition edited = *m_project->composition;
        QVERIFY(m_history->canUndo());
        undo();
        QCOMPARE(*m_project->composition, before);
        QCOMPARE(m_player->compositions.last(), before);
        redo();
        QCOMPARE(*m_project->composition, edited);
        // The player was told exactly three times: by the edit, the undo and the redo.
        QCOMPARE(m_player->compositions.size(), 3);
    }

    void refusedAtTheBounds()
    {
        // The limit now equals the fixture's four blocks, so the duplicate is refused. Shortening
        // to 1 then sets up the lower bound for the delete.
        m_maxBlocks = 4;
        m_part->duplicateColumn(0); // at the most already
        m_part->setBlockCount(1);
        closeStep();
        m_part->deleteColumn(0); // the last column stays
        closeStep();
        QCOMPARE(blocks(), qint64(1));
        QCOMPARE(m_edits.size(), 1); // the shortening only
    }

    // mute, low, high, special (fills only), mute; each change a fresh block and a step of its own.
    void strengthCycles_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<int>("block");
        // The strengths expected after each press, from where the fixture starts. Block 1 of "ff"
        // is low and returns to low after four presses; block 2 of "bs" is high and skips special,
        // so its fourth press repeats the first.
        QTest::addColumn<QList<int>>("cycle");
        QTest::newRow("a fill track") << "ff" << 1
                                      << QList<int>{int(S::high), int(S::special), int(S::mute), int(S::low)};
        QTest::newRow("another track") << "bs" << 2
                                       << QList<int>{int(S::mute), int(S::low), int(S::high), int(S::mute)};
    }
    void strengthCycles()
    {
        QFETCH(QString, trackId);
        QFETCH(int, block);
        QFETCH(QList<int>, cycle);
        const V3CompositionEntry start = (*m_project->composition)[trackId][block];
        for (int strength : cycle) {
            const S expected = S(strength);
            // Read again before each press, so the new id is compared with the block just replaced
            // and not with the first one.
            const QUuid id = (*m_project->composition)[trackId][block].id;
            m_part->cycleStrength(trackId, block);
            closeStep();
            const V3CompositionEntry now = (*m_project->composition)[trackId][block];
            QCOMPARE(now.strength, expected);
            QVERIFY(now.id != id);
            QCOMPARE(m_edits.last().action, Action::strengthChange);
            QCOMPARE(m_edits.last().newValue, std::optional(strengthName(expected)));
        }
        QCOMPARE(m_edits.last().stem, std::optional(m_project->trackData.tracks[trackId == "ff" ? 3 : 1].stem));
        // Each press closed its own step, so it takes as many undos as presses to get back to the
        // start.
        for (int i = 0; i < cycle.size(); ++i)
            undo();
        QCOMPARE((*m_project->composition)[trackId][block], start);
        m_part->cycleStrength(trackId, 99); // no such block
        m_part->cycleStrength("nobody", 0);
        // The count still equals the presses: neither the undos nor the two refused calls tracked
        // an edit.
        QCOMPARE(m_edits.size(), cycle.size());
    }

    // The outro switch reaches the player at once and is no step.
    void theOutroSwitchIsNoStep()
    {
        QVERIFY(m_part->isOutroEnabled("bs"));
        m_part->toggleOutro("bs");
        closeStep();
        QVERIFY(!m_part->isOutroEnabled("bs"));
        // The player gets only the track that was switched, not the state of all tracks.
        QCOMPARE(m_player->outros.last(), (QHash<QString, bool>{{"bs", false}}));
        QCOMPARE(m_edits.last().action, Action::outroToggle);
        QVERIFY(!m_history->canUndo());
        m_part->toggleOutro("nobody");
        // An unknown track reads as enabled, and toggling it stores nothing and tracks nothing.
        QVERIFY(m_part->isOutroEnabled("nobody"));
        QCOMPARE(m_edits.size(), 1);
    }

    // Steps left in the history when the editor goes do nothing.
    void stepsOutliveNoEditor()
    {
        m_part->duplicateColumn(0);
        closeStep();
        const V3Composition edited = *m_project->composition;
        // Cancelling stands in for the editor going away while the history lives on. The undo
        // still runs the step, but the step sees the cancelled token and leaves the project alone,
        // so the player keeps its single update from the duplicate.
        m_alive.cancel();
        undo();
        QCOMPARE(*m_project->composition, edited);
        QCOMPARE(m_player->compositions.size(), 1);
    }
};

QTEST_GUILESS_MAIN(ProjectEditArrangementEditingTest)
#include "tst_ProjectEditArrangementEditing.moc"

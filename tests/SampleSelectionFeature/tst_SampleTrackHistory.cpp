/*
 * Checks the undo and redo stacks of track edits, using Add actions that differ just in their
 * track id, so that a stack can be compared as a list of ids. A new edit enters through push. A
 * step takes two calls: take hands out an entry, with true for undo and false for redo, and finish
 * is told the same direction and whether the step worked, which decides where the entry lands. The
 * later tests count the changed signal around refused, running and clearing calls.
 */
#include "SampleSelectionFeature/Editing/SampleTrackHistory.h"

#include <QSignalSpy>
#include <QTest>

namespace {

TrackUndoAction addOf(const QString &trackId)
{
    TrackSnapshot snapshot;
    snapshot.track.id = trackId;
    return TrackUndoAction{TrackUndoAction::Add{snapshot}};
}

QString trackOf(const TrackUndoAction &action)
{
    // Works for Add entries, the kind addOf builds; std::get throws on another alternative.
    return std::get<TrackUndoAction::Add>(action.value).snapshot.track.id;
}

QStringList tracksOf(const QList<TrackUndoAction> &stack)
{
    QStringList ids;
    for (const TrackUndoAction &action : stack)
        ids << trackOf(action);
    return ids;
}

} // namespace

class TestSampleTrackHistory : public QObject {
    Q_OBJECT

private slots:
    void aNewEditDropsTheRedoStackAndTheOldestBeyondTheLimit()
    {
        SampleTrackHistory history;
        for (int i = 0; i < SampleTrackHistory::limit + 2; ++i)
            history.push(addOf(QString::number(i)));
        QCOMPARE(history.undoStack().size(), SampleTrackHistory::limit);
        // Pushing 0 to limit + 1 is two more than fit, so 0 and 1 fall off the front and 2 is now
        // the oldest.
        QCOMPARE(trackOf(history.undoStack().first()), QStringLiteral("2"));

        const std::optional<TrackUndoAction> undone = history.take(true);
        QVERIFY(undone);
        history.finish(*undone, true, true);
        // The entry undone is the last one pushed, numbered limit + 1 because the loop counts from
        // 0.
        QCOMPARE(tracksOf(history.redoStack()), QStringList{QString::number(SampleTrackHistory::limit + 1)});
        history.push(addOf(QStringLiteral("new")));
        QVERIFY(history.redoStack().isEmpty());
        QCOMPARE(trackOf(history.undoStack().last()), QStringLiteral("new"));
    }

    // An undo done goes to the redo stack and back; one that failed goes back where it was,
    // and the entries under it stay.
    void aStepMovesItsEntryOrPutsItBack_data()
    {
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("done") << true;
        QTest::newRow("failed") << false;
    }
    void aStepMovesItsEntryOrPutsItBack()
    {
        QFETCH(bool, succeeded);
        SampleTrackHistory history;
        history.push(addOf(QStringLiteral("a")));
        history.push(addOf(QStringLiteral("b")));
        const std::optional<TrackUndoAction> entry = history.take(true);
        QVERIFY(entry);
        QCOMPARE(trackOf(*entry), QStringLiteral("b"));
        history.finish(*entry, true, succeeded);
        // The two-element list sits in parentheses because the macro would split its arguments at
        // the comma between the braces.
        QCOMPARE(tracksOf(history.undoStack()), succeeded ? QStringList{QStringLiteral("a")}
                                                          : (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(tracksOf(history.redoStack()), succeeded ? QStringList{QStringLiteral("b")} : QStringList{});
        QCOMPARE(history.canRedo(), succeeded);
        QVERIFY(history.canUndo());
        // After a failure the redo stack is empty, so there is nothing to bring back.
        if (!succeeded)
            return;
        const std::optional<TrackUndoAction> redone = history.take(false);
        QVERIFY(redone);
        history.finish(*redone, false, true);
        QCOMPARE(tracksOf(history.undoStack()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(history.redoStack().isEmpty());
    }

    void aRunningStepOffersNoOther()
    {
        SampleTrackHistory history;
        QSignalSpy changed(&history, &SampleTrackHistory::changed);
        QVERIFY(!history.take(true)); // nothing to undo
        QCOMPARE(changed.count(), 0);
        history.push(addOf(QStringLiteral("a")));
        history.push(addOf(QStringLiteral("b")));
        history.setStepRunning(true);
        QVERIFY(!history.canUndo());
        QVERIFY(!history.take(true));
        // The refused take left both entries in place.
        QCOMPARE(history.undoStack().size(), 2);
        history.setStepRunning(false);
        QVERIFY(history.canUndo());
        QCOMPARE(changed.count(), 4); // two pushes, the step started and ended
    }

    void clearingTellsOnlyWhenSomethingGoes()
    {
        SampleTrackHistory history;
        QSignalSpy changed(&history, &SampleTrackHistory::changed);
        history.clear();
        QCOMPARE(changed.count(), 0);
        history.push(addOf(QStringLiteral("a")));
        history.clear();
        // One signal for the push and one for the clear that had an entry to drop.
        QCOMPARE(changed.count(), 2);
        QVERIFY(history.undoStack().isEmpty());
        QVERIFY(!history.canUndo());
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestSampleTrackHistory)
#include "tst_SampleTrackHistory.moc"

#include "Core/Notification/NotificationCenter.h"
#include "ProjectEditFeature/ObservableUndoManager.h"

#include <QSignalSpy>
#include <QTest>

// The undo history's rules, each as a script over a manager and a log of
// what the steps did.
class ObservableUndoManagerTest : public QObject {
    Q_OBJECT

    struct Run {
        ObservableUndoManager undo;
        QStringList log;

        // A step that logs its name and registers its reverse, as the editor's steps do.
        void step(const QString &name)
        {
            undo.registerUndo([this, name] {
                log << name;
                step(name.startsWith('~') ? name.mid(1) : '~' + name);
            });
        }
    };

    static void nextPass() { QTest::qWait(1); }

private slots:
    void rules_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("canUndo");
        QTest::addColumn<bool>("canRedo");
        // Each script item: a name registers a step, "|" ends the event-loop pass, "u" undoes, "r" redoes, "x" clears.
        QTest::newRow("1 a new manager has nothing") << "" << QStringList{} << false << false;
        QTest::newRow("2 one pass is one step") << "a b | u" << QStringList{"b", "a"} << false << true;
        QTest::newRow("2 passes are separate steps") << "a | b | u" << QStringList{"b"} << true << true;
        QTest::newRow("3 a new registration empties redo") << "a | u | c |" << QStringList{"a"} << true << false;
        QTest::newRow("4 undo registers its reverse for redo")
            << "a | u | r" << QStringList{"a", "~a"} << true << false;
        QTest::newRow("5 redo registers for undo again")
            << "a | u | r | u" << QStringList{"a", "~a", "a"} << false << true;
        QTest::newRow("6 flags follow the stacks") << "a | b | u | u" << QStringList{"b", "a"} << false << true;
        QTest::newRow("7 no depth limit")
            << QString("s | ").repeated(300) + QString("u ").repeated(300) << QStringList(300, "s") << false << true;
        QTest::newRow("8 removeAllActions empties both") << "a | b | u | x" << QStringList{"b"} << false << false;
        QTest::newRow("undo closes an open group first") << "a u" << QStringList{"a"} << false << true;
    }
    void rules()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, log);
        QFETCH(bool, canUndo);
        QFETCH(bool, canRedo);
        Run run;
        for (const QString &item : script.split(' ', Qt::SkipEmptyParts)) {
            if (item == "|")
                nextPass();
            else if (item == "u")
                run.undo.manager().undo();
            else if (item == "r")
                run.undo.manager().redo();
            else if (item == "x")
                run.undo.removeAllActions();
            else
                run.step(item);
        }
        nextPass();
        QCOMPARE(run.log, log);
        QCOMPARE(run.undo.canUndo(), canUndo);
        QCOMPARE(run.undo.canRedo(), canRedo);
        QCOMPARE(run.undo.manager().canUndo(), canUndo);
        QCOMPARE(run.undo.manager().canRedo(), canRedo);
    }

    void theMirrorFollowsOnceTheGroupHasClosed()
    {
        Run run;
        run.step("a");
        QVERIFY(!run.undo.canUndo()); // the group is still open in this pass
        QTRY_VERIFY(run.undo.canUndo());
        QSignalSpy cleared(&run.undo, &ObservableUndoManager::canUndoChanged);
        run.undo.removeAllActions();
        QVERIFY(!run.undo.canUndo()); // at once, no notification awaited
        QCOMPARE(cleared.size(), 1);
    }

    // 9: the notifications carry their manager; another manager's change nothing.
    void notificationsCarryTheirManager()
    {
        Run run;
        Run other;
        QList<QObject *> senders;
        NotificationCenter::defaultCenter().observe(UndoManager::didCloseUndoGroup, this,
                                                    [&](const Notification &n) { senders << n.object.data(); });
        other.step("o");
        nextPass();
        QCOMPARE(senders, QList<QObject *>{&other.undo.manager()});
        QVERIFY(other.undo.canUndo());
        QVERIFY(!run.undo.canUndo());
        // A foreign notification naming no manager of ours changes nothing either.
        NotificationCenter::defaultCenter().post(UndoManager::didUndoChange, &other.undo.manager());
        QVERIFY(!run.undo.canUndo());
    }
};

QTEST_GUILESS_MAIN(ObservableUndoManagerTest)
#include "tst_ObservableUndoManager.moc"

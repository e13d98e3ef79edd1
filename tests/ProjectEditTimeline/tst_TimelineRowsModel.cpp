// The timeline's music rows are keyed by track id: a new project inserts, removes
// and moves rows and changes the rest in place, so no row is rebuilt that stays;
// each row's cells are keyed by block the same way.
#include "ProjectEditFeature/Timeline/TimelineRowsModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {
// The defaults let a test name just the property it changes. There are three entries to take from,
// so blocks must stay between 0 and 3; a row with 3 blocks shares its first two with a default
// row.
TimelineRow row(const QString &id, V3Stem stem = V3Stem::melody, bool muted = false, int blocks = 2)
{
    // Fixed entries: a fresh entry has a fresh id, which is a change of the row.
    static const QList<V3CompositionEntry> entries{V3CompositionEntry{}, V3CompositionEntry{}, V3CompositionEntry{}};
    return TimelineRow{id, stem, muted, true, entries.first(blocks)};
}
// Reads the ids through data() in row order, so a comparison with the expected list checks the
// order of the rows as well as their presence.
QStringList ids(const TimelineRowsModel &model)
{
    QStringList list;
    for (int i = 0; i < model.rowCount(); ++i)
        list << model.data(model.index(i), TimelineRowsModel::TrackIdRole).toString();
    return list;
}
} // namespace

// The tests share one pattern: fill a model, attach spies, call setRows again and compare the
// signals with the smallest edit that leads from the old list to the new one. Views keep their
// delegates through such signals, while a reset would make them rebuild.
class TestTimelineRowsModel : public QObject {
    Q_OBJECT
private slots:
    void rowsKeepTheirIdentity_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("inserts");
        QTest::addColumn<int>("removes");
        QTest::addColumn<int>("moves");
        // The three numbers count signals, not rows, so "all new" expects two separate inserts and
        // two separate removes; one signal covering both rows would count as 1. "swap" must be a
        // single move, since a remove with an insert would lose the row's identity.
        QTest::newRow("same") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"} << 0 << 0 << 0;
        QTest::newRow("append") << QStringList{"a", "b"} << QStringList{"a", "b", "c"} << 1 << 0 << 0;
        QTest::newRow("insert in the middle") << QStringList{"a", "c"} << QStringList{"a", "b", "c"} << 1 << 0 << 0;
        QTest::newRow("remove") << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << 0 << 1 << 0;
        QTest::newRow("swap") << QStringList{"a", "b", "c"} << QStringList{"a", "c", "b"} << 0 << 0 << 1;
        QTest::newRow("all new") << QStringList{"a", "b"} << QStringList{"x", "y"} << 2 << 2 << 0;
        QTest::newRow("to empty") << QStringList{"a", "b"} << QStringList{} << 0 << 2 << 0;
    }
    void rowsKeepTheirIdentity()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, inserts);
        QFETCH(int, removes);
        QFETCH(int, moves);
        TimelineRowsModel model;
        // The tester listens to the model and fails the test when its signals and its contents
        // disagree. It is attached before the first setRows, so it watches the initial fill too.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<TimelineRow> rows;
        for (const QString &id : before)
            rows << row(id);
        model.setRows(rows);
        // The spies start after the first setRows, so they count only the step from before to
        // after.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        rows.clear();
        for (const QString &id : after)
            rows << row(id);
        model.setRows(rows);
        QCOMPARE(ids(model), after);
        QCOMPARE(inserted.size(), inserts);
        QCOMPARE(removed.size(), removes);
        QCOMPARE(moved.size(), moves);
        QCOMPARE(reset.size(), 0);
        // Rows that stay are built anew by row() but hold the same values, so they must compare
        // equal and send no dataChanged, even when their index shifts.
        QCOMPARE(changed.size(), 0);
    }

    void onlyChangedRowsAreUpdated()
    {
        TimelineRowsModel model;
        model.setRows({row("a"), row("b"), row("c")});
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy count(&model, &TimelineRowsModel::countChanged);
        // Row a is equal to its old value, b is now muted and c has a third block, so just rows 1
        // and 2 may report a change.
        model.setRows({row("a"), row("b", V3Stem::melody, true), row("c", V3Stem::melody, false, 3)});
        QCOMPARE(changed.size(), 2);
        // The first argument of dataChanged is the top left index. Rows 1 and 2 are neighbours,
        // yet each is expected in a signal of its own, in row order.
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 2);
        // The row contents changed but their number did not, so countChanged stays silent.
        QCOMPARE(count.size(), 0);
        QCOMPARE(model.data(model.index(1), TimelineRowsModel::MutedRole).toBool(), true);
        QCOMPARE(model.data(model.index(2), TimelineRowsModel::BlocksRole).toList().size(), 3);
        // The same rows again change nothing.
        model.setRows(model.rows());
        QCOMPARE(changed.size(), 2);
    }

    // A row's cells are keyed by block: an edit inserts, removes or updates only the
    // cells it touches, and the row keeps the same cells model.
    void cellsFollowTheirBlocks_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QList<int>>("changed");
        // Here inserted and removed count cells, and changed lists the indexes updated in place.
        // The edit text selects the branch in the test below, and text that matches no branch gets
        // four new blocks.
        QTest::newRow("one more block") << "append" << 1 << 0 << QList<int>{};
        QTest::newRow("one block less") << "drop last" << 0 << 1 << QList<int>{};
        QTest::newRow("strength change") << "strength 2" << 0 << 0 << QList<int>{2};
        QTest::newRow("column duplicated") << "duplicate 1" << 1 << 0 << QList<int>{};
        QTest::newRow("column deleted") << "delete 1" << 0 << 1 << QList<int>{};
        // With four old and four new blocks that share no id, the cells are updated in place by
        // position. Track rows behave differently: "all new" in the table above removes and
        // inserts them.
        QTest::newRow("every block new") << "all new" << 0 << 0 << QList<int>{0, 1, 2, 3};
    }
    void cellsFollowTheirBlocks()
    {
        QFETCH(QString, edit);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(QList<int>, changed);
        // Four default entries, each with its own id, so each cell starts with a distinct key.
        QList<V3CompositionEntry> blocks(4);
        TimelineRowsModel model;
        model.setRows({TimelineRow{"a", V3Stem::melody, false, true, blocks}});
        // The pointer is kept across the second setRows. The tester and the spies are bound to
        // this object, so they would see nothing of the edit if the row got a new cells model.
        TimelineCellsModel *cells = model.cellsOf(QStringLiteral("a"));
        QVERIFY(cells);
        QCOMPARE(model.data(model.index(0), TimelineRowsModel::CellsRole).value<QObject *>(), cells);
        QAbstractItemModelTester tester(cells, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserts(cells, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(cells, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(cells, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(cells, &QAbstractItemModel::modelReset);

        if (edit == QLatin1String("append")) {
            blocks.append(V3CompositionEntry{});
        } else if (edit == QLatin1String("drop last")) {
            blocks.removeLast();
        } else if (edit == QLatin1String("strength 2")) {
            // A stepped block gets a new id.
            blocks[2].strength = V3CompositionEntry::Strength::high;
            blocks[2].id = QUuid::createUuid();
        } else if (edit == QLatin1String("duplicate 1")) {
            V3CompositionEntry copy = blocks.at(1);
            // The copy needs its own id because the id is the cell's key. It goes in at index 2,
            // right after its source, and the old blocks 2 and 3 move to 3 and 4. Matching by
            // position would report those as changed; matching by key reports one insert.
            copy.id = QUuid::createUuid();
            blocks.insert(2, copy);
        } else if (edit == QLatin1String("delete 1")) {
            blocks.removeAt(1);
        } else {
            blocks = QList<V3CompositionEntry>(4);
        }
        model.setRows({TimelineRow{"a", V3Stem::melody, false, true, blocks}});
        QCOMPARE(model.cellsOf(QStringLiteral("a")), cells);
        int insertedRows = 0;
        // The arguments are parent, first and last, both ends included, so a signal with first 2
        // and last 3 adds 2. Summing the ranges leaves the model free to group cells into one
        // signal or several.
        for (const auto &signal : inserts)
            insertedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        int removedRows = 0;
        for (const auto &signal : removes)
            removedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        QCOMPARE(insertedRows, inserted);
        QCOMPARE(removedRows, removed);
        QList<int> changedRows;
        // Only the top left row is read, so changes must come one cell at a time and in order: a
        // single signal for 0 to 3 would give the list 0, not 0, 1, 2, 3.
        for (const auto &signal : changes)
            changedRows << signal.at(0).toModelIndex().row();
        QCOMPARE(changedRows, changed);
        QCOMPARE(resets.size(), 0);
        // The cells read what the blocks hold.
        QCOMPARE(cells->rowCount(), blocks.size());
        // Right signal counts could still hide cells in the wrong order or with old values, so key
        // and strength are compared with the blocks index by index.
        for (int i = 0; i < blocks.size(); ++i) {
            QCOMPARE(cells->cells().at(i).key, blocks.at(i).id);
            QCOMPARE(cells->data(cells->index(i), TimelineCellsModel::StrengthRole).toInt(),
                     int(blocks.at(i).strength));
        }
    }
};

QTEST_MAIN(TestTimelineRowsModel)
#include "tst_TimelineRowsModel.moc"

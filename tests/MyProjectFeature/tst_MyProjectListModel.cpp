// The Projects screen's rows: one per remote id whatever the pages bring, and every
// change told as the insert, remove or change it is (a reset only for a new first
// page), so that a delegate keeps its place and the list its scroll position.
#include "MyProjectFeature/MyProjectListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {
// Fills the summary from the id alone, so two calls with the same id compare equal and a test can
// foretell each field: row("a") is named "Song a" and has version "v-a". An empty name counts as
// none given and falls back to the same text.
V3ProjectSummary row(const QString &id, const QString &name = {})
{
    V3ProjectSummary summary;
    summary.remoteId = id;
    summary.name = name.isEmpty() ? QStringLiteral("Song ") + id : name;
    summary.version = QStringLiteral("v-") + id;
    summary.key = ScaleKey::fromName(QStringLiteral("Am"));
    summary.bpm = 96;
    return summary;
}
// Order and repeats are kept, so rows({"a", "b", "a", "c"}) gives four summaries. The tests need
// this to feed the model pages that bring an id twice.
QList<V3ProjectSummary> rows(const QStringList &ids)
{
    QList<V3ProjectSummary> result;
    for (const QString &id : ids)
        result << row(id);
    return result;
}
QStringList ids(const MyProjectListModel &model)
{
    QStringList result;
    for (const V3ProjectSummary &summary : model.items())
        result << summary.remoteId;
    return result;
}
} // namespace

class tst_MyProjectListModel : public QObject {
    Q_OBJECT

    std::unique_ptr<MyProjectListModel> model;
    // Watches the model through a plain pointer, so it must go first. Members are destroyed in
    // reverse order of declaration, which is why it stands below the model.
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Hands out a model that already lists the start rows. The rows go in before the caller makes
    // its signal spies, so those count from zero. The reference holds until cleanup() resets the
    // model.
    MyProjectListModel &listed(const QStringList &start)
    {
        model = std::make_unique<MyProjectListModel>();
        // Attached while the model is still empty, so that the first fill is checked too. In
        // QtTest mode a broken model rule fails the running test.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->replaceAll(rows(start));
        return *model;
    }

private slots:
    // Qt Test runs this after every test function and after every data row, so no model is carried
    // from one to the next.
    void cleanup()
    {
        tester.reset();
        model.reset();
    }

    void rolesOfARow()
    {
        MyProjectListModel &list = listed({});
        V3ProjectSummary summary = row(QStringLiteral("r1"), QStringLiteral("Night Drive"));
        summary.primaryGenre = QStringLiteral("house");
        V3ProjectSummary plain = row(QStringLiteral("r2"));
        list.replaceAll({summary, plain});
        const QHash<int, QByteArray> names = list.roleNames();
        // Looks a role number up by its name. An unknown name gives 0 from QHash::key, which is
        // Qt::DisplayRole, so a misspelt role would read the display text instead of failing.
        const auto value = [&](int row, const QByteArray &role) { return list.data(list.index(row), names.key(role)); };
        QCOMPARE(value(0, "remoteId").toString(), QStringLiteral("r1"));
        QCOMPARE(value(0, "name").toString(), QStringLiteral("Night Drive"));
        QCOMPARE(list.data(list.index(0), Qt::DisplayRole).toString(), QStringLiteral("Night Drive"));
        QCOMPARE(value(0, "keyName").toString(), ScaleKey::fromName(QStringLiteral("Am")).name());
        QCOMPARE(value(0, "bpm").toLongLong(), 96);
        QCOMPARE(value(0, "primaryGenre").toString(), QStringLiteral("house"));
        // No genre reads as an empty text, which the screen's artwork takes as none.
        QCOMPARE(value(1, "primaryGenre").toString(), QString());
        // Row 2 is one past the two rows; asking for it has to give an invalid QVariant, not a
        // crash or an empty text.
        QVERIFY(!list.data(list.index(2), names.key("name")).isValid());
        // A row of a flat list has no children, so the count under a valid parent is 0.
        QCOMPARE(list.rowCount(list.index(0)), 0);
    }

    void firstPageKeepsTheFirstRowOfEachId()
    {
        MyProjectListModel &list = listed({});
        QSignalSpy counts(&list, &MyProjectListModel::countChanged);
        QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
        QList<V3ProjectSummary> page = rows({"a", "b", "a", "c"});
        // Renames the second "a", so that the name tells which of the two was kept.
        page[2].name = QStringLiteral("moved");
        list.replaceAll(page);
        QCOMPARE(ids(list), (QStringList{"a", "b", "c"}));
        QCOMPARE(list.items().first().name, QStringLiteral("Song a"));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(counts.count(), 1);
        // The same page again changes nothing, and tells nothing.
        list.replaceAll(page);
        QCOMPARE(resets.count(), 1);
        // Other rows of the same number: a reset, but the count stays.
        list.replaceAll(rows({"x", "y", "z"}));
        QCOMPARE(resets.count(), 2);
        QCOMPARE(counts.count(), 1);
        QCOMPARE(list.indexOf(QStringLiteral("y")), 1);
        QCOMPARE(list.summaryOf(QStringLiteral("z"))->name, QStringLiteral("Song z"));
        // The second page replaced the first whole, so an id only the first one had is no longer
        // found.
        QCOMPARE(list.summaryOf(QStringLiteral("a")), std::nullopt);
    }

    void nextPageAppendsOnlyNewIds()
    {
        MyProjectListModel &list = listed({"a", "b"});
        QSignalSpy inserts(&list, &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
        QSignalSpy counts(&list, &MyProjectListModel::countChanged);
        // "b" moved onto the next page meanwhile; "c" is repeated within the page.
        list.appendNew(rows({"b", "c", "d", "c"}));
        // Of b, c, d, c only c and d are new to the list a, b, and they keep the order of the
        // page.
        QCOMPARE(ids(list), (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserts.count(), 1);
        // rowsInserted carries the parent, the first row and the last row: both new rows are told
        // as one range, 2 to 3.
        QCOMPARE(inserts.first().at(1).toInt(), 2);
        QCOMPARE(inserts.first().at(2).toInt(), 3);
        QCOMPARE(counts.count(), 1);
        // A page of rows all listed already: nothing at all.
        list.appendNew(rows({"a", "d"}));
        QCOMPARE(inserts.count(), 1);
        QCOMPARE(counts.count(), 1);
    }

    // The index is a wish, not a precondition: with three rows listed, 9 is taken as 3 and -2 as
    // 0. For an id already listed it is ignored, so "b" stays at row 1 though 0 is asked for.
    void insertOrReplace_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("top") << "n" << 0 << QStringList{"n", "a", "b", "c"} << true;
        QTest::newRow("middle") << "n" << 2 << QStringList{"a", "b", "n", "c"} << true;
        QTest::newRow("end") << "n" << 3 << QStringList{"a", "b", "c", "n"} << true;
        QTest::newRow("beyond the end") << "n" << 9 << QStringList{"a", "b", "c", "n"} << true;
        QTest::newRow("before the start") << "n" << -2 << QStringList{"n", "a", "b", "c"} << true;
        QTest::newRow("listed: in place") << "b" << 0 << QStringList{"a", "b", "c"} << false;
    }
    void insertOrReplace()
    {
        QFETCH(QString, id);
        QFETCH(int, index);
        QFETCH(QStringList, expected);
        QFETCH(bool, inserted);
        MyProjectListModel &list = listed({"a", "b", "c"});
        QSignalSpy inserts(&list, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);
        QSignalSpy counts(&list, &MyProjectListModel::countChanged);
        const V3ProjectSummary summary = row(id, QStringLiteral("New name"));
        list.insertOrReplace(index, summary);
        QCOMPARE(ids(list), expected);
        // Compares the whole summary, which shows that a listed row takes the new content and
        // isn't just left alone.
        QCOMPARE(list.summaryOf(id), summary);
        QCOMPARE(inserts.count(), inserted ? 1 : 0);
        QCOMPARE(counts.count(), inserted ? 1 : 0);
        QCOMPARE(changes.count(), inserted ? 0 : 1);
        if (!inserted)
            QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
    }

    void removeAllGivesTheFirstIndex()
    {
        MyProjectListModel &list = listed({"a", "b", "c"});
        QSignalSpy removes(&list, &QAbstractItemModel::rowsRemoved);
        QSignalSpy counts(&list, &MyProjectListModel::countChanged);
        // Gives the index the row had, which a caller needs to put it back where it was. A second
        // call finds nothing, gives no value and sends no signals.
        QCOMPARE(list.removeAll(QStringLiteral("b")), 1);
        QCOMPARE(ids(list), (QStringList{"a", "c"}));
        QCOMPARE(removes.count(), 1);
        QCOMPARE(counts.count(), 1);
        QCOMPARE(list.removeAll(QStringLiteral("b")), std::nullopt);
        QCOMPARE(removes.count(), 1);
        QCOMPARE(counts.count(), 1);
        QCOMPARE(list.names(), (QSet<QString>{"Song a", "Song c"}));
    }
};

// Runs on a QCoreApplication without a display. The .moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_MyProjectListModel)
#include "tst_MyProjectListModel.moc"

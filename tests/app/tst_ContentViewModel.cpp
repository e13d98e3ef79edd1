// The sidebar selection of the main window.
#include "Core/Notification/NotificationCenter.h"
#include "app/Shell/ContentViewModel.h"

#include <QSignalSpy>
#include <QTest>

class tst_ContentViewModel : public QObject {
    Q_OBJECT

private slots:
    void selection()
    {
        ContentViewModel model;
        QCOMPARE(model.selectedItemRaw(), QStringLiteral("create"));
        QSignalSpy changed(&model, &ContentViewModel::selectedItemChanged);
        model.select(QStringLiteral("create")); // the row already selected
        QCOMPARE(changed.count(), 0);
        model.select(QStringLiteral("profile"));
        QCOMPARE(model.selectedItem(), std::optional(SidebarItem::profile));
        model.select(QStringLiteral("Projects")); // raw values match exactly; anything else is no selection
        QCOMPARE(model.selectedItem(), std::nullopt);
        QCOMPARE(model.selectedItemRaw(), QString());
        QCOMPARE(changed.count(), 2);
    }

    void createRequestSwitchesOnlyFromProjects_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("after");
        QTest::newRow("projects") << "projects" << "create";
        QTest::newRow("profile") << "profile" << "profile";
        QTest::newRow("none") << "" << "";
    }
    void createRequestSwitchesOnlyFromProjects()
    {
        QFETCH(QString, from);
        QFETCH(QString, after);
        ContentViewModel model;
        model.select(from);
        NotificationCenter::defaultCenter().post(Notifications::navigateToCreateProjectTab);
        QCOMPARE(model.selectedItemRaw(), after);
    }
};

QTEST_GUILESS_MAIN(tst_ContentViewModel)
#include "tst_ContentViewModel.moc"

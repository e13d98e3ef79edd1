// The Create screen's QML over the view model and a fake service: placeholders that
// take no clicks, tiles that select and refuse, "Next", and the card stack with its
// chips and navigation row (which no screen switches on, so it is built here alone).
#include "Core/Environment/Localized.h"
#include "tests/support/Notices.h"
#include "Core/Environment/LanguageState.h"
#include "TagSelectionFeature/Screen/CardStackNavigation.h"
#include "TagSelectionFeature/TagSelectionViewModel.h"
#include "tests/QuickItemSearch.h"
#include "tests/support/ItemWindow.h"
#include "tests/TagSelectionFeature/FakeTagService.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;

namespace {

QStringList ids(const QList<CardItem> &cards)
{
    QStringList list;
    for (const CardItem &card : cards)
        list << card.id;
    return list;
}

} // namespace

class TestTagSelectionScreen : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeService> m_service;
    // Keeps the test's dependencies in force while it holds a value: filled in init, emptied in
    // cleanup.
    std::optional<Dependencies::Scope> m_scope;
    // Made once and used by all the tests here; the test object is its parent and deletes it.
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;

    // `qml` (one item) in a window, with `model` as its view model.
    QQuickItem *show(const QByteArray &qml, TagSelectionViewModel *model)
    {
        QQmlComponent component(m_engine);
        // The imports are put in front, so callers pass just the item. With an empty URL the
        // source has no location of its own.
        component.setData("import QtQuick\nimport Melvaron.TagSelection\n" + qml, QUrl());
        // Given at creation instead of set afterwards, so bindings to viewModel find the model the
        // first time they are evaluated.
        QObject *object = component.createWithInitialProperties({{"viewModel", QVariant::fromValue(model)}});
        auto *item = qobject_cast<QQuickItem *>(object);
        if (!item) {
            qWarning() << component.errors();
            return nullptr;
        }
        // Assigning destroys the window of an earlier show, so a test must be done with the
        // earlier item before it shows another.
        m_window = windowHolding(item, QSize(640, 800));
        item->setSize(QSizeF(640, 800));
        m_window->show();
        // Null if the window does not get exposed in time. Callers check for it before they look
        // for items or click.
        return QTest::qWaitForWindowExposed(m_window.get()) ? item : nullptr;
    }

    // Sends a real mouse event to the item's centre in window coordinates, so a disabled item
    // refuses it just as it would refuse a user.
    void click(QQuickItem *item)
    {
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    std::unique_ptr<TagSelectionViewModel> loadedModel()
    {
        auto model = std::make_unique<TagSelectionViewModel>();
        model->loadTags();
        // On failure QTRY_COMPARE does a plain `return;`, which a function returning a pointer
        // cannot contain, so it sits in a lambda. A timeout is recorded as a failure, but the
        // model is still returned, not loaded.
        [&] { QTRY_COMPARE(model->loadingState(), TagSelectionViewModel::LoadingState::loaded); }();
        return model;
    }

private slots:
    void initTestCase()
    {
        Dependencies::useTestValues();
        // Draws without a GPU. The graphics API has to be chosen before the first QQuickWindow
        // exists, which is why this is not left to show().
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/"));
    }

    void init()
    {
        m_service = std::make_shared<FakeService>();
        m_service->tagAnswers = {tags({{"hip-hop", "Hip-Hop"}, {"trap", "Trap"}, {"r-b", "R&B"}, {"lo-fi", "Lo-fi"}})};
        // Hip-Hop (80 to 100) and Trap (130 to 160) share no tempo, so picking one makes the other
        // unavailable. R&B and Lo-fi have no range and stay available.
        m_service->rangeAnswers = {{{"hip-hop", 80, 100}, {"trap", 130, 160}}};
        m_scope.emplace(Dependencies::override([this](Dependencies &d) {
            d.set<V3APIClient>(clientOver(m_service));
            AnalyticsClient analytics = AnalyticsClient::unimplemented();
            // The events do not matter in these tests, but a creation reports some, so the call
            // needs an implementation that drops them.
            analytics.track = [](const AnalyticsEvent &) {};
            d.set<AnalyticsClient>(analytics);
        }));
        notices::clear();
    }

    void cleanup()
    {
        // The window goes first, so its QML is torn down while the test's dependencies are still
        // in force.
        m_window.reset();
        m_scope.reset();
        // Undoes the switch made in languageFollowsAtOnce. The refresh is needed as well, because
        // the resolver alone does not tell the shared language state that its answer has changed.
        Localization::setResolver({});
        LanguageState::shared().refresh();
    }

    void gridTilesAndNext()
    {
        // Long enough for the placeholders to be found and clicked before the tags arrive.
        m_service->tagsDelay = 300ms;
        TagSelectionViewModel model;
        QQuickItem *screen = show("TagSelectionView {}", &model);
        QVERIFY(screen);
        QCOMPARE(model.loadingState(), TagSelectionViewModel::LoadingState::loadingTags); // shown: it loads
        QQuickItem *placeholder = nullptr;
        QTRY_VERIFY((placeholder = findItem(screen, QStringLiteral("card-loading-0"))));
        click(placeholder);
        QVERIFY(model.selectedTags().isEmpty());
        QQuickItem *next = findItem(screen, QStringLiteral("nextButton"));
        QVERIFY(next && !next->isEnabled());

        QTRY_COMPARE(model.loadingState(), TagSelectionViewModel::LoadingState::loaded);
        QQuickItem *hipHop = nullptr;
        QTRY_VERIFY((hipHop = findItem(screen, QStringLiteral("card-hip-hop"))));
        // Three columns: the third tile sits right of the second.
        QQuickItem *rnb = findItem(screen, QStringLiteral("card-r-b"));
        QVERIFY(rnb);
        QCOMPARE(rnb->y(), hipHop->y());
        // The third column starts two tile widths in, plus any spacing; the 1 allows for rounding.
        // Together with the equal y this rules out a grid of two columns.
        QVERIFY(rnb->x() > 2 * hipHop->width() - 1);
        click(hipHop);
        QVERIFY(model.selectedTags().contains(QStringLiteral("hip-hop")));
        QTRY_VERIFY(next->isEnabled());
        QVERIFY(findItem(hipHop, QStringLiteral("selectedCaption"))->isVisible());
        // An unavailable tile takes no click and shows no toast.
        QQuickItem *trap = findItem(screen, QStringLiteral("card-trap"));
        QVERIFY(trap);
        // The range 130 to 160 no longer fits once Hip-Hop, 80 to 100, is selected.
        QVERIFY(findItem(trap, QStringLiteral("unavailableBadge"))->isVisible());
        click(trap);
        QVERIFY(!model.selectedTags().contains(QStringLiteral("trap")));
        QCOMPARE(notices::count(), 0);

        // The signal is looked up by name, as it belongs to the QML item and has no C++ member to
        // point at.
        QSignalSpy nexts(screen, SIGNAL(next()));
        click(next);
        QCOMPARE(nexts.count(), 1);
        // A second click takes the selection back. It was the only genre, so "Next" goes off
        // again.
        click(hipHop);
        QTRY_VERIFY(!next->isEnabled());
    }

    // Each state the model holds reaches what the screen shows for it.
    void statesReachTheScreen()
    {
        // Both delays hold their state long enough for the checks below to see it before the
        // answer comes.
        m_service->tagsDelay = 300ms;
        m_service->createDelay = 300ms;
        // A creation reads and writes the excluded packs.
        QTemporaryDir dir;
        // A temporary file, so the test neither reads nor changes the settings of the user who
        // runs it.
        auto settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        // Lies over the scope from init and ends with this function, before cleanup drops the
        // outer one.
        const Dependencies::Scope defaults = Dependencies::override(
            [&](Dependencies &d) { d.set<UserDefaultsClient>(UserDefaultsClient::live(settings)); });
        TagSelectionViewModel model;
        QQuickItem *screen = show("TagSelectionView {}", &model);
        QVERIFY(screen);
        QQuickItem *grid = findItem(screen, QStringLiteral("genreGrid"));
        QQuickItem *creating = findItem(screen, QStringLiteral("creatingIndicator"));
        QQuickItem *stack = findItem(screen, QStringLiteral("cardStackLoader"));
        // Found among the QObject children, not with findItem, and typed as a plain QObject: what
        // the test needs from it are its properties and its close method.
        QObject *sheet = screen->findChild<QObject *>(QStringLiteral("promptSheet"));
        QVERIFY(grid && creating && stack && sheet);
        QCOMPARE(model.loadingState(), TagSelectionViewModel::LoadingState::loadingTags);
        QVERIFY(grid->property("isLoading").toBool());
        QTRY_COMPARE(model.loadingState(), TagSelectionViewModel::LoadingState::loaded);
        QVERIFY(!grid->property("isLoading").toBool());
        QVERIFY(!creating->property("isLoading").toBool());

        // Creating a project with no genre selected sends nothing, so one is picked first.
        model.toggleTag(QStringLiteral("hip-hop"));
        model.createProject();
        QCOMPARE(model.loadingState(), TagSelectionViewModel::LoadingState::loadingProject);
        QVERIFY(creating->property("isLoading").toBool());
        QTRY_VERIFY(!creating->property("isLoading").toBool());

        // The grid, or the card stack in its place.
        QVERIFY(grid->isVisible() && !stack->property("active").toBool());
        model.setViewType(TagSelectionViewModel::ViewType::zStack);
        QVERIFY(!grid->isVisible() && stack->property("active").toBool());
        model.setViewType(TagSelectionViewModel::ViewType::grid);
        QVERIFY(grid->isVisible());

        // A sheet opens with the content of its kind; closing it hands the model back none.
        const auto sheetHas = [sheet](const char *name) {
            auto *content = qvariant_cast<QQuickItem *>(sheet->property("contentItem"));
            return content && findItem(content, QString::fromLatin1(name));
        };
        const std::pair<TagSelectionViewModel::SheetType, const char *> kinds[] = {
            {TagSelectionViewModel::SheetType::bpm, "tempoStepper"},
            {TagSelectionViewModel::SheetType::key, "keyStepper"}};
        for (const auto &[kind, content] : kinds) {
            model.setSheetToPresent(kind);
            QTRY_VERIFY(sheet->property("visible").toBool());
            QTRY_VERIFY2(sheetHas(content), content);
            QMetaObject::invokeMethod(sheet, "close");
            // The way back: closing happens in QML, and the model has to learn of it. Otherwise
            // asking for the same sheet again would be no change.
            QTRY_COMPARE(model.sheetToPresent(), TagSelectionViewModel::SheetType::none);
            // Waits until the sheet is really gone, so the visible check of the next round cannot
            // pass on the sheet that is still closing.
            QTRY_VERIFY(!sheet->property("visible").toBool());
        }

        // A failed load shows the error dialog.
        m_service->tagsDelay = 0ms;
        m_service->tagsFail = true;
        // A second model, because one that has loaded does not ask again. Showing it starts the
        // load that fails.
        TagSelectionViewModel failing;
        QQuickItem *failed = show("TagSelectionView {}", &failing);
        QVERIFY(failed);
        QTRY_COMPARE(failing.loadingState(), TagSelectionViewModel::LoadingState::tagsError);
        QTRY_VERIFY(findItem(failed, QStringLiteral("tagsErrorDialog"))->isVisible());
    }

    void languageFollowsAtOnce()
    {
        TagSelectionViewModel model;
        QQuickItem *screen = show("TagSelectionView {}", &model);
        QVERIFY(screen);
        QQuickItem *title = findItem(screen, QStringLiteral("headerTitle"));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), QStringLiteral("Choose one or more genres"));
        // From here on the resolver answers yes to Japanese; the texts follow once the refresh
        // announces it.
        Localization::setResolver([] { return true; });
        LanguageState::shared().refresh();
        // Compared at once, without waiting: the title has to change during the refresh itself.
        QCOMPARE(title->property("text").toString(), QStringLiteral("ジャンルを1つ以上選択"));
    }

    void cardStackChipsAndNavigation()
    {
        TagSelectionViewModel model;
        // The stack is shown without its screen, whose appearance would otherwise start the load,
        // so the test starts it.
        model.loadTags();
        QTRY_COMPARE(model.loadingState(), TagSelectionViewModel::LoadingState::loaded);
        model.toggleTag(QStringLiteral("hip-hop"));
        QQuickItem *stack = show("CardStack { width: 640 }", &model);
        QVERIFY(stack);
        QQuickItem *chip = nullptr;
        QTRY_VERIFY((chip = findItem(stack, QStringLiteral("chip-hip-hop"))));
        QQuickItem *back = findItem(stack, QStringLiteral("backButton"));
        QQuickItem *forward = findItem(stack, QStringLiteral("forwardButton"));
        QVERIFY(back && forward);
        // Unselected, in card order: Trap, R&B, Lo-fi.
        QCOMPARE(back->property("text").toString(), QStringLiteral("←  Lo-fi"));
        QCOMPARE(forward->property("text").toString(), QStringLiteral("R&B  →"));
        click(forward);
        // One step on, R&B is in front, with Trap before it and Lo-fi after it.
        QTRY_COMPARE(back->property("text").toString(), QStringLiteral("←  Trap"));
        QCOMPARE(forward->property("text").toString(), QStringLiteral("Lo-fi  →"));
        // A chip click drops its genre.
        click(chip);
        QVERIFY(model.selectedTags().isEmpty());
        // Either outcome will do: the chip is removed, or it remains in a list that is no longer
        // visible.
        QTRY_VERIFY(!findItem(stack, QStringLiteral("chip-hip-hop"))
                    || !findItem(stack, QStringLiteral("selectedTags"))->isVisible());
        // One unselected genre left: both buttons off; the back one names it.
        for (const char *key : {"hip-hop", "trap", "r-b"})
            model.toggleTag(QString::fromLatin1(key));
        QTRY_COMPARE(back->property("text").toString(), QStringLiteral("←  Lo-fi"));
        // With no other card to name, the button falls back to a plain "Next".
        QCOMPARE(forward->property("text").toString(), QStringLiteral("Next  →"));
        const QString before = back->property("text").toString();
        // A click on a button that is off must leave the row as it was.
        click(back);
        QCOMPARE(back->property("text").toString(), before);
    }

    // The card stack's navigation row, the screen's C++.
    void rotation_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<QStringList>("turned");
        // A positive step brings the following card to the front; a negative one brings the last
        // card forward.
        QTest::newRow("1") << 1 << QStringList{"B", "C", "A"};
        QTest::newRow("-1") << -1 << QStringList{"C", "A", "B"};
        QTest::newRow("3") << 3 << QStringList{"A", "B", "C"};
        QTest::newRow("0") << 0 << QStringList{"A", "B", "C"};
        // More than a whole turn backwards: -4 over three cards equals -1. In C++ the remainder of
        // -4 by 3 is itself negative, so it cannot serve as an index as it stands.
        QTest::newRow("-4") << -4 << QStringList{"C", "A", "B"};
    }
    void rotation()
    {
        QFETCH(int, steps);
        QFETCH(QStringList, turned);
        QList<CardItem> cards;
        for (const char *id : {"A", "B", "C"})
            cards << CardItem{QString::fromLatin1(id), QString::fromLatin1(id), {}, false, false, std::nullopt};
        QCOMPARE(ids(CardStackNavigation::rotated(cards, steps)), turned);
        // Checked apart from the rows, as wrapping by a size of 0 has no result.
        QVERIFY(CardStackNavigation::rotated({}, steps).isEmpty());
    }

    void cardStackNavigationRow()
    {
        // The titles A to E follow the card order of these keys, so the rows below can be read as
        // letters.
        m_service->tagAnswers = {tags({{"hip-hop", "A"}, {"trap", "B"}, {"r-b", "C"}, {"lo-fi", "D"}, {"afro", "E"}})};
        auto model = loadedModel();
        model->toggleTag(QStringLiteral("afro"));
        QCOMPARE(ids(model->selectedCards()->cards()), QStringList{"afro"});
        // The stack's row over the model's unselected cards: it follows every pick by itself.
        CardStackNavigation navigation;
        navigation.setCards(model->unselectedCards());
        QSignalSpy rowChanges(&navigation, &CardStackNavigation::rowChanged);
        // Sets the rotation first and then reads both titles, so each comparison names the
        // rotation it belongs to.
        const auto row = [&](int rotation) {
            navigation.setRotation(rotation);
            return QStringList{navigation.backTitle(), navigation.forwardTitle()};
        };
        // Unselected are A, B, C and D. At rotation 0 A is in front, with D before it by wrapping
        // and B after it.
        QCOMPARE(row(0), (QStringList{"D", "B"}));
        QCOMPARE(row(1), (QStringList{"A", "C"}));
        // One step back puts D in front: C comes before it, and A after it by wrapping.
        QCOMPARE(row(-1), (QStringList{"C", "A"}));
        // A chip click drops the genre: it joins the unselected list.
        model->toggleTag(QStringLiteral("afro"));
        QCOMPARE(model->selectedCards()->count(), 0);
        // E is back at the end of the list, so it is now the card before A.
        QCOMPARE(row(0), (QStringList{"E", "B"}));
        // Still at rotation 0: the row below comes from the picks alone.
        for (const char *key : {"hip-hop", "trap", "r-b", "lo-fi"})
            model->toggleTag(QString::fromLatin1(key));
        // Only E is left. It is named as the back card, the forward title is empty, and there is
        // nothing to step to.
        QCOMPARE(row(0), (QStringList{"E", ""}));
        QCOMPARE(navigation.canStep(), false);
        // A rotation that lands on the same row tells nothing.
        const int changes = rowChanges.count();
        // Five steps over a single card end where they began, so the titles stay the same and
        // rowChanged must not be emitted.
        navigation.setRotation(5);
        QCOMPARE(rowChanges.count(), changes);
    }
};

QTEST_MAIN(TestTagSelectionScreen)
#include "tst_TagSelectionScreen.moc"

// The timeline's cells in a window, fed plain values: the block's menu and its
// four actions, clicks on muted cells, the fill cell's two triangles and its clear
// state, the outro switch's looks, the mute button and the ruler's labels and clicks.
#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "CoreUI/AppStyle.h"
#include "Core/Environment/LanguageState.h"
#include "ProjectEditFeature/Timeline/TimelineStyle.h"
#include "tests/QuickItemSearch.h"
#include "tests/support/ItemWindow.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

// Each test builds a small QML snippet with show(), drives the item with synthetic mouse or key
// events and checks its properties and signals. The engine is shared by the whole run, while the
// window belongs to one test or data row, because Qt Test calls cleanup() after each row. Signals
// are watched through string-based spies, since the cells are QML types with no C++ class here to
// take a member pointer from.
class TestTimelineCells : public QObject {
    Q_OBJECT

    QQmlEngine *m_engine = nullptr;
    // Holds the window of the current test. A second show() in the same test would replace it, so
    // item pointers from an earlier call must not be used afterwards.
    std::unique_ptr<QQuickWindow> m_window;

    // Builds the snippet, puts its root item in a new window and waits until that window is
    // exposed, because synthetic clicks need a window that is really up. Returns null if the QML
    // does not compile, its root is not a QQuickItem or the window never appears, so callers check
    // the result before using it.
    QQuickItem *show(const QByteArray &qml, QSize size = {300, 200})
    {
        QQmlComponent component(m_engine);
        component.setData("import QtQuick\nimport Melvaron.CoreUI\nimport Melvaron.ProjectEditTimeline\n" + qml,
                          QUrl());
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) {
            qWarning() << component.errors();
            return nullptr;
        }
        m_window = windowHolding(item, size);
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get()) ? item : nullptr;
    }

    // Takes a point in the item's own coordinates and maps it to the scene, which is what the
    // window's mouse events use. For a block placed at 10,10 the local point 32,32 is clicked at
    // 42,42.
    void click(QQuickItem *item, QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(m_window.get(), button, Qt::NoModifier, item->mapToScene(at).toPoint());
    }
    // Reads the item's size at the moment of the call, so the item must already be laid out: with
    // zero width the click would land on its left edge.
    void clickCentre(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
    {
        click(item, QPointF(item->width() / 2, item->height() / 2), button);
    }
    QColor pixel(QQuickItem *item, QPointF at)
    {
        const QImage image = m_window->grabWindow();
        return image.pixelColor(item->mapToScene(at).toPoint());
    }

private slots:
    // Runs before every _data() function as well as every test, so the rows that read AppStyle or
    // TimelineStyle colours do so with the test values already in place.
    void initTestCase()
    {
        Dependencies::useTestValues();
        // The graphics API has to be chosen before the first window is created. Software rendering
        // lets the tests run without a GPU.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        m_engine = new QQmlEngine(this);
        // The Melvaron modules are looked up in the compiled-in resources. Without this path the
        // imports that show() prepends would not have that place to resolve from.
        m_engine->addImportPath(QStringLiteral("qrc:/"));
    }
    // The window goes first, so no live item is left to react when the language is put back.
    // Clearing the resolver keeps a Japanese row from leaking into the next test.
    void cleanup()
    {
        m_window.reset();
        Localization::setResolver({});
        LanguageState::shared().refresh();
    }

    // Rows pair a menu entry's object name with the signal it must raise. English and Japanese
    // alternate, so both languages are covered without doubling the rows.
    void blockMenuItemsCallTheirAction_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("text");
        QTest::newRow("change samples") << "menuChangeSample"
                                        << "changeSample" << false << "Change samples";
        QTest::newRow("effect") << "menuEffect"
                                << "changeEffect" << true << "エフェクト";
        QTest::newRow("duplicate") << "menuDuplicate"
                                   << "duplicateColumn" << false << "Duplicate column right";
        QTest::newRow("delete") << "menuDelete"
                                << "deleteColumn" << true << "列を削除";
    }
    // Opens the menu with a right click, picks one entry and checks that its signal fires once
    // while the other three stay silent.
    void blockMenuItemsCallTheirAction()
    {
        QFETCH(QString, item);
        QFETCH(QString, signal);
        QFETCH(bool, japanese);
        QFETCH(QString, text);
        // The flag is captured by value because the resolver stays installed until cleanup(),
        // after this function's locals are gone. It is set before show(), so the menu's texts are
        // built in the row's language.
        Localization::setResolver([japanese] { return japanese; });
        LanguageState::shared().refresh();
        // A muted block still offers its whole menu.
        QQuickItem *block = show("MacStrengthBlockView { x: 10; y: 10; width: 64; height: 64; isMuted: true }");
        QVERIFY(block);
        QCOMPARE(block->opacity(), 0.1);
        QSignalSpy opened(block, SIGNAL(menuOpened()));
        QSignalSpy tapped(block, SIGNAL(tapped()));
        // The signal name comes from the row, so the SIGNAL macro cannot be used. The signature is
        // built by hand, and the leading "2" in the next line is the code that macro puts before a
        // signal.
        const QByteArray chosenSignal = QMetaObject::normalizedSignature(qPrintable(signal + "()"));
        QSignalSpy chosen(block, ("2" + chosenSignal).constData());
        // Spies for the three actions that were not chosen. They are held by pointer because a
        // QSignalSpy is a QObject and can be neither copied nor moved into a vector.
        std::vector<std::unique_ptr<QSignalSpy>> others;
        for (const char *name : {"changeSample()", "changeEffect()", "duplicateColumn()", "deleteColumn()"})
            if (chosenSignal != name)
                others.push_back(std::make_unique<QSignalSpy>(block, (QByteArray("2") + name).constData()));

        clickCentre(block, Qt::RightButton);
        QCOMPARE(opened.size(), 1);
        QQuickItem *entry = nullptr;
        // The search starts at the window's content item, not at the block, because an open menu
        // is not a visual child of the item it belongs to. A width above zero is required since
        // the click below is aimed from the entry's size.
        QTRY_VERIFY((entry = findItem(m_window->contentItem(), item)) && entry->isVisible() && entry->width() > 0);
        QCOMPARE(entry->property("text").toString(), text);
        // Keeps the event loop turning for a moment after the menu appears, so pending layout is
        // done before the entry's centre is worked out.
        QTest::qWait(50);
        clickCentre(entry);
        QTRY_COMPARE(chosen.size(), 1);
        for (const auto &spy : others)
            QCOMPARE(spy->size(), 0);
        // Neither the right click nor the click on the entry may count as a tap on the block
        // beneath, and choosing an entry must not open the menu again.
        QCOMPARE(tapped.size(), 0);
        QCOMPARE(opened.size(), 1);
    }

    // A left click taps even when the block is muted. Escape then closes the menu, and the counts
    // must stay as they were: one tap, one opening, no deletion.
    void blockClickTapsAndMenuClosedChoosesNothing()
    {
        QQuickItem *block = show("MacStrengthBlockView { x: 10; y: 10; width: 64; height: 64; isMuted: true }");
        QVERIFY(block);
        QSignalSpy tapped(block, SIGNAL(tapped()));
        QSignalSpy opened(block, SIGNAL(menuOpened()));
        QSignalSpy deleted(block, SIGNAL(deleteColumn()));
        clickCentre(block);
        QCOMPARE(tapped.size(), 1);
        clickCentre(block, Qt::RightButton);
        QCOMPARE(opened.size(), 1);
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = findItem(m_window->contentItem(), "menuDelete")) && entry->isVisible());
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        // A closed menu may either leave the item tree or stay in it hidden, so both count as
        // closed. It is polled because closing need not finish within the key event.
        QTRY_VERIFY(!findItem(m_window->contentItem(), "menuDelete")
                    || !findItem(m_window->contentItem(), "menuDelete")->isVisible());
        QCOMPARE(opened.size(), 1);
        QCOMPARE(deleted.size(), 0);
        QCOMPARE(tapped.size(), 1);
    }

    // A click outside the open menu closes it and does nothing else: the block under the
    // pointer is not tapped.
    void clickThatClosesTheMenuDoesNotTap()
    {
        QQuickItem *block = show("MacStrengthBlockView { x: 10; y: 10; width: 64; height: 64 }");
        QVERIFY(block);
        QSignalSpy tapped(block, SIGNAL(tapped()));
        clickCentre(block, Qt::RightButton);
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = findItem(m_window->contentItem(), "menuDelete")) && entry->isVisible());
        QTest::qWait(50);
        // The block's top left corner: clear of the menu, which opens at the pointer.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, block->mapToScene(QPointF(4, 4)).toPoint());
        QTRY_VERIFY(!findItem(m_window->contentItem(), "menuDelete")
                    || !findItem(m_window->contentItem(), "menuDelete")->isVisible());
        // The menu is already known to be closed here, so a count of zero means the closing click
        // was swallowed and not passed on to the block.
        QCOMPARE(tapped.size(), 0);
        // The next click is the block's again.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, block->mapToScene(QPointF(4, 4)).toPoint());
        QCOMPARE(tapped.size(), 1);
    }

    // The bar count follows the strength except for melody, where special is drawn like high: stem
    // 0 with strength 3 gives two bars, while stem 4 with the same strength gives three. Mute
    // gives none.
    void blockDrawsItsStrength_data()
    {
        QTest::addColumn<int>("stem");
        QTest::addColumn<int>("strength");
        QTest::addColumn<int>("sampleIndex");
        QTest::addColumn<int>("bars");
        // melody 0, drums 3, fill start 4; mute 0, low 1, high 2, special 3
        QTest::newRow("melody special shows high") << 0 << 3 << 0 << 2;
        QTest::newRow("fill start special") << 4 << 3 << 0 << 3;
        QTest::newRow("drums low") << 3 << 1 << 1 << 1;
        QTest::newRow("drums mute") << 3 << 0 << 0 << 0;
    }
    void blockDrawsItsStrength()
    {
        QFETCH(int, stem);
        QFETCH(int, strength);
        QFETCH(int, sampleIndex);
        QFETCH(int, bars);
        QQuickItem *block = show(
            QStringLiteral("MacStrengthBlockView { width: 64; height: 64; stem: %1; strength: %2; sampleIndex: %3 }")
                .arg(stem)
                .arg(strength)
                .arg(sampleIndex)
                .toUtf8());
        QVERIFY(block);
        QQuickItem *marks = findItem(block, "strengthMarks");
        QVERIFY(marks);
        // Counts rectangles instead of all children, because helpers such as a Repeater are also
        // child items and would inflate the number.
        int shown = 0;
        for (QQuickItem *child : marks->childItems())
            shown += child->inherits("QQuickRectangle") ? 1 : 0;
        QCOMPARE(shown, bars);
        QQuickItem *face = findItem(block, "blockFace");
        QVERIFY(face);
        // Compared at once, without polling: a freshly made block must already have its final
        // colour and not ease into it.
        QCOMPARE(face->property("color").value<QColor>(), TimelineStyle::blockFillColor(stem, strength, sampleIndex));
    }
    // A block and a fill triangle: a new sample variant recolours at once, a new
    // strength eases into its colour.
    void onlyAStrengthChangeAnimates_data()
    {
        QTest::addColumn<QString>("qml");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("face");
        QTest::addColumn<QString>("colourProperty");
        QTest::addColumn<QString>("sampleProperty");
        QTest::addColumn<QString>("strengthProperty");
        QTest::addColumn<QColor>("sampleColour");
        QTest::addColumn<QColor>("strengthColour");
        QTest::newRow("block") << "MacStrengthBlockView { width: 64; height: 64; stem: 3; strength: 1; sampleIndex: 0 }"
                               << ""
                               << "blockFace"
                               << "color"
                               << "sampleIndex"
                               << "strength" << TimelineStyle::blockFillColor(3, 1, 1)
                               << TimelineStyle::blockFillColor(3, 2, 1);
        QTest::newRow("fill end") << "MacFillBlockView { width: 64; height: 40; hasBlocks: true; endStrength: 1 }"
                                  << "fillEnd"
                                  << "fillTriangle"
                                  << "fillColor"
                                  << "endSampleIndex"
                                  << "endStrength" << TimelineStyle::fillBlockColor(1, 1)
                                  << TimelineStyle::fillBlockColor(2, 1);
    }
    // Finds the colour animation object and watches its running flag, which tells an instant
    // change from an eased one without depending on timing.
    void onlyAStrengthChangeAnimates()
    {
        QFETCH(QString, qml);
        QFETCH(QString, part);
        QFETCH(QString, face);
        QFETCH(QString, colourProperty);
        QFETCH(QString, sampleProperty);
        QFETCH(QString, strengthProperty);
        QFETCH(QColor, sampleColour);
        QFETCH(QColor, strengthColour);
        QQuickItem *view = show(qml.toUtf8());
        QVERIFY(view);
        QQuickItem *animated = part.isEmpty() ? view : findItem(view, part);
        QVERIFY(animated);
        QQuickItem *faceItem = findItem(animated, face);
        QVERIFY(faceItem);
        QObject *animation = nullptr;
        // Uses children() and not childItems(), since an animation is a plain QObject and is not
        // part of the visual tree.
        for (QObject *child : animated->children())
            if (child->inherits("QQuickColorAnimation"))
                animation = child;
        QVERIFY(animation);
        // Building the item must not start the animation, otherwise the checks that follow could
        // not tell which change set it off.
        QVERIFY(!animation->property("running").toBool());
        view->setProperty(qPrintable(sampleProperty), 1);
        QVERIFY(!animation->property("running").toBool());
        QCOMPARE(faceItem->property(qPrintable(colourProperty)).value<QColor>(), sampleColour);
        view->setProperty(qPrintable(strengthProperty), 2);
        // Read straight after the property is set, before the event loop runs, so the animation
        // has had no chance to finish. The final colour is compared once it has stopped.
        QVERIFY(animation->property("running").toBool());
        QTRY_VERIFY(!animation->property("running").toBool());
        QCOMPARE(faceItem->property(qPrintable(colourProperty)).value<QColor>(), strengthColour);
    }

    void fillCellClicksItsTriangles()
    {
        QQuickItem *cell =
            show("MacFillBlockView { x: 10; y: 10; width: 64; height: 40; hasBlocks: true; isMuted: true;"
                 " startStrength: 2; endStrength: 3; endSampleIndex: 1 }");
        QVERIFY(cell);
        QCOMPARE(cell->opacity(), 0.1);
        QSignalSpy start(cell, SIGNAL(startClicked()));
        QSignalSpy end(cell, SIGNAL(endClicked()));
        // The whole half is the click area, not only the triangle.
        click(cell, QPointF(2, 2));
        // Together with the click above, this hits points two pixels in from opposite corners of
        // the 64 by 40 cell. A muted cell still reports both clicks.
        click(cell, QPointF(62, 38));
        QCOMPARE(start.size(), 1);
        QCOMPARE(end.size(), 1);
        QCOMPARE(findItem(cell, "fillStart")->childItems().first()->property("fillColor").value<QColor>(),
                 AppStyle::color().mixerHover);
        QTRY_COMPARE(findItem(cell, "fillEnd")->childItems().first()->property("fillColor").value<QColor>(),
                     AppStyle::color().mixerVarianceDeep);

        // The same cell is emptied in place and the spies keep their earlier counts, so staying at
        // one shows that clicks on a cell without blocks raise neither signal.
        cell->setProperty("hasBlocks", false);
        click(cell, QPointF(16, 20));
        click(cell, QPointF(48, 20));
        QCOMPARE(start.size(), 1);
        QCOMPARE(end.size(), 1);
    }

    // Being muted decides the opacity whatever the switch says: off gives 0.45, but muted and off
    // gives 0.1 like muted and on. The colour follows the switch alone, so it is the same with or
    // without mute.
    void outroLooks_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QColor>("color");
        QTest::newRow("on") << true << false << 1.0 << AppStyle::color().drum1;
        QTest::newRow("off") << false << false << 0.45 << AppStyle::color().darkMid;
        QTest::newRow("muted on") << true << true << 0.1 << AppStyle::color().drum1;
        QTest::newRow("muted off") << false << true << 0.1 << AppStyle::color().darkMid;
    }
    void outroLooks()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, muted);
        QFETCH(double, opacity);
        QFETCH(QColor, color);
        QQuickItem *outro =
            show(QStringLiteral("MacOutroToggleView { width: 64; height: 64; stem: 3; isEnabled: %1; isMuted: %2 }")
                     .arg(enabled ? "true" : "false", muted ? "true" : "false")
                     .toUtf8());
        QVERIFY(outro);
        QCOMPARE(outro->opacity(), opacity);
        QCOMPARE(outro->childItems().first()->property("color").value<QColor>(), color);
        // Checked in all four rows: the switch reports a click when it is off and when it is muted
        // too.
        QSignalSpy toggled(outro, SIGNAL(toggled()));
        clickCentre(outro);
        QCOMPARE(toggled.size(), 1);
    }

    // The snippet flips isMuted in its own handler, so the button is expected just to report the
    // click. If the button flipped the flag itself as well, the two changes would cancel out and
    // the first check after the click would fail.
    void muteButtonShowsItsFlag()
    {
        QQuickItem *button = show("MuteButtonComponent { height: 64; onToggled: isMuted = !isMuted }");
        QVERIFY(button);
        QQuickItem *icon = findItem(button, "muteIcon");
        // The question mark ends the file name, which matters because "volume" alone would also
        // match the volume_mute icon.
        QVERIFY(icon->property("source").toString().contains("Icons/common/volume?"));
        QCOMPARE(button->childItems().first()->property("color").value<QColor>(), AppStyle::color().darkMid);
        clickCentre(button);
        QCOMPARE(button->property("isMuted").toBool(), true);
        QVERIFY(icon->property("source").toString().contains("Icons/common/volume_mute"));
        QCOMPARE(button->childItems().first()->property("color").value<QColor>(), AppStyle::color().bright);
        clickCentre(button);
        QCOMPARE(button->property("isMuted").toBool(), false);
    }

    // At 120 bpm a column lasts 8 seconds, so label 36 reads 288 seconds, or 4:48. A column is 72
    // pixels wide after a left padding of 4, which makes 9 pixels a second: a click at 220 gives
    // (220 - 4) / 9 = 24.
    void rulerLabelsAndClicks_data()
    {
        QTest::addColumn<int>("bpm");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<QString>("lastLabel");
        QTest::addColumn<double>("clickX");
        QTest::addColumn<double>("seconds");
        QTest::newRow("120, 36 blocks, label 3") << 120 << 36 << "4:48" << 220.0 << 24.0;
        QTest::newRow("120, between labels") << 120 << 36 << "4:48" << 40.0 << 4.0;
        // A click inside the padding would come out negative, (1 - 4) / 9, and is held at zero.
        QTest::newRow("left padding") << 120 << 36 << "4:48" << 1.0 << 0.0;
        // With no columns label 0 is still there, and clicks still turn into seconds, since the
        // scale depends on the tempo and not on the number of columns.
        QTest::newRow("no columns") << 120 << 0 << "0:00" << 40.0 << 4.0;
        // A tempo of zero gives no time scale, so labels and clicks both read zero, while the four
        // columns keep their labels and positions.
        QTest::newRow("no tempo") << 0 << 4 << "0:00" << 220.0 << 0.0;
    }
    // The ruler is made 2800 wide so that the last label of 36 columns, at 4 + 72 * 36 = 2596,
    // fits inside the window.
    void rulerLabelsAndClicks()
    {
        QFETCH(int, bpm);
        QFETCH(int, blocks);
        QFETCH(QString, lastLabel);
        QFETCH(double, clickX);
        QFETCH(double, seconds);
        QQuickItem *ruler = show(
            QStringLiteral("MacTimelineRuler { width: 2800; bpm: %1; blockCount: %2 }").arg(bpm).arg(blocks).toUtf8(),
            QSize(2800, 60));
        QVERIFY(ruler);
        // The snippet sets no height, so 32 is the ruler's own, and the click at y 16 falls on its
        // middle.
        QCOMPARE(ruler->height(), 32.0);
        // Labels mark column edges, so they run up to the number of columns and the one after that
        // must not exist.
        QVERIFY(!findItem(ruler, QStringLiteral("rulerLabel%1").arg(blocks + 1)));
        QQuickItem *last = findItem(ruler, QStringLiteral("rulerLabel%1").arg(blocks));
        QVERIFY(last);
        QCOMPARE(last->property("text").toString(), lastLabel);
        QCOMPARE(last->mapToItem(ruler, QPointF(0, 0)).x(), 4.0 + 72 * blocks);
        QSignalSpy scrubbed(ruler, SIGNAL(scrubbed(double)));
        click(ruler, QPointF(clickX, 16));
        // A plain click, press and release together, must report one position and not two.
        QCOMPARE(scrubbed.size(), 1);
        QCOMPARE(scrubbed.first().first().toDouble(), seconds);
    }
};

QTEST_MAIN(TestTimelineCells)
#include "tst_TimelineCells.moc"

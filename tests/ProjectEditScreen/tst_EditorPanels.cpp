// The editor screen's small parts: the minutes-and-seconds text, the block count, and
// the volume slider's drags (relative, clamped, and none at all on a bar without width).

#include "Screen/ProjectEditScreenController.h"
#include "tests/support/ItemWindow.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

// Checks two pure text functions against tables, and a QML slider by sending real mouse events to
// it in a window. For the slider, sliderWindow builds the item from QML text and drag plays the
// gesture; the tests then compare the item's properties with the volumeEdited signals it sent. The
// import path and the rendering backend are set once, before the first window is made.
class TestEditorPanels : public QObject {
    Q_OBJECT

    QQmlEngine m_engine;

    // A slider of `width` at 20, 20 in a window of its own, seeded with `volume`.
    std::unique_ptr<QQuickWindow> sliderWindow(double width, double volume, QQuickItem **slider)
    {
        QQmlComponent component(&m_engine);
        // The two values are put into the QML text in order: 240 and 0.5 give "width: 240; volume:
        // 0.5".
        component.setData(
            QStringLiteral(
                "import QtQuick\nimport Melvaron.ProjectEdit\nVolumeSlider { x: 20; y: 20; width: %1; volume: %2 }")
                .arg(width)
                .arg(volume)
                .toUtf8(),
            QUrl());
        *slider = qobject_cast<QQuickItem *>(component.create());
        // A mistake in the QML or a module that is not found gives no item; the errors are logged,
        // since the caller sees just a null window.
        if (!*slider) {
            qWarning() << component.errors();
            return nullptr;
        }
        auto window = windowHolding(*slider, QSize(1200, 100));
        window->show();
        // Mouse events need a window that is on screen, so a window that does not appear counts as
        // a failure.
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }

    // Moves in four steps of whole pixels, so the slider sees a passing drag and not one jump. A
    // dx of 30 goes through 7, 15, 22 and 30.
    static void drag(QQuickWindow *window, QPoint from, int dx)
    {
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(window, from + QPoint(dx * step / 4, 0), 10);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, 0));
    }

private slots:
    void initTestCase()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/"));
        // Must be set before the first Qt Quick window is made. Software rendering lets the test
        // run without a graphics card.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    void formatPlaybackTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0:00";
        QTest::newRow("59.4") << 59.4 << "0:59";
        // Seconds are rounded before they are split into minutes: 59.5 becomes 60 and carries over
        // to 1:00, not 0:60.
        QTest::newRow("59.5") << 59.5 << "1:00";
        QTest::newRow("72.9") << 72.9 << "1:13";
        QTest::newRow("125") << 125.0 << "2:05";
        // Rounds to zero and must not keep its minus sign.
        QTest::newRow("-0.4") << -0.4 << "0:00";
        QTest::newRow("-3") << -3.0 << "0:00";
        // There is no hours part; the minutes go on counting past 59.
        QTest::newRow("3600") << 3600.0 << "60:00";
        QTest::newRow("3725") << 3725.0 << "62:05";
        // A tempo of 0 from the service makes the song endless.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0:00";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0:00";
        QTest::newRow("beyond 64 bits") << 1e300 << "0:00";
    }
    void formatPlaybackTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        // The leading colons reach the free function, which this slot's own name would hide.
        QCOMPARE(::formatPlaybackTime(seconds), text);
    }

    void blockCountText_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << qint64(1) << false << "1 block";
        // The Japanese text has one form for 1 and for other counts, unlike the English one.
        QTest::newRow("1 ja") << qint64(1) << true << "1 ブロック";
        QTest::newRow("0") << qint64(0) << false << "0 blocks";
        QTest::newRow("12") << qint64(12) << false << "12 blocks";
        QTest::newRow("0 ja") << qint64(0) << true << "0 ブロック";
    }
    void blockCountText()
    {
        QFETCH(qint64, count);
        QFETCH(bool, japanese);
        QFETCH(QString, text);
        QCOMPARE(ProjectEditScreenController::blockCountText(count, japanese), text);
    }

    // From 0.5, a quarter of the bar to the right is 0.75; far past either end is 1 or 0.
    void sliderDragsRelativeToItsStart_data()
    {
        QTest::addColumn<double>("barShare");
        QTest::addColumn<double>("expected");
        QTest::newRow("quarter right") << 0.25 << 0.75;
        // A drag of three bar widths from 0.5 would give 3.5 and is held at 1; to the left, -2.5
        // is held at 0.
        QTest::newRow("far right") << 3.0 << 1.0;
        QTest::newRow("far left") << -3.0 << 0.0;
    }
    void sliderDragsRelativeToItsStart()
    {
        QFETCH(double, barShare);
        QFETCH(double, expected);
        QQuickItem *slider = nullptr;
        auto window = sliderWindow(240, 0.5, &slider);
        QVERIFY(window);
        QQuickItem *bar = slider->findChild<QQuickItem *>(QStringLiteral("volumeBar"));
        // On a bar wider than 100 pixels one pixel is less than 0.01, so rounding to whole pixels
        // stays within the tolerance of 0.02 below.
        QVERIFY(bar && bar->width() > 100);
        // The signal is declared in QML and has no C++ member to point to, so it is connected by
        // its text form.
        QSignalSpy edited(slider, SIGNAL(volumeEdited(double)));
        // A press at the bar's right end does not jump there.
        const QPoint start = bar->mapToScene(QPointF(bar->width() - 2, bar->height() / 2)).toPoint();
        drag(window.get(), start, int(std::lround(bar->width() * barShare)));
        QTRY_VERIFY(!edited.isEmpty());
        QVERIFY(qAbs(slider->property("internalVolume").toDouble() - expected) < 0.02);
        // A drag may send several values on its way; the last one has to agree with where the
        // slider ends.
        QVERIFY(qAbs(edited.last().at(0).toDouble() - expected) < 0.02);
        QVERIFY(!slider->property("dragging").toBool());
    }

    void pressWithoutMovingChangesNothing()
    {
        QQuickItem *slider = nullptr;
        auto window = sliderWindow(240, 0.5, &slider);
        QVERIFY(window);
        QQuickItem *bar = slider->findChild<QQuickItem *>(QStringLiteral("volumeBar"));
        QSignalSpy edited(slider, SIGNAL(volumeEdited(double)));
        // At 0.9 of the bar while the volume is 0.5, so a slider that jumped to the press would be
        // noticed.
        const QPoint at = bar->mapToScene(QPointF(bar->width() * 0.9, bar->height() / 2)).toPoint();
        QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, at);
        // Shows that the press reached the slider. Without this, a press that missed it would pass
        // as having changed nothing.
        QTRY_VERIFY(slider->property("dragging").toBool());
        QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, at);
        QTRY_VERIFY(!slider->property("dragging").toBool());
        QCOMPARE(edited.size(), 0);
        QCOMPARE(slider->property("internalVolume").toDouble(), 0.5);
    }

    // A bar that has no width ignores drags: nothing non-finite comes out of it.
    void zeroWidthBarIgnoresDrags()
    {
        QQuickItem *slider = nullptr;
        auto window = sliderWindow(40, 0.5, &slider); // all of it taken by the icon and the spacing
        QVERIFY(window);
        QQuickItem *bar = slider->findChild<QQuickItem *>(QStringLiteral("volumeBar"));
        QVERIFY(bar);
        QCOMPARE(bar->width(), 0.0);
        QSignalSpy edited(slider, SIGNAL(volumeEdited(double)));
        drag(window.get(), bar->mapToScene(QPointF(0, bar->height() / 2)).toPoint(), 30);
        // There is no event to wait for when nothing should happen, so a short fixed wait gives a
        // late signal time to arrive.
        QTest::qWait(50);
        QCOMPARE(edited.size(), 0);
        const double volume = slider->property("internalVolume").toDouble();
        // Dividing a drag by a width of 0 would give infinity or not a number; this check names
        // that case apart from a merely wrong volume.
        QVERIFY(std::isfinite(volume));
        QCOMPARE(volume, 0.5);
    }
};

QTEST_MAIN(TestEditorPanels)
#include "tst_EditorPanels.moc"

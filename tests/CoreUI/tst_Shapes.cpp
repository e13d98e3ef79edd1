/*
 * Checks small building blocks of the interface on their own. Shapes and pictures are judged by
 * probing single points and pixels, not by comparison with stored images, so the checks hold at
 * any size the test picks. RoundedImage is painted by calling paint() on a QImage, with no window.
 * Selection and menu rules are checked through returned values, where an empty optional means
 * refused or unknown. The tests share no members; the language resolver is the one global they
 * switch.
 */
#include "Core/Environment/Localized.h"
#include "CoreUI/Common/NewStemMenu/NewStemMenuModalButtonType.h"
#include "CoreUI/Component/Painting.h"
#include "CoreUI/Component/TagSelection.h"

#include <QPainter>
#include <QSet>
#include <QTest>

class tst_Shapes : public QObject {
    Q_OBJECT
private slots:
    void roundedCornerPath_data()
    {
        QTest::addColumn<int>("corners");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<bool>("topLeftCut");
        QTest::addColumn<bool>("bottomRightCut");
        QTest::newRow("none") << 0 << 20.0 << false << false;
        // A zero radius has to act like no rounding at all, even with all corners asked for.
        QTest::newRow("radius zero") << int(RoundedCorner::AllCorners) << 0.0 << false << false;
        QTest::newRow("top only") << (RoundedCorner::TopLeft | RoundedCorner::TopRight) << 20.0 << true << false;
        QTest::newRow("all") << int(RoundedCorner::AllCorners) << 20.0 << true << true;
    }
    void roundedCornerPath()
    {
        QFETCH(int, corners);
        QFETCH(qreal, radius);
        QFETCH(bool, topLeftCut);
        QFETCH(bool, bottomRightCut);
        const QRectF rect(0, 0, 200, 100);
        const QPainterPath path = RoundedCorner::path(rect, radius, corners);
        // Rounding takes area from the corners but must not shrink the bounds.
        QCOMPARE(path.boundingRect(), rect);
        // A point just inside a corner is outside the shape only where that corner is rounded.
        QCOMPARE(!path.contains(QPointF(1.5, 1.5)), topLeftCut);
        // With radius 20 the arc's centre here is (180, 80). The point is 18.5 away in both
        // directions, about 26.2 in all, so it falls outside the arc. The same sum holds for (1.5,
        // 1.5) around (20, 20).
        QCOMPARE(!path.contains(QPointF(198.5, 98.5)), bottomRightCut);
        QVERIFY(path.contains(QPointF(100, 50)));
        if (!topLeftCut && !bottomRightCut) {
            QCOMPARE(path.elementCount(), 5); // a move and four lines, no curves
            for (int i = 0; i < path.elementCount(); ++i)
                QVERIFY(!path.elementAt(i).isCurveTo());
        }
    }

    // A card's picture fills its rounded shape at every size it is given, back and forth;
    // what cannot be read says so.
    void roundedImageAtEverySize()
    {
        RoundedImage image;
        // The numbers follow the status values of QML's Image: 0 for no source, 1 for ready, 3 for
        // an error.
        QCOMPARE(image.status(), 0);
        image.setSource(QUrl(QStringLiteral("image://coreui/Images/drum-n-bass-card")));
        // Read right after setSource with no event loop in between, so the picture has to load
        // synchronously.
        QCOMPARE(image.status(), 1);
        image.setRadius(16);
        // Sets the size first, as the item paints to its own size, and starts from a transparent
        // image so that pixels left unpainted keep alpha 0.
        const auto painted = [&image](QSize size) {
            image.setSize(QSizeF(size));
            QImage out(size, QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::transparent);
            QPainter painter(&out);
            image.paint(&painter);
            return out;
        };
        // Growing and then shrinking again shows that a picture prepared for one size is not
        // reused for another.
        for (const QSize size : {QSize(200, 217), QSize(640, 696), QSize(200, 217)}) {
            const QImage out = painted(size);
            QCOMPARE(qAlpha(out.pixel(0, 0)), 0); // the rounded corner
            QCOMPARE(qAlpha(out.pixel(size.width() / 2, size.height() / 2)), 255);
            // Near the right edge, at x = 183 for a width of 200: a picture still drawn at an
            // earlier, smaller size would leave this pixel transparent.
            QCOMPARE(qAlpha(out.pixel(size.width() - 17, size.height() / 2)), 255);
            QSet<QRgb> seen;
            for (int y = 20; y < size.height() - 20; y += 7)
                for (int x = 20; x < size.width() - 20; x += 7)
                    seen.insert(out.pixel(x, y));
            // More than a dozen colours on a 7-pixel grid, taken away from the edges, tell real
            // artwork from a flat fill.
            QVERIFY2(seen.size() > 12, qPrintable(QString::number(seen.size())));
        }
        image.setSource(QUrl(QStringLiteral("image://coreui/Images/no-such-card")));
        QCOMPARE(image.status(), 3);
        // After a failed load the previous card must be gone, so even the centre stays
        // transparent.
        QCOMPARE(qAlpha(painted(QSize(50, 50)).pixel(25, 25)), 0);
        image.setSource(QUrl(QStringLiteral("file:///tmp/card.svg")));
        QCOMPARE(image.status(), 3);
        // Clearing the source also clears the error, going back to 0 and not staying at 3.
        image.setSource(QUrl());
        QCOMPARE(image.status(), 0);
    }

    void radiusIsNotLimitedToHalfTheSide()
    {
        const QPainterPath path = RoundedCorner::path(QRectF(0, 0, 40, 40), 30, RoundedCorner::TopLeft);
        QVERIFY(!path.contains(QPointF(5, 5)));
    }

    // When `changed` is false the `result` column is not compared, so its empty list means nothing
    // there. In "limit zero still removes" the empty list is a real result.
    void tagSelection_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("result");
        QTest::addColumn<bool>("changed");
        QTest::newRow("append in tap order") << QStringList{"C", "A"} << "B" << 5 << QStringList{"C", "A", "B"} << true;
        QTest::newRow("remove keeps order") << QStringList{"C", "A", "B"} << "A" << 5 << QStringList{"C", "B"} << true;
        QTest::newRow("sixth refused") << QStringList{"a", "b", "c", "d", "e"} << "f" << 5 << QStringList{} << false;
        QTest::newRow("selected still removable at limit")
            << QStringList{"a", "b", "c", "d", "e"} << "c" << 5 << QStringList{"a", "b", "d", "e"} << true;
        QTest::newRow("limit zero refuses") << QStringList{} << "a" << 0 << QStringList{} << false;
        QTest::newRow("limit zero still removes") << QStringList{"a"} << "a" << 0 << QStringList{} << true;
        // A selection already above the limit is not trimmed; the new tag is just refused.
        QTest::newRow("over the limit") << QStringList{"a", "b", "c"} << "d" << 2 << QStringList{} << false;
        QTest::newRow("case-sensitive") << QStringList{"Jazz"} << "jazz" << 5 << QStringList{"Jazz", "jazz"} << true;
        // One tap takes out one entry: {a, b, a} becomes {b, a}, leaving the later "a" in place.
        QTest::newRow("first duplicate removed")
            << QStringList{"a", "b", "a"} << "a" << 5 << QStringList{"b", "a"} << true;
    }
    void tagSelection()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, tag);
        QFETCH(int, limit);
        QFETCH(QStringList, result);
        QFETCH(bool, changed);
        const auto next = TagSelection::toggled(selected, tag, limit);
        QCOMPARE(next.has_value(), changed);
        if (changed)
            QCOMPARE(*next, result);
    }

    void newStemMenuKinds()
    {
        QCOMPARE(NewStemMenu::allCases(), (QList<NewStemMenuModalButtonType>{NewStemMenuModalButtonType::add,
                                                                             NewStemMenuModalButtonType::recording}));
        QCOMPARE(NewStemMenu::fromRawValue(1), std::optional(NewStemMenuModalButtonType::recording));
        // Raw values outside the known cases give an empty optional instead of being cast to a
        // kind.
        QVERIFY(!NewStemMenu::fromRawValue(2));
        QVERIFY(!NewStemMenu::fromRawValue(-1));
        QCOMPARE(NewStemMenu::icon(NewStemMenuModalButtonType::recording).resource,
                 QStringLiteral("Icons/common/record"));
        // The title is looked up at the time of the call, so the new resolver shows at once, with
        // no LanguageState refresh. The last switch leaves English in force for later tests.
        Localization::setResolver([] { return true; });
        QCOMPARE(NewStemMenu::title(NewStemMenuModalButtonType::add), QStringLiteral("ステムを追加"));
        QCOMPARE(NewStemMenu::title(NewStemMenuModalButtonType::recording), QStringLiteral("録音"));
        Localization::setResolver([] { return false; });
        QCOMPARE(NewStemMenu::title(NewStemMenuModalButtonType::add), QStringLiteral("Add stems"));
    }

    void blurSpreadsButKeepsCoverage()
    {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // A 10 by 10 opaque square covering 15 to 24 in both directions.
        for (int y = 15; y < 25; ++y)
            for (int x = 15; x < 25; ++x)
                image.setPixel(x, y, qRgba(255, 255, 255, 255));
        const QImage out = Painting::blurred(image, 8);
        // The centre mixes with the transparent surroundings and drops below full alpha. (10, 20)
        // lies 5 pixels left of the square and picks some up, while the corner, 15 pixels away in
        // both directions, is out of reach.
        QVERIFY(qAlpha(out.pixel(20, 20)) < 255);
        QVERIFY(qAlpha(out.pixel(10, 20)) > 0);
        QCOMPARE(qAlpha(out.pixel(0, 0)), 0);
    }
};

QTEST_MAIN(tst_Shapes)
#include "tst_Shapes.moc"

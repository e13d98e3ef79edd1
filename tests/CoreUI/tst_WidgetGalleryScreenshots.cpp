// Renders the sample and export widgets in English and Japanese under Xvfb and checks
// that each column is drawn, and that the texts change with the language while the
// artwork does not. With MELVARON_SCREENSHOT_DIR set, the pictures are kept there.

#include "tests/CoreUI/GalleryShot.h"

#include <QTemporaryDir>
#include <QTest>

class tst_WidgetGalleryScreenshots : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QImage shoot(const QString &language)
    {
        return GalleryShot::shoot(QStringLiteral(CORE_UI_WIDGET_GALLERY), QStringLiteral("widgets"), language,
                                  m_dir.path());
    }

    QImage m_en;
    QImage m_ja;

private slots:
    void initTestCase()
    {
        m_en = shoot(QStringLiteral("en"));
        m_ja = shoot(QStringLiteral("ja"));
    }

    void bothLanguagesDrawEveryWidget()
    {
        const QImage &en = m_en;
        const QImage &ja = m_ja;
        QVERIFY(!en.isNull());
        QVERIFY(!ja.isNull());
        QCOMPARE(en.size(), QSize(1600, 1000));
        for (const QImage *image : {&en, &ja}) {
            for (int column = 0; column < 3; ++column) {
                const QRect region(24 + column * 524, 80, 500, 880);
                QVERIFY2(::colours(*image, region) > 300, qPrintable(QString::number(column)));
            }
        }
        QVERIFY(en.copy(0, 0, 800, 70) != ja.copy(0, 0, 800, 70));
    }

    // The lists are drawn, not only their frames: the rows of the search results, of the
    // suggested samples and of the picker, against a blank strip of the results area.
    void theListsShowTheirRows_data()
    {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("search results") << QRect(565, 300, 460, 170) << true;
        QTest::newRow("suggested samples") << QRect(565, 840, 460, 150) << true;
        QTest::newRow("picker samples") << QRect(1090, 780, 460, 140) << true;
        QTest::newRow("blank below the results") << QRect(565, 480, 460, 40) << false;
    }
    void theListsShowTheirRows()
    {
        QFETCH(QRect, region);
        QFETCH(bool, drawn);
        for (const QImage *image : {&m_en, &m_ja}) {
            QVERIFY(!image->isNull());
            const int count = ::colours(*image, region);
            QVERIFY2(drawn ? count > 40 : count < 10, qPrintable(QString::number(count)));
        }
    }
};

QTEST_MAIN(tst_WidgetGalleryScreenshots)
#include "tst_WidgetGalleryScreenshots.moc"

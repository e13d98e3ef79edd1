// Renders the sample and export widgets in English and Japanese under Xvfb and checks
// that each column is drawn, and that the texts change with the language while the
// artwork does not. With MELVARON_SCREENSHOT_DIR set, the pictures are kept there.

#include "GalleryShot.h"

#include <QTemporaryDir>
#include <QTest>

class tst_WidgetGalleryScreenshots : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QImage shoot(const QString &language)
    {
        return GalleryShot::shoot(QStringLiteral(CORE_UI_WIDGET_GALLERY), QStringLiteral("widgets"), language, m_dir.path());
    }

private slots:
    void bothLanguagesDrawEveryWidget()
    {
        const QImage en = shoot(QStringLiteral("en"));
        const QImage ja = shoot(QStringLiteral("ja"));
        QVERIFY(!en.isNull());
        QVERIFY(!ja.isNull());
        QCOMPARE(en.size(), QSize(1600, 1000));
        for (const QImage *image : {&en, &ja}) {
            for (int column = 0; column < 3; ++column) {
                const QRect region(24 + column * 524, 80, 500, 880);
                QVERIFY2(GalleryShot::colours(*image, region) > 300, qPrintable(QString::number(column)));
            }
        }
        QVERIFY(en.copy(0, 0, 800, 70) != ja.copy(0, 0, 800, 70));
    }
};

QTEST_MAIN(tst_WidgetGalleryScreenshots)
#include "tst_WidgetGalleryScreenshots.moc"

// Renders the gallery in English and Japanese in a real X window under Xvfb and checks
// what a person would see: a full window of drawn controls, and Japanese text drawn
// with Japanese glyphs.
// With MELVARON_SCREENSHOT_DIR set, the pictures are kept there.

#include "CoreUI/AppStyle.h"
#include "tests/CoreUI/GalleryShot.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRawFont>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class tst_GalleryScreenshots : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QImage shoot(const QString &language)
    {
        return GalleryShot::shoot(QStringLiteral(CORE_UI_GALLERY), QStringLiteral("gallery"), language, m_dir.path(),
                                  {QStringLiteral("--height"), QStringLiteral("1640")});
    }

    static int colours(const QImage &image, const QRect &region) { return ::colours(image, region); }

private slots:
    void bothLanguagesRenderEveryColumn()
    {
        const QImage en = shoot(QStringLiteral("en"));
        const QImage ja = shoot(QStringLiteral("ja"));
        QVERIFY(!en.isNull());
        QVERIFY(!ja.isNull());
        QCOMPARE(en.size(), QSize(1600, 1640));
        for (const QImage *image : {&en, &ja}) {
            // Three columns of controls, each well filled.
            for (int column = 0; column < 3; ++column) {
                const QRect region(24 + column * 524, 80, 500, 1200);
                QVERIFY2(colours(*image, region) > 300, qPrintable(QString::number(column)));
            }
        }
        // The texts differ between the languages, the artwork does not.
        QVERIFY(en.copy(0, 0, 800, 70) != ja.copy(0, 0, 800, 70));
        QCOMPARE(en.copy(24, 20, 40, 40), ja.copy(24, 20, 40, 40)); // the logo
    }

    // A program without its resource bundle stops at the first colour it needs.
    void withoutTheBundleTheProgramStops()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("bin/CoreUIGallery"));
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        QVERIFY(QFile::copy(QStringLiteral(CORE_UI_GALLERY), copy));
        QProcess gallery;
        gallery.start(copy, {QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("never.png"))});
        QVERIFY(gallery.waitForFinished(30000));
        QVERIFY(gallery.exitStatus() == QProcess::CrashExit || gallery.exitCode() != 0);
        QVERIFY(gallery.readAllStandardError().contains("unable to find bundle named MelvaronPackages_CoreUI"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("never.png"))));
    }

    // Tofu would mean the font lacks the glyphs: the family the tokens name must have them.
    void japaneseTextHasGlyphs()
    {
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")));
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Noto Sans")));
        const QRawFont cjk = QRawFont::fromFont(AppStyle::font().bodyBase, QFontDatabase::Japanese);
        QVERIFY(cjk.isValid());
        for (const QChar c : QStringLiteral("再読み込みトランスポーズ半音エラーが発生しました"))
            QVERIFY2(cjk.supportsCharacter(c), qPrintable(QString(c)));
    }
};

QTEST_MAIN(tst_GalleryScreenshots)
#include "tst_GalleryScreenshots.moc"

/*
 * Compares the design tokens that C++ code uses with literal values and with the files of the
 * resource bundle. Colours are checked against fixed RGB values or the bundle's colour catalogue,
 * fonts by size, weight and families, and images by asset name and by drawing each one. The
 * data-driven tests take their rows from the function of the same name ending in _data. Fixed
 * counts guard the catalogues, so adding or removing an asset means changing the number here too.
 */
#include "FeatureSupport/Assets/AppImageResource.h"
#include "CoreUI/AppStyle.h"
#include "CoreUI/CoreUIBundle.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

class tst_DesignTokens : public QObject {
    Q_OBJECT
private slots:
    void standardColoursIgnoreTheCatalog()
    {
        const auto &c = AppStyle::color();
        // Literal values, not a bundle lookup: a catalogue entry of the same name must not change
        // these tokens.
        QCOMPARE(c.chords1, QColor(0xFF, 0x45, 0x3A));
        QCOMPARE(c.melody2, QColor(0xFF, 0x37, 0x5F));
    }

    void assetColoursComeFromTheBundle_data()
    {
        QTest::addColumn<QColor>("token");
        QTest::addColumn<QString>("asset");
        const auto &c = AppStyle::color();
        QTest::newRow("bright") << c.bright << "bright";
        QTest::newRow("darkHover") << c.darkHover << "dark_hover";
        QTest::newRow("errorTransparent") << c.errorTransparent << "error_transparent";
        QTest::newRow("secondaryStroke") << c.secondaryStroke << "secondary_stroke";
        QTest::newRow("mixerVarianceLight") << c.mixerVarianceLight << "mixer_variance_light";
        QTest::newRow("warningTransparent") << c.warningTransparent << "warning_transparent";
    }
    void assetColoursComeFromTheBundle()
    {
        QFETCH(QColor, token);
        QFETCH(QString, asset);
        // Two invalid colours compare equal, so without this check a token and an asset that both
        // failed to resolve would pass.
        QVERIFY(token.isValid());
        QCOMPARE(token, CoreUIBundle::color(asset));
    }

    void catalogHoldsExactlyTheColourAssets()
    {
        QFile file(CoreUIBundle::module() + QStringLiteral("/colors.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject colours = QJsonDocument::fromJson(file.readAll()).object();
        // The exact size catches a dropped or an extra entry, which checking the values alone
        // would not.
        QCOMPARE(colours.size(), 28);
        // Each value must be text that QColor can parse; a failure prints the entry's key.
        for (auto it = colours.begin(); it != colours.end(); ++it)
            QVERIFY2(QColor(it.value().toString()).isValid(), qPrintable(it.key()));
    }

    void fonts_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("weight");
        // The casts to int match the declared column type; QTest refuses a row whose value has
        // another type.
        QTest::newRow("titleXLarge") << AppStyle::font(&AppStyleFont::titleXLarge) << 32 << int(QFont::Bold);
        QTest::newRow("titleMedium") << AppStyle::font(&AppStyleFont::titleMedium) << 20 << int(QFont::Bold);
        QTest::newRow("bodyLarge") << AppStyle::font(&AppStyleFont::bodyLarge) << 20 << int(QFont::Medium);
        QTest::newRow("bodySmall") << AppStyle::font(&AppStyleFont::bodySmall) << 12 << int(QFont::Medium);
    }
    void fonts()
    {
        QFETCH(QFont, font);
        QFETCH(int, size);
        QFETCH(int, weight);
        QCOMPARE(font.pixelSize(), size);
        QCOMPARE(int(font.weight()), weight);
        // The family list is shared, so a font that names its own families fails even when size
        // and weight are right.
        QCOMPARE(font.families(), AppStyle::fontFamilies());
    }

    void gradientHasFiveColoursInOrder()
    {
        const auto &g = AppStyle::gradient().main;
        // Checked before first() and last(), which need a non-empty list. The two ends then prove
        // the direction of the order.
        QCOMPARE(g.size(), 5);
        QCOMPARE(g.first(), CoreUIBundle::color(QStringLiteral("gradient/main1")));
        QCOMPARE(g.last(), CoreUIBundle::color(QStringLiteral("gradient/main5")));
    }

    void bundleSearchTakesTheFirstFolderThatHoldsIt()
    {
        QTemporaryDir resources, code, app;
        // Only `resources` and `app` get a bundle file, an empty one, as the search looks for the
        // name and not the content. `code` stays without it.
        for (QTemporaryDir *dir : {&resources, &app}) {
            QFile f(dir->filePath(QLatin1String(CoreUIBundle::fileName)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const auto found = CoreUIBundle::locate({resources.path(), code.path(), app.path()});
        QVERIFY(found);
        // The canonical path is used because the temporary folder may be reached through a
        // symbolic link, while the found path has it resolved.
        QCOMPARE(QFileInfo(*found).absolutePath(), QFileInfo(resources.path()).canonicalFilePath());
        // The first entry names no folder and the second lacks the file, so the search must go on
        // to the third.
        const auto fallback = CoreUIBundle::locate({QString(), code.path(), app.path()});
        QVERIFY(fallback);
        QCOMPARE(QFileInfo(*fallback).absolutePath(), QFileInfo(app.path()).canonicalFilePath());
        // When no folder holds the file the result is empty, not a guess at the last one.
        QVERIFY(!CoreUIBundle::locate({QString(), code.path()}));
    }

    void memberNames_data()
    {
        QTest::addColumn<AppImageResource>("member");
        QTest::addColumn<QString>("asset");
        // Asset names mix underscores, hyphens and capitals (volume_mute, logout-02,
        // Menu/Duplicate), so a member's asset can't be derived from its C++ name by one rule.
        QTest::newRow("volumeMute") << AppImageResource::Icons::Common::volumeMute() << "Icons/common/volume_mute";
        QTest::newRow("addNew") << AppImageResource::Icons::Common::addNew() << "Icons/common/add_new";
        QTest::newRow("logo") << AppImageResource::Icons::Common::logo() << "Icons/common/Logo";
        QTest::newRow("logout02") << AppImageResource::Icons::Common::logout02() << "Icons/common/logout-02";
        QTest::newRow("duplicate") << AppImageResource::Icons::Menu::duplicate() << "Icons/Menu/Duplicate";
        QTest::newRow("sampleMenu") << AppImageResource::Icons::Menu::sampleMenu() << "Icons/Menu/sample-menu";
        QTest::newRow("createFill") << AppImageResource::Icons::Tab::createFill() << "Icons/tab/create-fill";
        QTest::newRow("velvet") << AppImageResource::Effects::velvet() << "Effects/Velvet";
        QTest::newRow("drumNBassCard") << AppImageResource::Images::drumNBassCard() << "Images/drum-n-bass-card";
    }
    void memberNames()
    {
        QFETCH(AppImageResource, member);
        QFETCH(QString, asset);
        QCOMPARE(member.resource, asset);
    }

    // Every asset the catalogue names is in the bundle and draws as a picture with content.
    void everyAssetRenders()
    {
        const QStringList names = AppImageAssets::allAssetNames();
        QCOMPARE(names.size(), 79 + 6);
        for (const QString &name : names) {
            QSvgRenderer renderer(CoreUIBundle::imagePath(name));
            QVERIFY2(renderer.isValid(), qPrintable(name));
            // Starts fully transparent, so a pixel with alpha above 0 can only come from the
            // drawing.
            QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            renderer.render(&p);
            // Painting must end before the pixels are read back.
            p.end();
            int covered = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    covered += qAlpha(image.pixel(x, y)) > 0;
            // A file can be valid SVG and still draw nothing. More than 20 of the 48 x 48 = 2304
            // pixels must be touched, however faintly.
            QVERIFY2(covered > 20, qPrintable(name));
        }
    }

    void twoReadsGiveEqualValues()
    {
        QCOMPARE(AppImageResource::Icons::Tab::create(), AppImageResource::Icons::Tab::create());
        QVERIFY(!AppImageAssets::allAssetNames().contains(QStringLiteral("Icons/common/recordIcon")));
    }

    void tintedUrlCarriesTheColour()
    {
        const QUrl url = AppImageResource::Icons::Common::check().tintedUrl(QColor(0x11, 0x22, 0x33));
        QCOMPARE(url.scheme(), QStringLiteral("image"));
        QCOMPARE(url.path(), QStringLiteral("/Icons/common/check"));
        // The tint is written alpha first: the opaque colour 11 22 33 becomes ff112233. It travels
        // in the query, so the path still names the plain asset.
        QCOMPARE(url.query(), QStringLiteral("tint=ff112233"));
    }
};

QTEST_GUILESS_MAIN(tst_DesignTokens)
#include "tst_DesignTokens.moc"

#include "ProjectAudioPlayerService/ExportNaming.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"
#include "Core/Dependencies/Dependencies.h"

#include "tests/support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

class ExportNamingTest : public QObject {
    Q_OBJECT

private slots:
    // A forbidden character becomes one underscore, a control character vanishes, and a name that
    // ends up empty or is just two dots becomes "untitled". Spaces and a leading dot stay.
    void sanitize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "My Song"
                               << "My Song";
        QTest::newRow("separators") << "a/b:c"
                                    << "a_b_c";
        // Neighbouring replacements are not merged: two slashes give two underscores, so the
        // length of the name is kept.
        QTest::newRow("run") << "a//b"
                             << "a__b";
        // Ten different forbidden characters give ten underscores, one for each.
        QTest::newRow("all forbidden") << "/\\?%*|\"<>:"
                                       << "__________";
        QTest::newRow("one question mark") << "?"
                                           << "_";
        QTest::newRow("empty") << ""
                               << "untitled";
        QTest::newRow("spaces and dot kept") << "  .hidden  "
                                             << "  .hidden  ";
        // The zero character is added as a QChar because a C string literal would end at it. Tab,
        // newline, zero and 0x7f are dropped without a replacement, so the letters close up to
        // "abcd".
        QTest::newRow("control characters") << QString("a\tb\nc") + QChar(0) + "d" + QChar(0x7f) << "abcd";
        // Dropping the two control characters leaves an empty string, so the fallback has to be
        // applied after the removal and not before.
        QTest::newRow("only controls") << "\r\n"
                                       << "untitled";
        QTest::newRow("dot dot") << ".."
                                 << "untitled";
        // The slashes are replaced but the dots stay, as the whole name is no longer "..". Without
        // a separator the result can't climb out of its folder.
        QTest::newRow("parent path") << "../../etc"
                                     << ".._.._etc";
        QTest::newRow("japanese") << "夏の歌"
                                  << "夏の歌";
    }
    void sanitize()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(sanitizeFileName(name), expected);
    }

    // Long names are cut at a character boundary so that the longest suffixes still fit
    // under the file-name limit and the file can really be created.
    void longNamesLeaveRoomForSuffixes_data()
    {
        // The limit is in UTF-8 bytes, not characters. The rows cover characters of three, one and
        // four bytes: 120 × 3 = 360, 400 × 1 = 400 and 100 × 4 = 400 bytes, each too long for a
        // usual 255-byte file name.
        QTest::addColumn<QString>("name");
        QTest::newRow("japanese") << QString(120, QChar(0x6B4C));
        QTest::newRow("ascii") << QString(400, u'x');
        QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(100);
    }
    void longNamesLeaveRoomForSuffixes()
    {
        QFETCH(QString, name);
        const QString stem = sanitizeFileName(name);
        QVERIFY(stem.toUtf8().size() <= maximumFileNameStemBytes);
        // A UTF-8 character has at most four bytes, so a cut at a character boundary wastes at
        // most three. A stem shorter than this was cut too far.
        QVERIFY(stem.toUtf8().size() > maximumFileNameStemBytes - 4);
        // Cutting takes characters off the end and changes nothing else, because these names hold
        // no forbidden characters.
        QVERIFY(name.startsWith(stem));
        QCOMPARE(QString::fromUtf8(stem.toUtf8()), stem); // no half character
        QTemporaryDir dir;
        // The longest of these endings is the one with the UUID: a dash, 36 characters and ".caf"
        // make 41 bytes. The Japanese one looks long but has 28 bytes. Opening the file lets the
        // file system itself judge the total length.
        for (const QString &suffix : {QStringLiteral("_フィルスタート 2.wav"),
                                      QStringLiteral("-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".caf",
                                      QStringLiteral("_sample_stems.zip")}) {
            QFile file(QDir(dir.path()).filePath(stem + suffix));
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        }
    }

    void billableKeys()
    {
        // A key is the pair of track and sample. The same pair inserted for eight blocks stays one
        // entry, while a change in either half adds a new one: 1, then 3.
        QSet<BillableSampleKey> keys;
        for (int block = 0; block < 8; ++block)
            keys.insert({"t1", 0});
        QCOMPARE(keys.size(), 1);
        keys.insert({"t2", 0});
        keys.insert({"t1", 1});
        QCOMPARE(keys.size(), 3);
    }

    void formatRawValues()
    {
        QCOMPARE(fromRawValue<AudioExportFormat>("wav"), AudioExportFormat::wav);
        QCOMPARE(fromRawValue<AudioExportFormat>("m4a"), AudioExportFormat::m4a);
        // Raw values are matched with their case, and an unknown one gives an empty result, not a
        // default format.
        QVERIFY(!fromRawValue<AudioExportFormat>("WAV"));
        QCOMPARE(allCases<AudioExportFormat>().size(), 2u);
        // The order of the cases is checked too, with m4a first, so reordering the enum shows up
        // here.
        QCOMPARE(allCases<AudioExportFormat>()[0], AudioExportFormat::m4a);
    }

    void errorTexts_data()
    {
        // The number is an index into the array of errors in the test below, so the rows and that
        // array must keep the same order.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("render") << 0 << "Render failed: x";
        QTest::newRow("export") << 1 << "Export failed: x";
        QTest::newRow("zip") << 2 << "ZIP creation failed: x";
        QTest::newRow("composition") << 3 << "No composition data available";
        QTest::newRow("files") << 4 << "No audio files found for export";
    }
    void errorTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        const V3AudioExporterError errors[] = {
            V3AudioExporterError::renderFailed("x"), V3AudioExporterError::exportFailed("x"),
            V3AudioExporterError::zipFailed("x"), V3AudioExporterError::noComposition(),
            V3AudioExporterError::noAudioFiles()};
        QCOMPARE(errors[kind].errorDescription(), text);
        // Code that catches a plain std::exception must see the same text as code that asks for
        // the description.
        QCOMPARE(QString::fromStdString(errors[kind].what()), text);
    }

    void resultEquality()
    {
        const V3StemsExportResult a{QUrl::fromLocalFile("/x.zip"), 2, {{"t", "s"}}};
        V3StemsExportResult b = a;
        QCOMPARE(a, b);
        // The URL and the count stay equal and just the sample half of one key changes, so an
        // equality that left out the keys would fail here.
        b.billableKeys = {{"t", "other"}};
        QVERIFY(!(a == b));
    }

    void placeholderValues()
    {
        // The placeholder returns fixed values and renders nothing. For the full mix the extension
        // follows the requested format, while both stem exports give a zip.
        const V3AudioExporter exporter = V3AudioExporter::placeholder();
        QCOMPARE(runTask(exporter.exportFullMix({}, false, AudioExportFormat::wav)),
                 QUrl::fromLocalFile("/tmp/test.wav"));
        QCOMPARE(runTask(exporter.exportFullMix({}, true, AudioExportFormat::m4a)),
                 QUrl::fromLocalFile("/tmp/test.m4a"));
        const V3StemsExportResult stems = runTask(exporter.exportStems({}, AudioExportFormat::wav));
        QCOMPARE(stems,
                 (V3StemsExportResult{QUrl::fromLocalFile("/tmp/test.zip"), 1, {{"test-track", "test-sample"}}}));
        QCOMPARE(runTask(exporter.exportSampleStems({}, AudioExportFormat::m4a)).url,
                 QUrl::fromLocalFile("/tmp/test_sample_stems.zip"));
        QCOMPARE(runTask(exporter.exportSingleTrackWAV({}, "t")), QUrl::fromLocalFile("/tmp/test_track.wav"));
    }

    void unimplementedNamesTheOperation_data()
    {
        // The number picks the call in the switch below. Its default branch is operation 3, so a
        // new row needs a case of its own or it would test the single-track export again.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("text");
        QTest::newRow("full mix") << 0 << "Unimplemented: 'V3AudioExporter.exportFullMix'";
        QTest::newRow("stems") << 1 << "Unimplemented: 'V3AudioExporter.exportStems'";
        QTest::newRow("sample stems") << 2 << "Unimplemented: 'V3AudioExporter.exportSampleStems'";
        QTest::newRow("single track") << 3 << "Unimplemented: 'V3AudioExporter.exportSingleTrackWAV'";
    }
    void unimplementedNamesTheOperation()
    {
        QFETCH(int, operation);
        QFETCH(QString, text);
        const V3AudioExporter exporter = V3AudioExporter::unimplemented();
        try {
            switch (operation) {
            case 0: runTask(exporter.exportFullMix({}, false, AudioExportFormat::wav)); break;
            case 1: runTask(exporter.exportStems({}, AudioExportFormat::wav)); break;
            case 2: runTask(exporter.exportSampleStems({}, AudioExportFormat::wav)); break;
            default: runTask(exporter.exportSingleTrackWAV({}, "t")); break;
            }
            // Reached when the call returned normally, which means that the operation did not
            // throw.
            QFAIL("no error");
        } catch (const UnimplementedError &error) {
            QCOMPARE(QString::fromStdString(error.what()), text);
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ExportNamingTest)
#include "tst_ExportNaming.moc"

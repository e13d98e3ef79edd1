/*
 * Exports and combines small WAV fixtures through AudioFileMixHelper, then reads the results back
 * with libsndfile to check format, length and level. The fixtures are written once into their own
 * folder, while the helper works in a second one, so a listing of that second folder shows what an
 * export left behind. Subfolders there are removed after each test, but a file placed directly in
 * its root stays. The combine test writes such a file and is declared last, after the tests that
 * compare the listing, since Qt Test runs slots in declaration order.
 */
#include "ProjectAudioPlayerService/AudioFileMixHelper.h"

#include "tests/support/RunTask.h"
#include "tests/ProjectAudioPlayerService/ExportTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

using namespace exporttest;

class AudioFileMixHelperTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_fixtures;
    QTemporaryDir m_temp;
    QString fixture(const QString &name) const { return QDir(m_fixtures.path()).filePath(name); }
    // Each call builds a new helper and file client over the same folder.
    AudioFileMixHelper helper() const
    {
        return AudioFileMixHelper::live(FileClient::live(m_temp.path(), m_temp.path()));
    }

    // Hidden files count too, so a leftover dot file would fail the tests that expect an exact
    // listing.
    QStringList filesUnderTemp() const
    {
        QStringList files;
        QDirIterator it(m_temp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

private slots:
    // The lengths differ so that the frame count of a result tells which input set it. At 0 Hz the
    // loud file is a constant 0.8, so its samples never change sign.
    void initTestCase()
    {
        writeTone(fixture("music.wav"), 20000, 0.25f);
        writeTone(fixture("vocal.wav"), 25000, 0.25f, 660);
        writeTone(fixture("loud.wav"), 8000, 0.8f, 0);
    }
    void cleanup()
    {
        for (const QString &entry : QDir(m_temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(QDir(m_temp.path()).filePath(entry)).removeRecursively();
    }

    // The longest input sets the length; the result is a real 16-bit stereo WAV for wav and zip alike,
    // and a hostile name stays a plain file name inside the temporary folder.
    void exportsRealWavOfTheLongestInput_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("wav") << int(AudioFileMixMasterExportType::wav) << "My Song"
                             << "My Song.wav";
        QTest::newRow("zip") << int(AudioFileMixMasterExportType::zip) << "My Song"
                             << "My Song.wav";
        // Slashes become underscores and the newline is dropped, so the name can't climb out of
        // the folder.
        QTest::newRow("escape") << int(AudioFileMixMasterExportType::wav) << "../../x\n"
                                << ".._.._x.wav";
    }
    void exportsRealWavOfTheLongestInput()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        const QUrl url = runTask(helper().exportProjectPlayerAudio(
            {{QUrl::fromLocalFile(fixture("vocal.wav")), std::nullopt, 0.0f}},
            {QUrl::fromLocalFile(fixture("music.wav"))}, AudioFileMixMasterExportType(type), std::nullopt, name));
        const QFileInfo info(url.toLocalFile());
        QCOMPARE(info.fileName(), fileName);
        QVERIFY(info.absoluteFilePath().startsWith(QDir(m_temp.path()).absolutePath() + "/"));
        // An exact match also proves that no intermediate file is left beside the result.
        QCOMPARE(filesUnderTemp(), QStringList{info.absoluteFilePath()});
        const ReadFile file = readFile(url.toLocalFile());
        QVERIFY(isWav16Stereo(file));
        QCOMPARE(file.frames, 25000);
        // The music sounds while it lasts; the take at volume 0 only sets the length.
        QVERIFY(file.rms(0, 20000) > 0.1);
        // Starting 100 frames after the music ends keeps the boundary itself out of the
        // measurement.
        QVERIFY(file.rms(20100, 25000) < 0.001);
    }

    void twoExportsWithOneNameKeepBothFiles()
    {
        // Cleanup doesn't run between the two calls, so the second export meets the first one's
        // file.
        const auto run = [&] {
            return runTask(helper().exportProjectPlayerAudio({}, {QUrl::fromLocalFile(fixture("music.wav"))},
                                                             AudioFileMixMasterExportType::wav, std::nullopt, "Same"));
        };
        const QUrl first = run();
        const QUrl second = run();
        QVERIFY(first != second);
        QVERIFY(QFile::exists(first.toLocalFile()) && QFile::exists(second.toLocalFile()));
    }

    void m4aExport()
    {
        const QUrl url = runTask(helper().exportProjectPlayerAudio(
            {}, {QUrl::fromLocalFile(fixture("music.wav"))}, AudioFileMixMasterExportType::m4a, std::nullopt, "Song"));
        QVERIFY(url.toLocalFile().endsWith("/Song.m4a"));
        QVERIFY(QFileInfo(url.toLocalFile()).size() > 1000);
    }

    void nothingToMixFailsAndWritesNothing()
    {
        // Caught by hand because the kind matters, not just the exception type.
        try {
            runTask(helper().exportProjectPlayerAudio({}, {}, AudioFileMixMasterExportType::wav, std::nullopt, "x"));
            QFAIL("no error");
        } catch (const AudioFileMixError &error) {
            QCOMPARE(error.kind, AudioFileMixError::Kind::notFoundSourceFile);
        }
        QVERIFY(filesUnderTemp().isEmpty());
    }

    void unreadableSourceFailsAndWritesNothing()
    {
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(helper().exportProjectPlayerAudio(
                                                     {}, {QUrl::fromLocalFile(fixture("missing.wav"))},
                                                     AudioFileMixMasterExportType::wav, std::nullopt, "x")));
        QVERIFY(filesUnderTemp().isEmpty());
    }

    // Overlaid files that sum past full scale saturate instead of wrapping round to the other sign.
    void combineOverlaysAndClips()
    {
        const QString output = QDir(m_temp.path()).filePath("combined.wav");
        // The old file has the same 20000 frames as the expected result, but peaks near 8192, so
        // the check for samples above 30000 would expose it.
        QFile::copy(fixture("music.wav"), output); // an earlier file there is replaced
        runTask(helper().combineAudioFiles({QUrl::fromLocalFile(fixture("loud.wav")),
                                            QUrl::fromLocalFile(fixture("loud.wav")),
                                            QUrl::fromLocalFile(fixture("music.wav"))},
                                           QUrl::fromLocalFile(output), AudioExportFormat::wav));
        const ReadFile file = readFile(output);
        QVERIFY(isWav16Stereo(file));
        QCOMPARE(file.frames, 20000);
        // Two constants of 0.8 plus music within ±0.25 give 1.35 to 1.85, past full scale
        // throughout. Wrapped, 1.35 would come out negative; averaged over three inputs, it would
        // be only about 14700.
        for (int64_t i = 0; i < 8000 * 2; ++i)
            QVERIFY2(file.samples[size_t(i)] > 30000, qPrintable(QString::number(file.samples[size_t(i)])));
        // Music alone has an RMS of about 0.25 / √2 = 0.177. Divided by three inputs it would be
        // 0.059 and fail.
        QVERIFY(file.rms(8000, 20000) > 0.1);
    }
};

QTEST_GUILESS_MAIN(AudioFileMixHelperTest)
#include "tst_AudioFileMixHelper.moc"

/*
 * Renders small audio graphs into real files in a temporary folder and reads the files back. A
 * helper builds an engine with a mixer and one player, starts the player and hands the graph to
 * the renderer. The tests then check the length and level of the result, what is left in the
 * folder after a cancellation, and how rendered files are packed into an archive. The folder is
 * shared by the tests and emptied after each one, so a listing shows what that test alone
 * produced.
 */
#include "ProjectAudioPlayerService/ExportRender.h"

#include "AudioGraph/AudioFile.h"
#include "AudioGraph/FilePlayer.h"
#include "AudioGraph/Mixer.h"
#include "Core/Task/Cancellation.h"
#include "tests/ProjectAudioPlayerService/ExportTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace AudioGraph;
using namespace exporttest;

namespace {

// Both channels hold the same 440 Hz sine, starting at phase zero. Its RMS is level / √2, which
// the length test relies on.
std::shared_ptr<PCMBuffer> tone(int64_t frames, float level)
{
    auto buffer = std::make_shared<PCMBuffer>(2, frames);
    buffer->setFrameLength(frames);
    for (int c = 0; c < 2; ++c)
        for (int64_t i = 0; i < frames; ++i)
            buffer->channel(c)[i] = level * float(std::sin(2 * M_PI * 440 * double(i) / 44100));
    return buffer;
}

// Cancels the export from inside the render after a few blocks, as a user's click would mid-way.
class CancellingNode : public Node {
public:
    // The node works on its own copy of the source. Cancelling that copy has to reach the token
    // the test took from the original, so copies share their state.
    explicit CancellingNode(CancellationSource source)
        : m_source(std::move(source))
    {
    }
    void render(const RenderContext &context, float *const *out) override
    {
        for (int c = 0; c < 2; ++c)
            std::fill(out[c], out[c] + context.frames, 0.1f);
        // Equality, not "at least", makes the cancellation happen once, in the third block. Blocks
        // rendered before it have already given the writer something to clean up.
        if (++m_blocks == 3)
            m_source.cancel();
    }

private:
    CancellationSource m_source;
    int m_blocks = 0;
};

} // namespace

class ExportRenderTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Hidden files are listed as well, so a temporary file with a leading dot counts as a
    // leftover.
    QStringList entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    // The player holds 30000 frames at level 0.3. Asking for fewer frames cuts the tone, asking
    // for more leaves silence after it. The player has to be started before the render, and it is
    // also passed in the list beside the engine.
    QUrl renderTone(AudioExportFormat format, int64_t frames, const QString &name)
    {
        Engine engine;
        auto mixer = std::make_shared<Mixer>(1.0f);
        auto player = std::make_shared<FilePlayer>();
        player->load(tone(30000, 0.3f));
        mixer->addInput(player);
        engine.setOutput(mixer);
        player->playFile();
        return ExportRender::renderToFile(engine, {player}, frames, m_dir.path(), name, format);
    }

private slots:
    void cleanup()
    {
        // Qt Test calls this after each test function and data row, which keeps the exact folder
        // listings below independent of the order of the tests.
        for (const QString &file : entries())
            QFile::remove(QDir(m_dir.path()).filePath(file));
    }

    // Exactly frameCount frames, sound where the player plays and silence after it.
    void wavHasTheRequestedLength()
    {
        const QUrl url = renderTone(AudioExportFormat::wav, 50000, "Song");
        QCOMPARE(url.toLocalFile(), QDir(m_dir.path()).filePath("Song.wav"));
        QCOMPARE(entries(), QStringList{"Song.wav"});
        const ReadFile file = readFile(url.toLocalFile());
        QVERIFY(isWav16Stereo(file));
        QCOMPARE(file.frames, 50000);
        // 0.3 / √2 is about 0.212. The remaining 20000 frames must be silent, which shows that the
        // player does not loop.
        QVERIFY(std::abs(file.rms(0, 30000) - 0.3 / std::sqrt(2.0)) < 0.01);
        QVERIFY(file.rms(30000, 50000) < 0.0001);
    }

    void m4aDecodesToTheSameLength()
    {
        const QUrl url = renderTone(AudioExportFormat::m4a, 44100, "Song");
        QCOMPARE(entries(), QStringList{"Song.m4a"});
        const auto audio = decodeAudioFile(QFile::encodeName(url.toLocalFile()).toStdString());
        // The decoded length may differ by less than 2048 frames, about 46 ms, where the WAV must
        // match exactly.
        QVERIFY2(std::abs(audio->frameLength() - 44100) < 2048, qPrintable(QString::number(audio->frameLength())));
    }

    void cancellationMidRenderLeavesNothing_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("wav") << int(AudioExportFormat::wav);
        QTest::newRow("m4a") << int(AudioExportFormat::m4a);
    }
    void cancellationMidRenderLeavesNothing()
    {
        QFETCH(int, format);
        CancellationSource source;
        Engine engine;
        // The graph has no file player, so the player list is empty and the sound comes from the
        // node itself.
        engine.setOutput(std::make_shared<CancellingNode>(source));
        QVERIFY_THROWS_EXCEPTION(CancelledError, ExportRender::renderToFile(engine, {}, 100000, m_dir.path(), "Song",
                                                                            AudioExportFormat(format), source.token()));
        // The file begun before the cancellation must be gone, and the engine must have been
        // stopped although the render ended with an exception.
        QCOMPARE(entries(), QStringList{});
        QVERIFY(!engine.isRunning());
    }

    // Packed files go; the archive holds them under their entry paths.
    void zipPacksAndRemovesItsFiles()
    {
        const FileClient fileClient = FileClient::live(m_dir.path(), m_dir.path());
        const QUrl a = renderTone(AudioExportFormat::wav, 1000, "Song_Drum");
        const QUrl b = renderTone(AudioExportFormat::wav, 1000, "Song_Bass");
        // Each pair holds the path inside the archive and the file to pack. The two differ here:
        // the files lie directly in the temporary folder, while their entries sit under "Song/".
        const QUrl zip = ExportRender::createZip(fileClient, {{"Song/Song_Drum.wav", a}, {"Song/Song_Bass.wav", b}},
                                                 m_dir.path(), "Song", AudioExportFormat::wav);
        QCOMPARE(QFileInfo(zip.toLocalFile()).fileName(), QString("Song_wav.zip"));
        QCOMPARE(entries(), QStringList{"Song_wav.zip"});
        // Unpacking goes to a second folder, so the files read back can't be the ones that were
        // packed.
        QTemporaryDir out;
        fileClient.unzipItem(zip, QUrl::fromLocalFile(out.path()));
        QVERIFY(isWav16Stereo(readFile(QDir(out.path()).filePath("Song/Song_Drum.wav"))));
        QVERIFY(isWav16Stereo(readFile(QDir(out.path()).filePath("Song/Song_Bass.wav"))));
    }

    void zipFailureLeavesNoArchive()
    {
        const FileClient fileClient = FileClient::live(m_dir.path(), m_dir.path());
        const QUrl a = renderTone(AudioExportFormat::wav, 1000, "Song_Drum");
        // An entry path that leads out of the archive is refused. The source file must survive
        // that, as files are removed after a successful pack, and no started archive may stay
        // behind.
        QVERIFY_THROWS_EXCEPTION(
            FileClientError,
            ExportRender::createZip(fileClient, {{"../escape.wav", a}}, m_dir.path(), "Song", AudioExportFormat::m4a));
        QCOMPARE(entries(), QStringList{"Song_Drum.wav"});
    }
};

QTEST_GUILESS_MAIN(ExportRenderTest)
#include "tst_ExportRender.moc"

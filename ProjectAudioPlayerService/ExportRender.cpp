/*
 * Pulls a fixed number of frames from a prepared engine into a WAV or M4A file, and packs finished
 * files into a zip. Every output goes through ExportFiles::writeAtomically, so a cancelled or
 * failed run leaves no partial file under the final name. renderToFile adds the engine's whole
 * cycle around writeRenderedFile: manual mode, start, players, render, teardown.
 */
#include "ProjectAudioPlayerService/ExportRender.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFileWriter.h"
#include "AudioGraph/OfflineRender.h"
#include "ProjectAudioPlayerService/ExportFiles.h"

#include <QDir>
#include <QFile>

using namespace AudioGraph;

namespace ExportRender {

namespace {

void tearDown(Engine &engine, const std::vector<std::shared_ptr<PlayerNode>> &players)
{
    for (const auto &player : players)
        player->stop();
    engine.stop();
    engine.reset();
}

} // namespace

// The engine must already be in manual rendering mode and started, with its players playing.
void writeRenderedFile(Engine &engine, int64_t frames, const QString &path, AudioExportFormat format,
                       const CancellationToken &cancellation)
{
    ExportFiles::writeAtomically(path, [&](const QString &temporaryPath) {
        const std::string file = QFile::encodeName(temporaryPath).toStdString();
        // The writer lives inside this callback, so it is destroyed before the file is renamed or,
        // on failure, removed.
        auto writer = format == AudioExportFormat::wav ? makeWavWriter(file) : makeM4AWriter(file, frames);
        int64_t written = 0;
        try {
            renderFrames(engine, frames, [&](const PCMBuffer &block) {
                // Checked once per block, so a cancellation takes effect at the next block and its
                // exception passes through unconverted.
                cancellation.throwIfCancelled();
                writer->write(block);
                written += block.frameLength();
            });
        } catch (const AudioError &error) {
            throw RenderError(error.what());
        }
        // A short render is an error even when the engine reported none; otherwise a truncated
        // file would take the final name.
        if (written != frames)
            throw RenderError("Rendered " + std::to_string(written) + " of " + std::to_string(frames) + " frames");
        writer->finish();
    });
}

QUrl renderToFile(Engine &engine, const std::vector<std::shared_ptr<PlayerNode>> &players, int64_t frameCount,
                  const QString &folder, const QString &fileName, AudioExportFormat format,
                  const CancellationToken &cancellation)
{
    cancellation.throwIfCancelled();
    const QString path = QDir(folder).filePath(fileName + QStringLiteral(".") + rawValue(format));
    engine.enableManualRenderingMode(4096);
    engine.start();
    for (const auto &player : players)
        player->play();
    // Both handlers tear the engine down before throwing. Only RenderError changes type; a
    // cancellation or file error reaches the caller as it was.
    try {
        writeRenderedFile(engine, frameCount, path, format, cancellation);
    } catch (const RenderError &error) {
        tearDown(engine, players);
        throw V3AudioExporterError::renderFailed(QString::fromStdString(error.what()));
    } catch (...) {
        tearDown(engine, players);
        throw;
    }
    tearDown(engine, players);
    return QUrl::fromLocalFile(path);
}

QUrl createZip(const FileClient &fileClient, const QList<std::pair<QString, QUrl>> &entries, const QString &folder,
               const QString &baseName, AudioExportFormat format)
{
    // The base name "Song" gives "Song_wav.zip" for wav and "Song.zip" for m4a.
    const QString path = QDir(folder).filePath(
        baseName + (format == AudioExportFormat::wav ? QStringLiteral("_wav") : QString()) + QStringLiteral(".zip"));
    ExportFiles::writeAtomically(path, [&](const QString &temporaryPath) {
        fileClient.zipFilesWithEntryPaths(entries, QUrl::fromLocalFile(temporaryPath));
    });
    // The sources are removed only once the zip has its final name, so a failed packing keeps
    // them.
    for (const auto &entry : entries) {
        try {
            fileClient.removeItem(entry.second);
        } catch (const FileClientError &) {
            // A packed file that cannot be removed only costs space in our own folder.
        }
    }
    return QUrl::fromLocalFile(path);
}

} // namespace ExportRender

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

QUrl renderToFile(Engine &engine, const std::vector<std::shared_ptr<PlayerNode>> &players, int64_t frameCount, const QString &folder,
                  const QString &fileName, AudioExportFormat format, const CancellationToken &cancellation)
{
    cancellation.throwIfCancelled();
    const QString path = QDir(folder).filePath(fileName + QStringLiteral(".") + rawValue(format));
    engine.enableManualRenderingMode(4096);
    engine.start();
    for (const auto &player : players)
        player->play();
    try {
        ExportFiles::writeAtomically(path, [&](const QString &temporaryPath) {
            const std::string file = QFile::encodeName(temporaryPath).toStdString();
            auto writer = format == AudioExportFormat::wav ? makeWavWriter(file) : makeM4AWriter(file);
            int64_t written = 0;
            try {
                renderFrames(engine, frameCount, [&](const PCMBuffer &block) {
                    cancellation.throwIfCancelled();
                    writer->write(block);
                    written += block.frameLength();
                });
            } catch (const AudioError &error) {
                throw V3AudioExporterError::renderFailed(QString::fromStdString(error.what()));
            }
            if (written != frameCount)
                throw V3AudioExporterError::renderFailed(QStringLiteral("Rendered %1 of %2 frames").arg(written).arg(frameCount));
            writer->finish();
        });
    } catch (...) {
        tearDown(engine, players);
        throw;
    }
    tearDown(engine, players);
    return QUrl::fromLocalFile(path);
}

QUrl createZip(const FileClient &fileClient, const QList<std::pair<QString, QUrl>> &entries, const QString &folder, const QString &baseName,
               AudioExportFormat format)
{
    const QString path =
        QDir(folder).filePath(baseName + (format == AudioExportFormat::wav ? QStringLiteral("_wav") : QString()) + QStringLiteral(".zip"));
    ExportFiles::writeAtomically(path, [&](const QString &temporaryPath) {
        fileClient.zipFilesWithEntryPaths(entries, QUrl::fromLocalFile(temporaryPath));
    });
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

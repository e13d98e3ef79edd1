#pragma once

// The last steps of every export: rendering an offline graph into a finished file, and packing
// finished files into an archive. Both write inside the export's own folder only.

#include "AudioGraph/Engine.h"
#include "AudioGraph/PlayerNode.h"
#include "Core/Client/FileClient.h"
#include "Core/Task/Cancellation.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>
#include <vector>

namespace ExportRender {

// Starts the players (already given their audio), renders exactly frameCount frames of the engine's output (stereo, 44100 Hz)
// into "<folder>/<fileName>.wav" (16-bit PCM, overs clipped) or ".m4a", and tears the graph down.
// The file is written under a temporary name and appears only when complete. A render that
// fails or comes up short throws V3AudioExporterError::renderFailed; cancellation throws
// CancelledError; in both cases nothing is left behind.
QUrl renderToFile(AudioGraph::Engine &engine, const std::vector<std::shared_ptr<AudioGraph::PlayerNode>> &players, int64_t frameCount,
                  const QString &folder, const QString &fileName, AudioExportFormat format, const CancellationToken &cancellation = {});

// Packs each (entry path, file) into "<folder>/<baseName>[_wav].zip" and then removes the packed
// files. The archive also appears only when complete; the file client's error passes unchanged.
QUrl createZip(const FileClient &fileClient, const QList<std::pair<QString, QUrl>> &entries, const QString &folder, const QString &baseName,
               AudioExportFormat format);

} // namespace ExportRender

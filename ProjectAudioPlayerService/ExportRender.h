#pragma once

// The last steps of every export: rendering an offline graph into a finished file, and packing
// finished files into an archive. Both write inside the export's own folder only.

#include "AudioGraph/AudioError.h"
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
QUrl renderToFile(AudioGraph::Engine &engine, const std::vector<std::shared_ptr<AudioGraph::PlayerNode>> &players,
                  int64_t frameCount, const QString &folder, const QString &fileName, AudioExportFormat format,
                  const CancellationToken &cancellation = {});

// A render that failed or came up short, as opposed to a file that could not be written.
class RenderError : public AudioGraph::AudioError {
public:
    using AudioGraph::AudioError::AudioError;
};

// Writes exactly `frames` frames of a running offline engine's output into "<path>" (a 16-bit WAV or
// an M4A), under a temporary name until complete. Throws RenderError when the render fails or comes
// up short, the writer's AudioGraph::AudioError when the file cannot be written, CancelledError
// when cancelled; nothing is left behind in any case.
void writeRenderedFile(AudioGraph::Engine &engine, int64_t frames, const QString &path, AudioExportFormat format,
                       const CancellationToken &cancellation = {});

// Packs each (entry path, file) into "<folder>/<baseName>[_wav].zip" and then removes the packed
// files. The archive also appears only when complete; the file client's error passes unchanged.
QUrl createZip(const FileClient &fileClient, const QList<std::pair<QString, QUrl>> &entries, const QString &folder,
               const QString &baseName, AudioExportFormat format);

} // namespace ExportRender

#pragma once

// The work behind the live V3AudioExporter. Each export runs in a fresh folder of its own inside
// the file client's temporary directory, so two exports never touch each other's files; a
// failed or cancelled export removes that folder and leaves nothing behind. The coroutines run on
// the calling (main) thread, which the audio fetcher needs; the decoding, stretching, effect
// processing, rendering and packing run on the thread pool, so the window never waits on them.

#include "Core/API/Entity/V3Project.h"
#include "Core/Audio/NormalizedBufferCache.h"
#include "Core/Client/FileClient.h"
#include "Core/Task/Cancellation.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

// Where an export gets the local files of audio paths: a map from each path it could fetch to its file.
struct ExportAudioSource {
    std::function<QCoro::Task<QMap<QString, QUrl>>(V3Project project, CancellationToken token)>
        fetchCompositionAudioFiles;
    std::function<QCoro::Task<QMap<QString, QUrl>>(QStringList paths, CancellationToken token)> fetchSampleAudioFiles;
    // The paths' local files did not decode: fetched once more. Empty: no second try.
    std::function<QCoro::Task<QMap<QString, QUrl>>(QStringList paths, CancellationToken token)> refetchAudioFiles;

    // The process's shared audio fetcher.
    static ExportAudioSource shared();
};

class ExporterSession {
public:
    ExporterSession(FileClient fileClient, ExportAudioSource audio,
                    NormalizedBufferCache &cache = NormalizedBufferCache::shared());

    QCoro::Task<QUrl> exportFullMix(V3Project project, bool mastered, AudioExportFormat format,
                                    CancellationToken token = {});
    QCoro::Task<V3StemsExportResult> exportStems(V3Project project, AudioExportFormat format,
                                                 CancellationToken token = {});
    QCoro::Task<V3StemsExportResult> exportSampleStems(V3Project project, AudioExportFormat format,
                                                       CancellationToken token = {});
    QCoro::Task<QUrl> exportSingleTrackWAV(V3Project project, QString trackId, CancellationToken token = {});

private:
    QCoro::Task<QUrl> fullMix(QString folder, V3Project project, bool mastered, AudioExportFormat format,
                              CancellationToken token);
    QCoro::Task<V3StemsExportResult> stems(QString folder, V3Project project, AudioExportFormat format,
                                           CancellationToken token);
    QCoro::Task<V3StemsExportResult> sampleStems(QString folder, V3Project project, AudioExportFormat format,
                                                 CancellationToken token);
    QCoro::Task<QUrl> singleTrack(QString folder, V3Project project, QString trackId, CancellationToken token);

    FileClient m_fileClient;
    ExportAudioSource m_audio;
    NormalizedBufferCache *m_cache;
};

// The exporter record over one session; each operation takes the calling task's token
// (withCancellation) when it is called.
V3AudioExporter makeV3AudioExporter(std::shared_ptr<ExporterSession> session);

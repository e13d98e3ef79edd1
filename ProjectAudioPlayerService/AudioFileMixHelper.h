#pragma once

// Mixes several audio files into one, offline and faster than real time.

#include "Core/Client/FileClient.h"
#include "Core/Entity/MasterEffect.h"
#include "Core/Entity/VocalPlayerResource.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"

#include <QCoroTask>
#include <QList>
#include <QUrl>

#include <functional>
#include <optional>
#include <stdexcept>

enum class AudioFileMixMasterExportType { wav, m4a, zip };

class AudioFileMixError : public std::runtime_error {
public:
    enum class Kind { notFoundAudioTrackURL, failedCreatingExporter, notFoundSourceFile, failedManualRendering };
    explicit AudioFileMixError(Kind kind);
    Kind kind;
};

struct AudioFileMixHelper {
    // Lays the files over each other, each from time zero, into `output` (replaced when present).
    std::function<QCoro::Task<QUrl>(QList<QUrl> sources, QUrl output, AudioExportFormat type)> combineAudioFiles;
    // Renders the vocal takes through their vocal chains and the music files through the master
    // chain into "<cleaned fileName>.wav" (16-bit; also for zip) or ".m4a", in a new folder of its
    // own inside the file client's temporary directory.
    std::function<QCoro::Task<QUrl>(QList<VocalPlayerResource> vocals, QList<QUrl> music,
                                    AudioFileMixMasterExportType type, std::optional<MasterEffect> master,
                                    QString fileName)>
        exportProjectPlayerAudio;

    static AudioFileMixHelper live();
    static AudioFileMixHelper live(FileClient fileClient);
    static AudioFileMixHelper unimplemented();
};

template <> struct DependencyKey<AudioFileMixHelper> {
    using Value = AudioFileMixHelper;
    static AudioFileMixHelper liveValue() { return AudioFileMixHelper::live(); }
    static AudioFileMixHelper testValue() { return AudioFileMixHelper::live(); }
};

#pragma once

#include "Core/API/Entity/V3Project.h"

#include <QCoroTask>
#include <QHash>
#include <QStringList>
#include <QUrl>

#include <functional>

// Where the players get sample audio: a project's composition files, and any further paths, as local
// files keyed by the path as stored in the project. Paths that could not be fetched are missing from
// the answers; a failure of the whole fetch throws.
struct PlaybackAudioSource {
    std::function<QCoro::Task<QHash<QString, QUrl>>(V3Project)> fetchCompositionAudioFiles;
    std::function<QCoro::Task<QHash<QString, QUrl>>(QStringList)> fetchSampleAudioFile;
    // The paths' local files did not decode: they are fetched once more. Empty: no second try.
    std::function<QCoro::Task<QHash<QString, QUrl>>(QStringList)> refetchAudioFiles;
};

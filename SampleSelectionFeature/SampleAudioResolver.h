#pragma once

#include "Core/API/Entity/V3Sample.h"
#include "Core/Task/Cancellation.h"

#include <QCoroTask>
#include <QMap>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Turns a sample into a local file the preview sequencer can play at the
// project tempo, and the tempo that file was recorded at. Holds no state but
// the fetch it downloads through; the file table is the caller's copy.
class SampleAudioResolver {
public:
    // A batch of paths to their local files; paths that fail are left out.
    using FetchFiles = std::function<QCoro::Task<QMap<QString, QUrl>>(QStringList, CancellationToken)>;

    struct Resolved {
        QUrl url;
        double bpm = 0;
        bool operator==(const Resolved &) const = default;
    };

    // Downloads through the shared audio file fetcher.
    SampleAudioResolver();
    explicit SampleAudioResolver(FetchFiles fetch);

    // The second path when there are two or more, else the only one; a drums
    // sample first tries its tempo version nearest the target and falls back
    // to that path at its own tempo. Never throws but CancelledError.
    QCoro::Task<std::optional<Resolved>> resolve(V3Sample sample, qint64 projectBPM, QMap<QString, QUrl> &files,
                                                 CancellationToken token = {}) const;

    // The table's file for the path, else fetched (one path per request) and
    // added. Never throws but CancelledError.
    QCoro::Task<std::optional<QUrl>> fetchFile(QString path, QMap<QString, QUrl> &files,
                                               CancellationToken token = {}) const;

private:
    FetchFiles m_fetch;
};

/*
 * Chooses which file of a sample to play, with the tempo that goes with it, and gets that file
 * through the caller's path table. resolve picks the path and fetchFile looks it up, downloads it
 * if the table lacks it and adds what arrived, so a later call with the same table reuses it.
 */
#include "SampleSelectionFeature/SampleAudioResolver.h"

#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Music/BPMResolutionHelper.h"
#include "Core/Music/Tempo.h"

SampleAudioResolver::SampleAudioResolver()
    : SampleAudioResolver([](QStringList paths, CancellationToken token) {
        return TrackAudioFileFetcher::shared().fetchAudioFiles(std::move(paths), std::move(token));
    })
{
}

SampleAudioResolver::SampleAudioResolver(FetchFiles fetch)
    : m_fetch(std::move(fetch))
{
}

QCoro::Task<std::optional<QUrl>> SampleAudioResolver::fetchFile(QString path, QMap<QString, QUrl> &files,
                                                                CancellationToken token) const
{
    if (const auto found = files.constFind(path); found != files.constEnd())
        co_return *found;
    QMap<QString, QUrl> fetched;
    QStringList batch;
    batch << path;
    try {
        fetched = co_await m_fetch(std::move(batch), token);
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &) {
        // The fetcher logs its own failures; a missing file is the caller's to judge.
    }
    // Ordinary failures were swallowed above, so a cancellation that surfaced as some other
    // exception is recognised here instead of passing for a missing file.
    token.throwIfCancelled();
    for (auto it = fetched.constBegin(); it != fetched.constEnd(); ++it)
        files.insert(it.key(), it.value());
    if (const auto found = files.constFind(path); found != files.constEnd())
        co_return *found;
    co_return std::nullopt;
}

QCoro::Task<std::optional<SampleAudioResolver::Resolved>> SampleAudioResolver::resolve(V3Sample sample,
                                                                                       qint64 projectBPM,
                                                                                       QMap<QString, QUrl> &files,
                                                                                       CancellationToken token) const
{
    if (sample.paths.isEmpty())
        co_return std::nullopt;
    const QString basePath = sample.paths.size() >= 2 ? sample.paths.at(1) : sample.paths.first();
    const double ownBpm = double(sample.originalBpm);

    if (sample.stemId == V3Stem::drums) {
        // The variant nearest the tempo the sequencer plays at, which holds the project's.
        const qint64 target = Tempo::clamped(projectBPM);
        QList<qint64> offered;
        if (sample.bpms && !sample.bpms->isEmpty())
            offered = *sample.bpms;
        else
            offered << sample.originalBpm;
        // The chosen tempo also becomes the reported one: if 120 is chosen for a target of 122,
        // the result carries 120, whereas the fallback below carries the sample's original tempo.
        const qint64 chosen =
            BPMResolutionHelper::closestBPM(target, BPMResolutionHelper::candidateBPMs(offered, target));
        const QString tempoPath = BPMResolutionHelper::path(basePath, chosen, V3Stem::drums).value_or(basePath);
        if (const auto url = co_await fetchFile(tempoPath, files, token))
            co_return Resolved{*url, double(chosen)};
        // The base path has just been tried and failed, so asking for it again would only repeat
        // the request.
        if (tempoPath == basePath)
            co_return std::nullopt;
    }
    if (const auto url = co_await fetchFile(basePath, files, token))
        co_return Resolved{*url, ownBpm};
    co_return std::nullopt;
}

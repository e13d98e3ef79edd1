/*
 * Runs the exports of a project: full mix, stems archive, sample stems archive and a single track.
 * An export gets its own temporary folder, fetches its audio, has the loops stretched and shifted
 * through a shared buffer cache, renders offline on the thread pool and returns the URL of the
 * finished file or archive. The coroutines do the waiting and the bookkeeping, while pool jobs
 * work on copies of the project data. Because a failed export deletes its folder, jobs that write
 * there must have ended before an error leaves the coroutine. Cancellation travels as a token
 * checked between steps and inside the jobs.
 */
#include "ProjectAudioPlayerService/ExporterSession.h"

#include "AudioGraph/Engine.h"
#include "AudioGraph/FilePlayer.h"
#include "AudioGraph/Mixer.h"
#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/Audio/AudioNormalizer.h"
#include "Core/Audio/MasteringEffectNode.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Music/EffectCodec.h"
#include "Core/Task/CancellationScope.h"
#include "Core/Task/TaskScope.h"
#include "ProjectAudioPlayerService/ExportEffects.h"
#include "ProjectAudioPlayerService/ExportFiles.h"
#include "ProjectAudioPlayerService/ExportLogging.h"
#include "ProjectAudioPlayerService/ExportNaming.h"
#include "ProjectAudioPlayerService/ExportRender.h"
#include "ProjectAudioPlayerService/ExportSamples.h"
#include "ProjectAudioPlayerService/TrackBlockCombiner.h"

#include <QCoroFuture>
#include <QDir>
#include <QSet>
#include <QtConcurrent>

#include <limits>
#include <map>
#include <tuple>

using namespace AudioGraph;
using namespace ExportSamples;

namespace {

// Frame counts here are worked out at this rate, which must stay equal to the rate
// ExportRender::renderToFile writes at, or lengths and block positions would drift.
constexpr double kSampleRate = 44100;

using Buffer = std::shared_ptr<const PCMBuffer>;

// A track with its decoded audio. Buffers are shared pointers, so copying this into a pool job
// does not copy the samples.
struct PreparedTrack {
    V3Track track;
    std::vector<TrackAudioBuffer> buffers;
};

// Song timing shared by the flows: a block is 16 beats.
struct SongTiming {
    double bpm = 120;
    double blockDuration = 8;
    double beats = 16;
    uint32_t totalFrames = 0;
};

// The tempo is a divisor in the block length, so zero or less is refused before any timing is
// computed.
void checkTempo(const V3Project &project)
{
    if (project.bpm <= 0)
        throw V3AudioExporterError::renderFailed(QStringLiteral("Tempo must be above 0 BPM"));
}

// At 120 BPM a block lasts 960 / 120 = 8 seconds. With 8 entries there are 9 slots, so the song is
// 72 seconds or 3,175,200 frames long. The fraction of a frame that other tempos can leave is cut
// off.
SongTiming timing(const V3Project &project)
{
    checkTempo(project);
    SongTiming t;
    t.bpm = double(project.bpm);
    t.blockDuration = 960.0 / t.bpm;
    // Exactly 16, as the player asks the shared cache for: worked out through the block's seconds it
    // can land a hair below (at 110 BPM, say), a key of its own, and the same loop is stretched
    // again for the same frames.
    t.beats = 16.0;
    // The extra slot is room for the outro and for effect tails, and is added whether or not a
    // track has an outro. The length comes from the first track in the composition map. Without a
    // composition the length is a single block.
    const qsizetype blocks =
        project.composition && !project.composition->isEmpty() ? project.composition->first().size() + 1 : 1;
    const double frames = double(blocks) * t.blockDuration * kSampleRate;
    // Converting a double that does not fit into uint32_t is undefined behaviour, so the range is
    // tested before the cast. The limit lies at about 27 hours of audio. The negated comparison
    // would also refuse NaN.
    if (!(frames < double(std::numeric_limits<uint32_t>::max())))
        throw V3AudioExporterError::renderFailed(QStringLiteral("The song is too long to export"));
    t.totalFrames = uint32_t(frames);
    return t;
}

// Turns a stored exception into text for the log. Rethrowing it is the way to reach its type, and
// the final handler covers exceptions that carry no message.
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError &e) {
        return e.userText();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The result of a pool job, with the job's own exception (the future would wrap it in
// QUnhandledException and lose its type).
template <typename T> QCoro::Task<T> awaitJob(QFuture<T> job)
{
    try {
        T value = co_await job;
        co_return value;
    } catch (const QUnhandledException &wrapped) {
        // The wrapper may hold no inner exception, and rethrowing a null exception_ptr is
        // undefined behaviour, so in that case the wrapper itself is passed on.
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}

// Awaits every job before reporting the first failure in list order, so no job still runs on
// data that a returning caller would drop.
template <typename T> QCoro::Task<QList<T>> awaitAll(QList<QFuture<T>> jobs)
{
    // Results line up with the jobs by position when this returns. A failed job leaves a hole in
    // the list, but then the list is dropped and the error thrown instead.
    QList<T> results;
    std::exception_ptr first;
    for (QFuture<T> &job : jobs) {
        try {
            T value = co_await awaitJob(job);
            results.append(std::move(value));
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
    co_return results;
}

// A track without effects is read as one with an empty list.
EffectAmounts effectsOf(const V3Track &track)
{
    return EffectCodec::values(track.effects.value_or(QList<V3TrackEffect>{}));
}

// Local files that did not decode in an export's preparation, and the first error among them.
struct UndecodableFiles {
    QStringList localFiles;
    std::exception_ptr first;
};

// Each distinct file at each tempo and key shift is stretched and shifted once, in parallel (the
// shift in the same pass as the stretch: a delay-line shifter warbles); blocks sharing one share
// the buffer. Files that do not decode are thrown together as UndecodableFiles.
QCoro::Task<QList<PreparedTrack>> prepareTrackAudioData(NormalizedBufferCache *cache, V3Project project,
                                                        V3Composition composition, QMap<QString, QUrl> files,
                                                        SongTiming t, CancellationToken token)
{
    // A block whose file is absent makes planTracks throw here, before a job has been started, so
    // nothing needs to be awaited.
    const QList<PlannedTrack> plan = planTracks(project, composition, files);
    // Maps file, source tempo and key shift to a position in the job list. Two blocks with the
    // same file at 120 BPM and shift 2 share one job, while the same file at shift 0 gets another.
    // The project tempo is not part of the key because it is the same for the whole export.
    std::map<std::tuple<QString, qint64, double>, qsizetype> jobIndex;
    const auto keyOf = [](const PlannedBlock &block) {
        return std::tuple{block.localFile, block.fileBpm, block.keyShift};
    };
    QList<QFuture<Buffer>> jobs;
    QStringList jobFiles;
    for (const PlannedTrack &track : plan) {
        for (const PlannedBlock &block : track.blocks) {
            // The size before the append is the index the new job is about to get. When the key is
            // already present, emplace changes nothing and the block reuses the earlier job.
            if (!jobIndex.emplace(keyOf(block), jobs.size()).second)
                continue;
            jobFiles.append(block.localFile);
            // The values are captured by copy, but the cache is a plain pointer and must outlive
            // the jobs.
            jobs.append(QtConcurrent::run([cache, path = block.localFile, source = double(block.fileBpm),
                                           shift = block.keyShift, t, token]() -> Buffer {
                // Jobs still waiting in the pool's queue when the export is cancelled stop here,
                // before the costly stretch.
                token.throwIfCancelled();
                return cache->normalized(path, source, t.bpm, t.beats, shift);
            }));
        }
    }
    // Every job is awaited before any failure is reported: none still runs on data the caller drops.
    QList<Buffer> buffers;
    UndecodableFiles undecodable;
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        try {
            buffers.append(co_await awaitJob(jobs[i]));
        } catch (...) {
            // The null entry keeps buffers at the same positions as jobs, which the lookup through
            // jobIndex depends on. It does not reach a track, since a failure leaves this function
            // by an exception below.
            buffers.append(nullptr);
            // A real error replaces a cancellation noted earlier, but is not replaced itself. The
            // stored error is thus a cancellation only if the failed jobs were all cancelled.
            if (!undecodable.first || isCancellation(undecodable.first))
                undecodable.first = std::current_exception();
            if (!undecodable.localFiles.contains(jobFiles[i]))
                undecodable.localFiles.append(jobFiles[i]);
        }
    }
    if (undecodable.first) {
        // A cancellation goes out as itself, so that the caller does not take it for damaged files
        // and fetch them again.
        if (isCancellation(undecodable.first))
            std::rethrow_exception(undecodable.first);
        throw undecodable;
    }
    QList<PreparedTrack> prepared;
    for (const PlannedTrack &track : plan) {
        PreparedTrack out{track.track, {}};
        // The plan is walked a second time with the same key, so blocks that shared a job now
        // point to the same buffer. The block index keeps gaps for mute blocks, and the sample
        // index is carried along for billing.
        for (const PlannedBlock &block : track.blocks)
            out.buffers.push_back({buffers[jobIndex.at(keyOf(block))], block.blockIndex, block.sampleIndex});
        prepared.append(std::move(out));
    }
    qCInfo(lcV3AudioExporter, "prepareTrackAudioData completed with %ld tracks", long(prepared.size()));
    co_return prepared;
}

// A track on the song's timeline at its volume (clamped to 0 ... 1, before the chain as in
// playback), through its effect chain in one continuous pass over all its blocks: a delay or reverb
// rings on across each join and past the song's last block, up to the end of the render.
struct TrackChain {
    std::shared_ptr<TrackEffectNode> chain;
    NodePtr output() const { return chain->output(); }
};

// Builds a fresh chain for a render. The timeline reads the track's shared buffers at their block
// positions and feeds the effect node, which then gets the project tempo and the track's effect
// amounts. A timeline that cannot be made fails the export with the stem's name in the message.
TrackChain chainOf(const PreparedTrack &track, const SongTiming &t)
{
    auto timeline = TrackTimeline::make(track.buffers, t.totalFrames, t.blockDuration, kSampleRate,
                                        std::clamp(track.track.volume, 0.0, 1.0));
    if (!timeline)
        throw V3AudioExporterError::renderFailed(QStringLiteral("Failed to create combined buffer for ")
                                                 + track.track.stemName);
    auto chain = std::make_shared<TrackEffectNode>(std::make_shared<TrackTimelineNode>(std::move(*timeline)));
    chain->setBpm(t.bpm);
    TrackEffectApplier::apply(effectsOf(track.track), *chain);
    return {std::move(chain)};
}

// Strengths other than high and special, mute included, share the low code. The code appears both
// in rendered file names and in archive paths.
QString strengthCode(V3CompositionEntry::Strength strength)
{
    switch (strength) {
    case V3CompositionEntry::Strength::high: return QStringLiteral("h2");
    case V3CompositionEntry::Strength::special: return QStringLiteral("h3");
    default: return QStringLiteral("h1");
    }
}

// Folder numbers start at 1, so track index 0 gives a name beginning with "track_1_". Full stems
// and loops both take their folder from here, which puts a track's files together in the archive.
QString trackFolder(int trackListIndex, V3Stem stem)
{
    return QStringLiteral("track_%1_%2").arg(trackListIndex + 1).arg(displayName(stem));
}

// The loops of an export are rendered in parallel into one flat folder, so the name must tell
// apart track, sample and strength. For track index 0, sample index 1 at high strength it begins
// with the project name and "_t1_" and ends with "_s2_h2".
QString sampleStemFileName(const QString &cleanName, const SampleStemDescriptor &d)
{
    return QStringLiteral("%1_t%2_%3_s%4_%5")
        .arg(cleanName)
        .arg(d.trackIndex + 1)
        .arg(displayName(d.track.stem))
        .arg(d.sampleIndex + 1)
        .arg(strengthCode(d.strength));
}

// Inside the archive the folders carry the track and sample numbers, so the file itself is named
// by strength alone. Sample index 1 at high strength ends in "Sample 2/h2" and the format's
// extension.
QString sampleStemEntryPath(const SampleStemDescriptor &d, AudioExportFormat format)
{
    return QStringLiteral("%1/Sample %2/%3.%4")
        .arg(trackFolder(d.trackIndex, d.track.stem))
        .arg(d.sampleIndex + 1)
        .arg(strengthCode(d.strength))
        .arg(rawValue(format));
}

// One block of a sample at the project's tempo and key, at `volume` through its track's effects,
// as one file.
QUrl renderSampleFile(NormalizedBufferCache *cache, const QString &localFile, double sourceBpm, double beats,
                      const V3Track &track, const V3Sample &sample, double volume, const V3Project &project,
                      AudioExportFormat format, const QString &folder, const QString &fileName,
                      const CancellationToken &token)
{
    // Checked before the stretch, so that a queued render ends quickly after a cancel.
    token.throwIfCancelled();
    const Buffer buffer =
        cache->normalized(localFile, sourceBpm, double(project.bpm), beats, keyShift(track.stem, sample, project.key));
    // Volume and effects are worked into a new buffer here, which leaves the graph below with
    // nothing to do but play it at unit gain.
    const Buffer processed = ExportEffects::applyEffects(buffer, effectsOf(track), volume, double(project.bpm));
    Engine engine;
    auto mixer = std::make_shared<Mixer>(1.0f);
    auto player = std::make_shared<FilePlayer>();
    // The audio is loaded and the playback requested before the render, because renderToFile
    // starts players that already have their audio. The render is as long as the processed buffer,
    // not a length worked out from the song timing.
    player->load(processed);
    mixer->addInput(player);
    engine.setOutput(mixer);
    player->playFile();
    return ExportRender::renderToFile(engine, {player}, processed->frameLength(), folder, fileName, format, token);
}

// A sample stem or loop: the descriptor's file at the track's volume.
QUrl renderSampleStem(NormalizedBufferCache *cache, const SampleStemDescriptor &d, const QString &localFile,
                      const V3Project &project, AudioExportFormat format, double beats, const QString &folder,
                      const QString &fileName, const CancellationToken &token)
{
    // The source tempo is the resolved one, which belongs to the file chosen for this descriptor,
    // and can differ from the sample's original tempo.
    return renderSampleFile(cache, localFile, double(d.resolvedBpm), beats, d.track, d.sample, d.track.volume, project,
                            format, folder, fileName, token);
}

// The two lists run in parallel: descriptor i is the source of job i. Descriptors skipped for want
// of a file are in neither, so indexes into the original list do not apply here.
struct SampleRenders {
    QList<SampleStemDescriptor> descriptors; // those whose file was fetched, in order
    QList<QFuture<QUrl>> jobs;               // one render each
};

// Starts on the pool a render of every descriptor whose file was fetched; the paths of the others
// go to `missing`.
SampleRenders startSampleRenders(NormalizedBufferCache *cache, const QList<SampleStemDescriptor> &descriptors,
                                 const QMap<QString, QUrl> &files, const V3Project &project, AudioExportFormat format,
                                 double beats, const QString &folder, const QString &cleanName,
                                 const CancellationToken &token,
                                 const std::function<void(const QString &path)> &missing)
{
    SampleRenders started;
    for (const SampleStemDescriptor &d : descriptors) {
        const auto local = files.constFind(d.resolvedPath);
        if (local == files.constEnd()) {
            // The callback runs on the calling thread before this function returns, so it may
            // refer to the caller's locals.
            missing(d.resolvedPath);
            continue;
        }
        started.descriptors.append(d);
        // The job gets its own copies of the descriptor, project and names, as it can still be
        // running after this function has returned. The cache pointer must stay valid until the
        // job ends.
        started.jobs.append(QtConcurrent::run([cache, d, file = local->toLocalFile(), project, format, beats, folder,
                                               fileName = sampleStemFileName(cleanName, d), token] {
            return renderSampleStem(cache, d, file, project, format, beats, folder, fileName, token);
        }));
    }
    return started;
}

// An export's work in a new folder of its own inside the temporary directory; when the work
// fails or is cancelled, the folder and whatever it wrote go.
template <typename T, typename Work> QCoro::Task<T> inNewFolder(FileClient fileClient, Work work)
{
    // The folder is made outside the try block, so there is nothing to remove when making it
    // fails. On success it is left in place, because the returned URL points into it.
    const QString folder =
        ExportFiles::makeUniqueFolder(fileClient.temporaryDirectory().toLocalFile(), QStringLiteral("export-"));
    try {
        auto running = work(folder);
        T result = co_await std::move(running);
        co_return result;
    } catch (...) {
        // The folder is removed as soon as the work fails, so the work must not throw while a job
        // of its own is still writing there. That is why the flows await their started jobs before
        // they report an error.
        QDir(folder).removeRecursively();
        throw;
    }
}

// The timing is kept with the tracks because the renders must use the same block length the
// buffers were prepared for.
struct PreparedComposition {
    SongTiming timing;
    QList<PreparedTrack> tracks;
};

// The common start of the full mix and the stems: the composition's files, fetched in one batch,
// and every track that has audio, prepared. Never empty.
QCoro::Task<PreparedComposition> prepareComposition(const ExportAudioSource *audio, NormalizedBufferCache *cache,
                                                    V3Project project, CancellationToken token)
{
    token.throwIfCancelled();
    if (!project.composition)
        throw V3AudioExporterError::noComposition();
    // Timing is worked out before the fetch, so a bad tempo or an overlong song fails without
    // downloading anything.
    const SongTiming t = timing(project);
    QMap<QString, QUrl> files = co_await audio->fetchCompositionAudioFiles(project, token);
    token.throwIfCancelled();
    if (files.isEmpty())
        throw V3AudioExporterError::noAudioFiles();
    const V3Composition composition = *project.composition;
    std::optional<QList<PreparedTrack>> preparing;
    // A cached file can be damaged after the fetcher checked it: what does not decode is fetched
    // once more; a second failure fails the export with the decoder's error.
    for (int attempt = 0; !preparing; ++attempt) {
        // The error is copied out of the handler because C++ does not allow co_await inside a
        // catch block, and the second fetch has to be awaited. Other exceptions, cancellation
        // among them, are not caught here and end the export.
        std::optional<UndecodableFiles> undecodable;
        try {
            preparing = co_await prepareTrackAudioData(cache, project, composition, files, t, token);
        } catch (const UndecodableFiles &e) {
            undecodable = e;
        }
        if (!undecodable)
            break;
        QStringList paths;
        // Decoding reports local files, while the fetcher works with sample paths, so the map is
        // searched backwards by value. A local file that is not in the map gives a null string,
        // which is removed below.
        for (const QString &localFile : std::as_const(undecodable->localFiles))
            paths.append(files.key(QUrl::fromLocalFile(localFile)));
        paths.removeAll(QString());
        // Attempt 0 may lead to one new fetch and attempt 1 may not. The decoder's error is also
        // passed on at once when the audio source has no refetch function or no path could be
        // traced back.
        if (attempt > 0 || !audio->refetchAudioFiles || paths.isEmpty())
            std::rethrow_exception(undecodable->first);
        qCWarning(lcV3AudioExporter, "Fetching %ld audio file(s) again: they do not decode", long(paths.size()));
        const QMap<QString, QUrl> fetched = co_await audio->refetchAudioFiles(paths, token);
        token.throwIfCancelled();
        // Entries for the same paths are replaced and the others stay, so the next attempt plans
        // the whole composition again from a complete map.
        files.insert(fetched);
    }
    QList<PreparedTrack> prepared = std::move(*preparing);
    token.throwIfCancelled();
    if (prepared.isEmpty())
        throw V3AudioExporterError::noAudioFiles();
    co_return PreparedComposition{t, std::move(prepared)};
}

// Packs the entries into an archive on the thread pool (deflating a song's stems takes seconds).
QCoro::Task<QUrl> packInPool(FileClient fileClient, QList<std::pair<QString, QUrl>> entries, QString folder,
                             QString baseName, AudioExportFormat format)
{
    // The closure owns copies of its arguments. Errors from the archive step come back through
    // awaitJob with their own type, which callers of the export can then tell apart.
    auto zip = QtConcurrent::run([fileClient, entries, folder, baseName, format] {
        return ExportRender::createZip(fileClient, entries, folder, baseName, format);
    });
    const QUrl archive = co_await awaitJob(zip);
    co_return archive;
}

} // namespace

// The functions capture nothing and ask for the shared fetcher when they are called. The refetch
// function is optional: prepareComposition tests for it before use, so a source may leave it
// empty.
ExportAudioSource ExportAudioSource::shared()
{
    return {
        .fetchCompositionAudioFiles =
            [](V3Project project, CancellationToken token) {
                return TrackAudioFileFetcher::shared().fetchCompositionAudioFiles(std::move(project), std::move(token));
            },
        .fetchSampleAudioFiles =
            [](QStringList paths, CancellationToken token) {
                return TrackAudioFileFetcher::shared().fetchAudioFiles(std::move(paths), std::move(token));
            },
        .refetchAudioFiles =
            [](QStringList paths, CancellationToken token) {
                return TrackAudioFileFetcher::shared().refetchAudioFiles(std::move(paths), std::move(token));
            },
    };
}

// The cache is borrowed, not owned. It must outlive the session and the pool jobs, which receive
// the same pointer.
ExporterSession::ExporterSession(FileClient fileClient, ExportAudioSource audio, NormalizedBufferCache &cache)
    : m_fileClient(std::move(fileClient))
    , m_audio(std::move(audio))
    , m_cache(&cache)
{
}

// The work captures a bare pointer to the session, so the session must stay alive until the
// returned task has finished. The same holds for the other three export methods.
QCoro::Task<QUrl> ExporterSession::exportFullMix(V3Project project, bool mastered, AudioExportFormat format,
                                                 CancellationToken token)
{
    return inNewFolder<QUrl>(m_fileClient,
                             [this, project = std::move(project), mastered, format, token](const QString &folder) {
                                 return fullMix(folder, project, mastered, format, token);
                             });
}

// The project is moved into the closure, which lives in the coroutine frame of inNewFolder for the
// whole export, so the caller's copy may go once the call returns.
QCoro::Task<V3StemsExportResult> ExporterSession::exportStems(V3Project project, AudioExportFormat format,
                                                              CancellationToken token)
{
    return inNewFolder<V3StemsExportResult>(m_fileClient,
                                            [this, project = std::move(project), format, token](const QString &folder) {
                                                return stems(folder, project, format, token);
                                            });
}

// Unlike exportStems this does not need a composition: it works from the track list alone.
QCoro::Task<V3StemsExportResult> ExporterSession::exportSampleStems(V3Project project, AudioExportFormat format,
                                                                    CancellationToken token)
{
    return inNewFolder<V3StemsExportResult>(m_fileClient,
                                            [this, project = std::move(project), format, token](const QString &folder) {
                                                return sampleStems(folder, project, format, token);
                                            });
}

// Takes no format because the result is a WAV file in any case. The track is looked up by its id
// inside the work, so an unknown id is reported through the task.
QCoro::Task<QUrl> ExporterSession::exportSingleTrackWAV(V3Project project, QString trackId, CancellationToken token)
{
    return inNewFolder<QUrl>(m_fileClient,
                             [this, project = std::move(project), trackId = std::move(trackId),
                              token](const QString &folder) { return singleTrack(folder, project, trackId, token); });
}

QCoro::Task<QUrl> ExporterSession::fullMix(QString folder, V3Project project, bool mastered, AudioExportFormat format,
                                           CancellationToken token)
{
    const PreparedComposition composition = co_await prepareComposition(&m_audio, m_cache, project, token);
    const SongTiming t = composition.timing;
    const QList<PreparedTrack> &prepared = composition.tracks;
    const QString name = sanitizeFileName(project.name);
    // The whole graph is built and run inside one pool job, from captured copies, and the
    // coroutine waits without blocking its thread.
    auto job = QtConcurrent::run([prepared, t, mastered, folder, name, format, token] {
        // Each track is mixed block by block as it is rendered, never held at full length; the
        // tracks' chains run side by side, each a few blocks ahead of the mix.
        Engine engine;
        std::vector<NodePtr> chains;
        // Keeps the effect chains alive for the whole render, next to the output nodes that are
        // handed to the mixer.
        std::vector<TrackChain> held;
        for (const PreparedTrack &track : prepared) {
            held.push_back(chainOf(track, t));
            chains.push_back(held.back().output());
        }
        auto mixer = std::make_shared<ParallelMixNode>(std::move(chains));
        // Declared outside the branch because the mastering node has to live until the render
        // below is done. It stays empty for an unmastered mix.
        std::optional<MasteringEffectNode> mastering;
        if (mastered) {
            mastering.emplace(mixer);
            // The node is started before its output is given to the engine, so it is running by
            // the time frames are pulled.
            mastering->start();
            engine.setOutput(mastering->output());
        } else {
            engine.setOutput(mixer);
        }
        // The player list is empty because the timelines feed the graph directly. The length is
        // that of the whole song with the slot after the last entry, so outros and tails are part
        // of the file.
        return ExportRender::renderToFile(engine, {}, t.totalFrames, folder, name, format, token);
    });
    QUrl url = co_await awaitJob(job);
    co_return url;
}

QCoro::Task<V3StemsExportResult> ExporterSession::stems(QString folder, V3Project project, AudioExportFormat format,
                                                        CancellationToken token)
{
    const PreparedComposition composition = co_await prepareComposition(&m_audio, m_cache, project, token);
    const SongTiming t = composition.timing;
    const QList<PreparedTrack> &prepared = composition.tracks;

    // Prepared tracks leave out those without audio, so their positions differ from the project's.
    // If the second of three tracks is silent, the third is at position 1 in the prepared list but
    // its folder still begins with "track_3_".
    QHash<QString, int> trackIndex;
    for (int i = 0; i < project.trackData.tracks.size(); ++i)
        trackIndex.insert(project.trackData.tracks[i].id, i);
    const QString cleanName = sanitizeFileName(project.name);
    const QString ext = rawValue(format);

    // The stem files render in parallel; names, entries and billing follow the track order.
    std::map<V3Stem, int> stemCounts;
    QList<QFuture<QUrl>> renders;
    for (const PreparedTrack &track : prepared) {
        // Counts tracks of the same stem so that parallel renders do not write to one name. The
        // first has no number, the second ends in " 2", the third in " 3".
        const int k = ++stemCounts[track.track.stem];
        const QString fileName = cleanName + QStringLiteral("_") + displayName(track.track.stem)
                                 + (k >= 2 ? QStringLiteral(" %1").arg(k) : QString());
        renders.append(QtConcurrent::run([track, t, folder, fileName, format, token] {
            token.throwIfCancelled();
            Engine engine;
            const TrackChain chain = chainOf(track, t);
            engine.setOutput(chain.output());
            return ExportRender::renderToFile(engine, {}, t.totalFrames, folder, fileName, format, token);
        }));
    }
    // The files come back in the order of the prepared tracks, so one index serves both lists
    // below. A single failed stem fails the export, after the other renders have ended.
    const QList<QUrl> stemFiles = co_await awaitAll(std::move(renders));

    QList<std::pair<QString, QUrl>> entries;
    QSet<BillableSampleKey> billable;
    V3DownloadChargeKeySet chargeKeys;
    QList<PlacedTrackSamples> placed;
    for (qsizetype i = 0; i < prepared.size(); ++i) {
        const V3Track &track = prepared[i].track;
        const int listIndex = trackIndex.value(track.id);
        const QString stem = displayName(track.stem);
        entries.append(
            {QStringLiteral("%1/%2_full.%3").arg(trackFolder(listIndex, track.stem), stem, ext), stemFiles[i]});
        // A fill has its full stem in the archive, but no loops and no part in the billing.
        if (isFill(track.stem))
            continue;
        QList<int> sampleIndexes;
        for (const TrackAudioBuffer &buffer : prepared[i].buffers) {
            // The outro has no sample index and is not billed.
            if (!buffer.sampleIndex)
                continue;
            const BillableSampleKey key{track.id, *buffer.sampleIndex};
            // Sample indexes 0, 1, 0, 2 over a track's blocks give three billable keys and the
            // list 0, 1, 2. The same sample index in another track is a separate key, because the
            // track id is part of it.
            if (billable.contains(key))
                continue;
            billable.insert(key);
            sampleIndexes.append(*buffer.sampleIndex);
            // The charge key uses the sample's own id instead of its index, so the index must be
            // within the track before it is used for the lookup.
            if (*buffer.sampleIndex >= 0 && *buffer.sampleIndex < track.samples.size())
                chargeKeys.insert(V3DownloadChargeKey{track.id, track.samples[*buffer.sampleIndex].id});
        }
        placed.append({track, listIndex, sampleIndexes});
    }

    // The sample loops are extras: one that cannot be made is logged and left out.
    const Descriptors loops = loopSampleDescriptors(placed, project);
    if (!loops.descriptors.isEmpty()) {
        QMap<QString, QUrl> loopFiles;
        // Notes the outcome of the fetch, so that after a failure the archive is still made from
        // the full stems.
        bool fetched = true;
        try {
            const QStringList paths(loops.paths.cbegin(), loops.paths.cend());
            loopFiles = co_await m_audio.fetchSampleAudioFiles(paths, token);
        } catch (const CancelledError &) {
            // This handler must come before the general one, which would log a cancellation as a
            // failed fetch and carry on.
            throw;
        } catch (...) {
            fetched = false;
            qCCritical(lcV3AudioExporter, "Skipping sample loops for stems zip — fetch failed: %s",
                       qUtf8Printable(errorText(std::current_exception())));
        }
        if (fetched) {
            const SampleRenders started = startSampleRenders(
                m_cache, loops.descriptors, loopFiles, project, format, t.beats, folder, cleanName, token,
                [](const QString &path) {
                    qCCritical(lcV3AudioExporter, "No local file for stems-zip loop path: %s", qUtf8Printable(path));
                });
            const QList<SampleStemDescriptor> &rendered = started.descriptors;
            for (qsizetype i = 0; i < started.jobs.size(); ++i) {
                try {
                    QUrl url = co_await awaitJob(started.jobs[i]);
                    entries.append({sampleStemEntryPath(rendered[i], format), url});
                } catch (const CancelledError &) {
                } catch (...) {
                    qCCritical(lcV3AudioExporter, "Skipping stems-zip loop for %s sample %ld: %s",
                               qUtf8Printable(displayName(rendered[i].track.stem)), long(rendered[i].sampleIndex + 1),
                               qUtf8Printable(errorText(std::current_exception())));
                }
            }
        }
    }
    // A download the user cancelled must not be delivered (and then charged).
    token.throwIfCancelled();

    const QString baseName = cleanName + QStringLiteral("_stems");
    const QUrl archive = co_await packInPool(m_fileClient, entries, folder, baseName, format);
    // A project whose archive holds fills alone has no billable samples, yet is counted as one.
    co_return V3StemsExportResult{archive, billable.isEmpty() ? 1 : int(billable.size()), chargeKeys};
}

QCoro::Task<V3StemsExportResult> ExporterSession::sampleStems(QString folder, V3Project project,
                                                              AudioExportFormat format, CancellationToken token)
{
    token.throwIfCancelled();
    // This checks the tempo as well, since the sample renders divide by it indirectly. Of the
    // result just the beats per block are used, as a sample file has its own length.
    const SongTiming t = timing(project);
    const Descriptors descriptors = sampleStemDescriptors(project);
    if (descriptors.descriptors.isEmpty())
        throw V3AudioExporterError::noAudioFiles();
    const QStringList paths(descriptors.paths.cbegin(), descriptors.paths.cend());
    const QMap<QString, QUrl> localFiles = co_await m_audio.fetchSampleAudioFiles(paths, token);
    token.throwIfCancelled();
    // An empty answer is an error at once, while a partial one goes on with the files that did
    // arrive.
    if (localFiles.isEmpty())
        throw V3AudioExporterError::noAudioFiles();

    const QString cleanName = sanitizeFileName(project.name);
    const SampleRenders started = startSampleRenders(
        m_cache, descriptors.descriptors, localFiles, project, format, t.beats, folder, cleanName, token,
        [](const QString &path) {
            qCCritical(lcV3AudioExporter, "No local file for sample stem path: %s", qUtf8Printable(path));
        });
    const QList<SampleStemDescriptor> &rendered = started.descriptors;
    // Here the samples are the product itself, so one failed render fails the whole export. In the
    // stems archive a failed loop is left out instead.
    const QList<QUrl> files = co_await awaitAll(started.jobs);
    if (files.isEmpty())
        throw V3AudioExporterError::noAudioFiles();

    QSet<BillableSampleKey> billable;
    V3DownloadChargeKeySet chargeKeys;
    QList<std::pair<QString, QUrl>> entries;
    for (qsizetype i = 0; i < rendered.size(); ++i) {
        const SampleStemDescriptor &d = rendered[i];
        // Low and high of one sample fall on the same keys and count once. A drum track and a fill
        // track with files at their requested strengths give 2 + 3 = 5 archive entries but one
        // billable sample.
        if (!isFill(d.track.stem)) {
            billable.insert({d.track.id, d.sampleIndex});
            chargeKeys.insert(V3DownloadChargeKey{d.track.id, d.sample.id});
        }
        entries.append({sampleStemEntryPath(d, format), files[i]});
    }
    const QString baseName = cleanName + QStringLiteral("_sample_stems");
    const QUrl archive = co_await packInPool(m_fileClient, entries, folder, baseName, format);
    // Counts at least one sample, even when the archive holds nothing but fills.
    co_return V3StemsExportResult{archive, std::max(int(billable.size()), 1), chargeKeys};
}

QCoro::Task<QUrl> ExporterSession::singleTrack(QString folder, V3Project project, QString trackId,
                                               CancellationToken token)
{
    token.throwIfCancelled();
    checkTempo(project);
    // The constant view selects the read-only lookup, which does not make the project's shared
    // data detach. The pointer refers to this coroutine's own copy of the project, and the track
    // is copied out of it before the first await.
    const V3Track *found = trackWithId(std::as_const(project.trackData), trackId);
    if (!found)
        throw V3AudioExporterError::renderFailed(QStringLiteral("Track ") + trackId + QStringLiteral(" not found"));
    const V3Track track = *found;
    if (track.samples.isEmpty())
        throw V3AudioExporterError::noAudioFiles();
    const V3Sample sample = track.samples.first();
    // The tempo belongs to the chosen path. For drums both may come from the version nearest the
    // project tempo, for other stems from the sample itself.
    const auto [path, fileBpm] = singleTrackSamplePath(sample, track.stem, project.bpm);
    if (!path)
        throw V3AudioExporterError::noAudioFiles();
    const QStringList paths{*path};
    const QMap<QString, QUrl> files = co_await m_audio.fetchSampleAudioFiles(paths, token);
    token.throwIfCancelled();
    // The fetch can succeed without delivering the path, so it is looked up before use. With one
    // file to export, its absence ends the export.
    const auto local = files.constFind(*path);
    if (local == files.constEnd())
        throw V3AudioExporterError::noAudioFiles();
    const QString fileName = sanitizeFileName(project.name) + QStringLiteral("_") + displayName(track.stem);
    // One block (16 beats) of the file at full volume (the track's volume is not applied), through the chain.
    auto job = QtConcurrent::run([cache = m_cache, file = local->toLocalFile(), source = fileBpm, track, sample,
                                  project, folder, fileName, token] {
        return renderSampleFile(cache, file, double(source), 16.0, track, sample, 1.0, project, AudioExportFormat::wav,
                                folder, fileName, token);
    });
    QUrl url = co_await awaitJob(job);
    co_return url;
}

// The static is set up once, on the first call, and C++ makes that set-up thread-safe. The file
// client is therefore the one registered at that moment, and later callers get copies that work on
// the same session.
V3AudioExporter V3AudioExporter::live()
{
    static const V3AudioExporter exporter = [] {
        auto session =
            std::make_shared<ExporterSession>(Dependencies::current().get<FileClient>(), ExportAudioSource::shared());
        return makeV3AudioExporter(session);
    }();
    return exporter;
}

// The functions share ownership of the session, which keeps it alive as long as one of them
// exists. The cancellation token is read when an export is started, so it belongs to the task that
// makes the call and not to the one that built the exporter.
V3AudioExporter makeV3AudioExporter(std::shared_ptr<ExporterSession> session)
{
    return {
        .exportFullMix =
            [session](V3Project project, bool mastered, AudioExportFormat format) {
                return session->exportFullMix(std::move(project), mastered, format, TaskCancellation::current());
            },
        .exportStems =
            [session](V3Project project, AudioExportFormat format) {
                return session->exportStems(std::move(project), format, TaskCancellation::current());
            },
        .exportSampleStems =
            [session](V3Project project, AudioExportFormat format) {
                return session->exportSampleStems(std::move(project), format, TaskCancellation::current());
            },
        .exportSingleTrackWAV =
            [session](V3Project project, QString trackId) {
                return session->exportSingleTrackWAV(std::move(project), std::move(trackId),
                                                     TaskCancellation::current());
            },
    };
}

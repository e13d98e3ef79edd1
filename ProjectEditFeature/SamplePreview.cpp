/*
 * Finds the local file for a sample preview and loops decoded audio through an engine of its own.
 * SamplePreviewResolver picks a path by strength, tries a tempo variant first for drums, and falls
 * back to the plain path; its fetches go through SamplePreviewAudio. SamplePreviewPlayer takes an
 * already decoded buffer and keeps passes of it queued, each finished pass asking the main thread
 * for another. m_generation ties those requests to the play that made them, which is why both
 * playLooping and stop raise it.
 */
#include "ProjectEditFeature/SamplePreview.h"

#include "AudioGraph/AudioFile.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Music/BPMResolutionHelper.h"
#include "Core/Music/Tempo.h"
#include "Core/Task/MainThread.h"

#include <QPointer>

SamplePreviewAudio SamplePreviewAudio::live()
{
    SamplePreviewAudio audio;
    audio.fetchFiles = [](QStringList paths, CancellationToken token) {
        return TrackAudioFileFetcher::shared().fetchAudioFiles(std::move(paths), std::move(token));
    };
    return audio;
}

SamplePreviewResolver::ResolverError::ResolverError(Kind k, QUrl u)
    : std::runtime_error(k == Kind::missingAudioPath ? "The sample has no audio path"
                                                     : "No audio file for " + u.toString().toStdString())
    , kind(k)
    , url(std::move(u))
{
}

std::optional<QString> SamplePreviewResolver::path(const V3Sample &sample,
                                                   std::optional<V3CompositionEntry::Strength> filter)
{
    const QStringList &paths = sample.paths;
    if (paths.isEmpty())
        return std::nullopt;
    using S = V3CompositionEntry::Strength;
    if (filter == S::low)
        return paths.first();
    if (filter == S::special && paths.size() >= 3)
        return paths.at(2);
    return paths.size() >= 2 ? paths.at(1) : paths.first();
}

QCoro::Task<std::optional<QUrl>> SamplePreviewResolver::fetch(QString path, QMap<QString, QUrl> &cache,
                                                              CancellationToken token) const
{
    if (const auto cached = cache.constFind(path); cached != cache.constEnd())
        co_return *cached;
    QStringList paths;
    paths << path;
    const QMap<QString, QUrl> fetched = co_await m_audio.fetchFiles(paths, token);
    // Checked before the cache is touched, so a cancelled fetch throws and leaves no entry behind.
    token.throwIfCancelled();
    const auto file = fetched.constFind(path);
    if (file == fetched.constEnd())
        co_return std::nullopt;
    cache.insert(path, *file);
    co_return *file;
}

// The cache is held by reference across the awaits, so the caller must keep it alive until the
// task has finished.
QCoro::Task<SamplePreviewResolver::Resolution>
SamplePreviewResolver::resolve(V3Sample sample, qint64 projectBpm, QMap<QString, QUrl> &cache,
                               std::optional<V3CompositionEntry::Strength> filter, CancellationToken token) const
{
    const std::optional<QString> chosen = path(sample, filter);
    if (!chosen)
        throw ResolverError(ResolverError::Kind::missingAudioPath, {});
    // Fetches fill this copy, and the caller's table is replaced just before a successful return.
    // An error or a cancellation therefore leaves it as it was.
    QMap<QString, QUrl> updated = cache;
    if (sample.stemId == V3Stem::drums) {
        // The variant nearest the tempo the player runs at, which holds the project's.
        const qint64 bpm = BPMResolutionHelper::resolvedBPM(sample, Tempo::clamped(projectBpm));
        // No variant, or a variant whose file did not arrive, is not an error: control falls
        // through to the chosen path. On success the variant's bpm is returned, because the file
        // runs at that tempo and not at originalBpm.
        if (const auto variant = BPMResolutionHelper::path(*chosen, bpm, V3Stem::drums)) {
            if (const auto file = co_await fetch(*variant, updated, token)) {
                cache = updated;
                co_return Resolution{*file, double(bpm)};
            }
        }
    }
    const auto file = co_await fetch(*chosen, updated, token);
    if (!file) {
        // This URL serves the error alone. A path that does not parse as a URL is wrapped as a
        // local file, so the message still names it.
        QUrl url(*chosen);
        if (!url.isValid())
            url = QUrl::fromLocalFile(*chosen);
        throw ResolverError(ResolverError::Kind::failedToFetch, url);
    }
    cache = updated;
    co_return Resolution{*file, double(sample.originalBpm)};
}

namespace {
AudioGraph::Engine::Options engineOptions(AudioGraph::DeviceKind device)
{
    AudioGraph::Engine::Options options;
    options.device = device;
    return options;
}
} // namespace

SamplePreviewPlayer::SamplePreviewPlayer(AudioGraph::DeviceKind device, QObject *parent)
    : QObject(parent)
    , m_engine(engineOptions(device))
    , m_player(std::make_shared<AudioGraph::PlayerNode>())
{
    m_player->setVolume(1.0f);
    m_engine.setOutput(m_player);
    // Not started yet, so this only marks the device idle: the start leaves it so.
    m_idler.idle();
}

SamplePreviewPlayer::~SamplePreviewPlayer()
{
    // Completions still queued on the application object find their QPointer null after this and
    // do nothing.
    m_player->stop();
    m_engine.stop();
}

void SamplePreviewPlayer::ensureRunning()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_engine.isRunning())
        m_engine.start();
}

void SamplePreviewPlayer::playLooping(AudioGraph::PCMBufferPtr buffer)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!buffer || buffer->frameLength() == 0) {
        stop();
        return;
    }
    // Comes first because it can throw: a failed engine start then leaves the current buffer,
    // generation and loop count unchanged.
    ensureRunning();
    m_idler.wake();
    m_player->stop();
    ++m_generation;
    m_loopsPlayed = 0;
    m_buffer = std::move(buffer);
    // Two passes queued, so the next one is always waiting while the main thread queues a third.
    scheduleOnce();
    scheduleOnce();
    m_player->play();
}

void SamplePreviewPlayer::scheduleOnce()
{
    QPointer<SamplePreviewPlayer> self(this);
    // The generation is copied now, so the completion remembers which play it belongs to. If
    // buffer A was scheduled under 1 and B raised it to 2, a late completion of A is dropped.
    const quint64 generation = m_generation;
    m_player->schedule(m_buffer, std::nullopt, [self, generation](AudioGraph::CompletionReason reason) {
        if (reason != AudioGraph::CompletionReason::Played)
            return;
        // The callback touches no members itself. It posts to the application object, whose thread
        // is the main one, where m_buffer and the counters are used.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation] {
                if (!self || self->m_generation != generation || !self->m_buffer)
                    return;
                ++self->m_loopsPlayed;
                self->scheduleOnce();
            },
            Qt::QueuedConnection);
    });
}

void SamplePreviewPlayer::stop()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Raised before the player stops, so a pass that had already finished cannot queue the loop
    // again.
    ++m_generation;
    m_buffer.reset();
    m_player->stop();
    m_idler.idle();
}

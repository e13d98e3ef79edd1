/*
 * Runs the sample picker from opening to closing. prepare() pauses the song and notes where it
 * was, open() selects the block and shows the modal, select() swaps the sample and reloads the
 * player, and end() restores playback from the flags the others left. Previews run as a separate
 * cancellable task on their own player. The coroutines hold a QPointer to this object and check it
 * after a suspension before touching members, because the picker may be destroyed while they wait.
 */
#include "ProjectEditFeature/ProjectEditSamplePicking.h"

#include "AudioGraph/AudioFile.h"
#include "AudioSequencer/SampleSelectionErrorHandler.h"
#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/ProjectState/StaticSampleQueryBuilder.h"
#include "Core/ProjectState/V3ProjectFactory.h"
#include "ProjectEditFeature/TimelineViewContext.h"
#include "V3APIClient/V3APICancellation.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>

namespace {
// Kept out of the coroutine: a lambda capture in an awaited expression is freed twice there (GCC 12).
QFuture<std::shared_ptr<AudioGraph::PCMBuffer>> decodeOffMainThread(const QUrl &file)
{
    // The path is turned into a std::string before the job starts, so the worker thread owns its
    // input and never reads the caller's QUrl.
    return QtConcurrent::run([path = file.toLocalFile().toStdString()] { return AudioGraph::decodeAudioFile(path); });
}

// Genres for the drum and fill stems, the stem's instruments for the tonal ones.
QMap<QString, QString> tagDictionary(V3Stem stem, const QMap<QString, QString> &genres,
                                     const V3InstrumentTags &instruments)
{
    switch (stem) {
    case V3Stem::drums:
    case V3Stem::fillStart:
    case V3Stem::fillEnd: return genres;
    default: return instruments.tags(stem);
    }
}
} // namespace

ProjectEditSamplePicking::ProjectEditSamplePicking(std::shared_ptr<AudioPlayerService> player,
                                                   TimelineViewContext &timeline, V3APIClient api,
                                                   SamplePreviewAudio previewAudio, CancellationToken alive,
                                                   Editor editor, QObject *parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_timeline(timeline)
    , m_api(std::move(api))
    , m_previewAudio(std::move(previewAudio))
    , m_alive(std::move(alive))
    , m_editor(std::move(editor))
{
}

void ProjectEditSamplePicking::setIsSelectingSample(bool selecting)
{
    if (m_isSelectingSample == selecting)
        return;
    m_isSelectingSample = selecting;
    emit isSelectingSampleChanged();
}

// The pointer leads into the editor's working copy, so don't keep it across setProject() or a
// co_await.
const V3Track *ProjectEditSamplePicking::findTrack(const QString &trackId) const
{
    const std::optional<V3Project> &project = m_editor.project();
    return project ? trackWithId(project->trackData, trackId) : nullptr;
}

void ProjectEditSamplePicking::prepare()
{
    // Read before the pause below, with the editor's playhead as the fallback when the player
    // reports no time.
    const double position = m_player->playingTime().value_or(m_editor.playheadSeconds());
    m_resumePosition = position;
    m_timeline.setOffsetCenterX(m_timeline.xOffset(position));
    if (m_player->status() == AudioPlayerStatus::playing) {
        m_shouldResumePlayback = true;
        m_player->pause();
        m_editor.setIsPlaying(false);
    } else {
        m_shouldResumePlayback = false;
    }
    // Cleared for each session, since end() uses it to choose between resuming the paused song and
    // starting it again.
    m_didReplaceSample = false;
    emit selectionChanged();
}

QCoro::Task<> ProjectEditSamplePicking::open(QString trackId, int blockIndex)
{
    QPointer<ProjectEditSamplePicking> self(this);
    co_await loadTagsIfNeeded();
    if (!self)
        co_return;
    // The project is looked up only after the tags have loaded, as it may have changed during the
    // wait. With four entries, block indexes 0 to 3 pass the checks below and 4 is refused.
    const std::optional<V3Project> &project = m_editor.project();
    if (!project || !project->composition || blockIndex < 0)
        co_return;
    const auto entries = project->composition->constFind(trackId);
    const V3Track *track = findTrack(trackId);
    if (entries == project->composition->constEnd() || blockIndex >= entries->size() || !track)
        co_return;
    // The entry and the stem are copied out before the callbacks and signals run, so nothing later
    // reads through pointers into the working copy.
    const V3CompositionEntry entry = entries->at(blockIndex);
    const V3Stem stem = track->stem;
    m_editor.selectBlock(blockIndex);
    stopPreview();
    m_strengthFilter = entry.strength;
    emit selectionChanged();
    m_editor.setModal(ProjectEditModalType::sampleSelection(trackId, stem, int(entry.sampleIndex)));
}

QCoro::Task<> ProjectEditSamplePicking::loadTagsIfNeeded()
{
    // Both maps must be filled to skip the request. A failed load leaves them as they were, so the
    // next call tries again; the error is reported rather than thrown, and open() carries on
    // without tags.
    if (!m_genreTags.isEmpty() && !m_instrumentTags.isEmpty())
        co_return;
    QPointer<ProjectEditSamplePicking> self(this);
    const V3APIClient api = V3APICancellation::bind(m_api, m_alive);
    std::optional<V3TagsResponse> response;
    std::exception_ptr failure;
    try {
        response = co_await api.getTags();
    } catch (...) {
        failure = std::current_exception();
    }
    // The error is only stored in the catch block, so this check comes before any use of m_editor.
    if (!self)
        co_return;
    if (failure) {
        m_editor.report(failure, "loadTagsIfNeeded()");
        co_return;
    }
    if (m_genreTags != response->genres || m_instrumentTags != response->instruments) {
        m_genreTags = response->genres;
        m_instrumentTags = response->instruments;
        emit tagsChanged();
    }
}

QCoro::Task<QList<V3Sample>> ProjectEditSamplePicking::fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                                                    std::optional<QStringList> instruments,
                                                                    std::optional<qint64> page,
                                                                    std::optional<qint64> pageSize,
                                                                    CancellationToken token)
{
    const std::optional<V3Project> &current = m_editor.project();
    if (!current)
        throw std::runtime_error("V3 Project not available");
    // This reference is used only to build the request, before the suspension, since the working
    // copy may be replaced while the samples load.
    const V3Project &project = *current;
    const V3SamplesRequest request = StaticSampleQueryBuilder::makeSamplesRequest(
        stem, project.bpm, project.key, project.trackData.tracks, std::nullopt, genres, instruments);
    const V3APIClient api = V3APICancellation::bind(m_api, token);
    QPointer<ProjectEditSamplePicking> self(this);
    const V3SamplesResponse response = co_await api.getSamples(request, page, pageSize);
    // An answer that arrives after cancellation is dropped as CancelledError, so it neither
    // updates the facets nor reaches the caller.
    if (!self || token.isCancelled())
        throw CancelledError();
    // Only the unfiltered first page sets the facets, so choosing a tag doesn't change the tags on
    // offer. A missing page counts as page 0, while a list that is present but empty counts as a
    // filter.
    if (!genres && !instruments && page.value_or(0) == 0) {
        m_facetsByStem.insert(stem, response.facets);
        emit facetsByStemChanged();
    }
    QList<V3Sample> samples;
    for (const V3Sample &sample : response.samples)
        samples << V3ProjectFactory::normalizeSamplePaths(sample);
    co_return samples;
}

QStringList ProjectEditSamplePicking::tagsForStem(const QStringList &labels, V3Stem stem) const
{
    const QMap<QString, QString> dictionary = tagDictionary(stem, m_genreTags, m_instrumentTags);
    QStringList codes;
    for (const QString &label : labels) {
        // The dictionary maps code to label, so going back takes a scan over the values. If two
        // codes share a label, the first in key order wins; a label that isn't found is skipped,
        // so the result can be shorter than the input.
        const auto it = std::find_if(dictionary.constKeyValueBegin(), dictionary.constKeyValueEnd(),
                                     [&](const auto &entry) { return entry.second == label; });
        if (it != dictionary.constKeyValueEnd())
            codes << it->first;
    }
    return codes;
}

QStringList ProjectEditSamplePicking::searchTags(V3Stem stem) const
{
    const QMap<QString, QString> dictionary = tagDictionary(stem, m_genreTags, m_instrumentTags);
    if (const auto facets = m_facetsByStem.constFind(stem); facets != m_facetsByStem.constEnd()) {
        const bool tonal = dictionary.isEmpty() || !(stem == V3Stem::drums || isFill(stem));
        // Group codes are preferred, with the individual codes used when the facets have no
        // groups.
        QStringList codes = tonal
                                ? (facets->instrumentGroups.isEmpty() ? facets->instruments : facets->instrumentGroups)
                                : (facets->genreGroups.isEmpty() ? facets->genres : facets->genreGroups);
        QStringList labels;
        for (const QString &code : codes)
            if (dictionary.contains(code))
                labels << dictionary.value(code);
        // Codes without a label are left out as long as at least one has a label. If none has, the
        // raw codes are shown instead. Empty facets fall through to the whole dictionary.
        QStringList &shown = labels.isEmpty() ? codes : labels;
        std::sort(shown.begin(), shown.end());
        if (!shown.isEmpty())
            return shown;
    }
    QStringList all = dictionary.values();
    std::sort(all.begin(), all.end());
    return all;
}

bool ProjectEditSamplePicking::usesPlaceholderTags(V3Stem stem) const
{
    // Goes by whether facets were stored for the stem, not by what they contain.
    return !m_facetsByStem.contains(stem);
}

QCoro::Task<> ProjectEditSamplePicking::select(QString trackId, int sampleIndex, V3Sample sample)
{
    // Raised before the checks, so every early exit below has to lower it again.
    setIsSelectingSample(true);
    const std::optional<V3Project> &current = m_editor.project();
    if (!current || sampleIndex < 0 || !findTrack(trackId)) {
        setIsSelectingSample(false);
        co_return;
    }
    // Held by value because setProject() replaces what `current` refers to. The rollback and the
    // undo step both need the project as it was.
    const V3Project before = *current;
    V3Project project = before;
    V3Track *track = trackWithId(project.trackData, trackId);
    std::optional<V3Sample> replaced;
    // With two samples, index 0 or 1 replaces, 2 appends and 3 is refused. `replaced` stays empty
    // for an append.
    if (sampleIndex < track->samples.size()) {
        replaced = track->samples.at(sampleIndex);
        track->samples[sampleIndex] = sample;
    } else if (sampleIndex == track->samples.size()) {
        track->samples.append(sample);
    } else {
        setIsSelectingSample(false);
        co_return;
    }
    track->stem = sample.stemId;
    track->stemName = sample.stemName;
    track->outroEnabled = true;
    const V3Project after = project.normalizingCompositionLengths();
    // Not taken back when the load fails: the player has been asked to load again either way, so
    // end() uses play() with a position instead of resume().
    m_didReplaceSample = true;
    emit selectionChanged();
    m_editor.setProject(after);
    QPointer<ProjectEditSamplePicking> self(this);
    std::exception_ptr failure;
    // The failure is carried out of the handler because C++ doesn't allow co_await inside a catch
    // block, and the rollback has to await a second load.
    try {
        co_await m_editor.loadIntoPlayer(after);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_editor.report(failure, "onSelectV3Sample(trackId:sampleIndex:sample:)");
        SampleSelectionErrorHandler::toast(failure);
        // Nothing may keep a sample the player never took: the project it had comes back.
        m_editor.setProject(before);
        m_editor.syncMuteState(before);
        // A failure while restoring is only reported. The caller still gets the first error,
        // rethrown below, even if the picker was destroyed during this second load.
        try {
            co_await m_editor.loadIntoPlayer(before);
            if (self)
                m_editor.applyOutroStates();
        } catch (...) {
            if (self)
                m_editor.report(std::current_exception(), "onSelectV3Sample(trackId:sampleIndex:sample:)");
        }
        if (self)
            setIsSelectingSample(false);
        std::rethrow_exception(failure);
    }
    // Reached only once the player has accepted the project, so a refused sample leaves no undo
    // step and sends no change event.
    m_editor.applyOutroStates();
    m_editor.syncMuteState(after);
    m_editor.registerUndo(before, after);
    m_editor.track(AnalyticsEvent::SampleAction{
        AnalyticsEvent::SampleActionKind::change, AnalyticsEvent::Gesture::button, sample.stemId, sample.packId,
        sample.analyticsGenres(), replaced ? std::optional<QString>(replaced->packId) : std::nullopt,
        AnalyticsEvent::Editor::song});
    // An append compares against no progression, so adding a sample that has none doesn't refresh
    // the suggestions.
    const auto oldProgression = replaced ? replaced->chordProgression : std::nullopt;
    if (oldProgression != sample.chordProgression)
        m_editor.chordsChanged();
    stopPreview();
    setIsSelectingSample(false);
}

void ProjectEditSamplePicking::end()
{
    stopPreview();
    m_editor.setModal(ProjectEditModalType::none());
    m_strengthFilter.reset();
    // The session state moves into locals and is cleared before the signal, so listeners see a
    // closed picker. A second end() finds wasPlaying false and leaves the transport alone.
    const bool replaced = std::exchange(m_didReplaceSample, false);
    const bool wasPlaying = std::exchange(m_shouldResumePlayback, false);
    const std::optional<double> position = std::exchange(m_resumePosition, std::nullopt);
    emit selectionChanged();
    if (!wasPlaying)
        return;
    // The player still holds the paused song, so it continues in place. If its status is no longer
    // paused, it is left as it is.
    if (!replaced) {
        if (m_player->status() == AudioPlayerStatus::paused) {
            m_player->resume();
            m_editor.setIsPlaying(true);
            m_editor.watchPlayback();
        }
        return;
    }
    if (!m_player->content())
        return;
    // After a replacement, playback starts at the noted position, or at the playhead if none was
    // noted.
    m_player->play(position.value_or(m_editor.playheadSeconds()));
    m_editor.setIsPlaying(true);
    m_editor.watchPlayback();
}

// --- preview ---

void ProjectEditSamplePicking::startPreview(const V3Sample &sample)
{
    // The sample is passed by value into runPreview(), whose coroutine frame then owns it and
    // doesn't depend on the lambda's captures.
    m_previewTask.start([this, sample](CancellationToken token) { return runPreview(sample, token); });
}

QCoro::Task<> ProjectEditSamplePicking::runPreview(V3Sample sample, CancellationToken token)
{
    QPointer<ProjectEditSamplePicking> self(this);
    m_previewLoadingSampleId = sample.id;
    emit previewChanged();
    std::exception_ptr failure;
    // No locals inside the try: the compiler mishandles their lifetime across a suspension there.
    try {
        co_await playPreview(sample, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    // Another preview may have taken over the loading mark by now. If A ends after B has set it,
    // the mark names B and must stay.
    if (m_previewLoadingSampleId == sample.id)
        m_previewLoadingSampleId.reset();
    // Rethrowing sorts cancellation from real errors. Cancellation ends quietly and leaves the
    // playing mark alone; the empty handler lets other errors go on to clear both marks and be
    // reported.
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        emit previewChanged();
        co_return;
    } catch (...) {
    }
    m_previewLoadingSampleId.reset();
    m_previewingSampleId.reset();
    emit previewChanged();
    m_editor.report(failure, "startPreviewForSample(_:)");
}

QCoro::Task<> ProjectEditSamplePicking::playPreview(V3Sample sample, CancellationToken token)
{
    QPointer<ProjectEditSamplePicking> self(this);
    // Checked before any side effect, so a preview cancelled this early doesn't pause the song.
    token.throwIfCancelled();
    if (m_player->status() == AudioPlayerStatus::playing) {
        // Set only when the song is really paused here. Otherwise the value from prepare() stands,
        // so a second preview doesn't lose the wish to resume.
        m_shouldResumePlayback = true;
        m_player->pause();
        m_editor.setIsPlaying(false);
    }
    if (!m_previewPlayer)
        m_previewPlayer = std::make_unique<SamplePreviewPlayer>(m_previewAudio.device);
    m_previewPlayer->ensureRunning();
    const std::optional<V3Project> &project = m_editor.project();
    const qint64 bpm = project ? project->bpm : 120;
    // The resolver works on a local copy, because this object may be destroyed while it is
    // suspended. The copy is stored back only after the check on self.
    QMap<QString, QUrl> cache = m_previewFileCache;
    const SamplePreviewResolver resolver(m_previewAudio);
    const SamplePreviewResolver::Resolution resolution =
        co_await resolver.resolve(sample, bpm, cache, m_strengthFilter, token);
    if (!self)
        throw CancelledError();
    m_previewFileCache = cache;
    token.throwIfCancelled();
    QFuture<std::shared_ptr<AudioGraph::PCMBuffer>> decoding = decodeOffMainThread(resolution.url);
    AudioGraph::PCMBufferPtr buffer = co_await decoding;
    if (!self)
        throw CancelledError();
    // Checked again after decoding, so a preview stopped in the meantime doesn't start to sound.
    token.throwIfCancelled();
    m_previewPlayer->playLooping(std::move(buffer));
    // The sample counts as previewing only once its loop has been started; until then it is marked
    // as loading.
    m_previewingSampleId = sample.id;
    m_previewLoadingSampleId.reset();
    emit previewChanged();
    m_editor.track(AnalyticsEvent::SamplePreviewed{sample.stemId, AnalyticsEvent::Editor::song});
}

void ProjectEditSamplePicking::stopPreview()
{
    // Cancelling first means a suspended playPreview() throws at its next token check instead of
    // starting the player again after the stop below. The player object is kept for the next
    // preview, and the song stays paused until end().
    m_previewTask.cancel();
    m_previewLoadingSampleId.reset();
    if (m_previewPlayer)
        m_previewPlayer->stop();
    m_previewingSampleId.reset();
    emit previewChanged();
}

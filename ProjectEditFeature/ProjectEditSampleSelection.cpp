// Sample selection, replacement and preview in the song editor.
#include "ProjectEditFeature/ProjectEditViewModel.h"

#include "FeatureSupport/PromptCache/PromptCacheHooks.h"
#include "AudioGraph/AudioFile.h"
#include "Core/ProjectState/StaticSampleQueryBuilder.h"
#include "Core/ProjectState/V3ProjectFactory.h"
#include "AudioSequencer/SampleSelectionErrorHandler.h"
#include "V3APIClient/V3APICancellation.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>

namespace {
// Kept out of the coroutine: a lambda capture in an awaited expression is freed twice there (GCC 12).
QFuture<std::shared_ptr<AudioGraph::PCMBuffer>> decodeOffMainThread(const QUrl &file)
{
    // The path is converted to a string in the capture, on the calling thread. The worker
    // therefore owns its copy and does not touch the URL reference, which may be gone by the time
    // it runs.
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

// The project context is passed as a callback rather than as a value, so each request for it reads
// the key, tempo and tracks as they are at that moment.
void ProjectEditViewModel::configurePromptCacheManager()
{
    setPromptCacheHooks(m_promptCacheManager, this, *this,
                        {m_api, m_analytics.track, AnalyticsEvent::Editor::song,
                         [this]() -> std::optional<PromptCacheManager::ProjectContext> {
                             if (!m_v3Project)
                                 return std::nullopt;
                             return PromptCacheManager::ProjectContext{m_v3Project->key, m_v3Project->bpm,
                                                                       m_v3Project->trackData.tracks};
                         }});
}

// Notes where main playback stands and whether it was running, then pauses it.
// endSampleSelection() later reads these notes to bring playback back, so this belongs before the
// selection starts.
void ProjectEditViewModel::prepareSampleSelection()
{
    // The player's own time wins; the playhead stands in when the player reports none.
    const double position = m_player->playingTime().value_or(playheadSeconds());
    m_samplePreviewResumePosition = position;
    m_timelineViewContext.setOffsetCenterX(m_timelineViewContext.xOffset(position));
    if (m_player->status() == AudioPlayerStatus::playing) {
        m_shouldResumeMainPlaybackAfterPreview = true;
        m_player->pause();
        setIsPlaying(false);
    } else {
        // Cleared explicitly, so that a true left from an earlier selection cannot start playback
        // the user had stopped.
        m_shouldResumeMainPlaybackAfterPreview = false;
    }
    m_didReplaceSampleDuringSelection = false;
    emit sampleSelectionChanged();
}

// Opens the sample picker for one block of a track. The project is looked up after the tag
// request, because it can change or go away while the coroutine is suspended. A track or block
// that no longer exists ends the call without a message.
QCoro::Task<> ProjectEditViewModel::openSampleSelection(QString trackId, int blockIndex)
{
    QPointer<ProjectEditViewModel> self(this);
    co_await loadTagsIfNeeded();
    if (!self || !m_v3Project || !m_v3Project->composition || blockIndex < 0)
        co_return;
    const auto entries = m_v3Project->composition->constFind(trackId);
    const V3Track *track = findTrack(trackId);
    // The end check has to come before size(), which reads through the iterator. With 3 entries,
    // block index 2 is the last one accepted and 3 is refused.
    if (entries == m_v3Project->composition->constEnd() || blockIndex >= entries->size() || !track)
        co_return;
    // Copied out, so the values below stay valid even if a slot run by one of the following calls
    // changes the composition.
    const V3CompositionEntry entry = entries->at(blockIndex);
    setSelectedV3BlockIndexForMenu(blockIndex);
    stopSamplePreview();
    // playPreview() hands this strength to the resolver for each preview until
    // endSampleSelection() clears it.
    m_samplePreviewStrengthFilter = entry.strength;
    emit sampleSelectionChanged();
    setModalType(ProjectEditModalType::sampleSelection(trackId, track->stem, int(entry.sampleIndex)));
}

// Fills the genre and instrument tags. Once both maps have content a call returns at once; if
// either is empty, both are fetched again. A failure is reported and not thrown, so
// openSampleSelection() goes on with whatever tags there are.
QCoro::Task<> ProjectEditViewModel::loadTagsIfNeeded()
{
    if (!m_genreTags.isEmpty() && !m_instrumentTags.isEmpty())
        co_return;
    QPointer<ProjectEditViewModel> self(this);
    const V3APIClient api = V3APICancellation::bind(m_api, m_tasks.token());
    std::optional<V3TagsResponse> response;
    // The error is carried out of the handler so that the check for a destroyed object comes
    // first: report() is a member and must not run after the view model has gone.
    std::exception_ptr failure;
    try {
        response = co_await api.getTags();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        report(failure, "loadTagsIfNeeded()");
        co_return;
    }
    // An equal answer emits nothing. Otherwise both maps are set before the signal, so a listener
    // does not see new genres beside old instruments.
    if (m_genreTags != response->genres || m_instrumentTags != response->instruments) {
        m_genreTags = response->genres;
        m_instrumentTags = response->instruments;
        emit tagsChanged();
    }
}

// Fetches one page of samples matched to the project's tempo, key and tracks. It throws when there
// is no project, and throws CancelledError when the token was cancelled or the view model went
// away during the request. Errors of the request itself pass through to the caller.
QCoro::Task<QList<V3Sample>> ProjectEditViewModel::fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                                                std::optional<QStringList> instruments,
                                                                std::optional<qint64> page,
                                                                std::optional<qint64> pageSize, CancellationToken token)
{
    if (!m_v3Project)
        throw std::runtime_error("V3 Project not available");
    // This reference is good up to the request below. The project may be replaced during the wait,
    // so code after it must read m_v3Project again.
    const V3Project &project = *m_v3Project;
    const V3SamplesRequest request = StaticSampleQueryBuilder::makeSamplesRequest(
        stem, project.bpm, project.key, project.trackData.tracks, std::nullopt, genres, instruments);
    const V3APIClient api = V3APICancellation::bind(m_api, token);
    QPointer<ProjectEditViewModel> self(this);
    const V3SamplesResponse response = co_await api.getSamples(request, page, pageSize);
    if (!self || token.isCancelled())
        throw CancelledError();
    // Facets are kept from an unfiltered first page, where a missing page number counts as 0. A
    // filter that is present but empty still counts as a filter, so that response leaves the
    // stored facets alone.
    if (!genres && !instruments && page.value_or(0) == 0) {
        m_sampleFacetsByStem.insert(stem, response.facets);
        emit sampleFacetsByStemChanged();
    }
    QList<V3Sample> samples;
    for (const V3Sample &sample : response.samples)
        samples << V3ProjectFactory::normalizeSamplePaths(sample);
    co_return samples;
}

// Turns display labels back into tag codes by searching the dictionary by value. Labels it does
// not hold are dropped, so the result can be shorter than the input. If codes a and b share a
// label, a is returned, because the map is walked in key order.
QStringList ProjectEditViewModel::tagsForStem(const QStringList &labels, V3Stem stem) const
{
    const QMap<QString, QString> dictionary = tagDictionary(stem, m_genreTags, m_instrumentTags);
    QStringList codes;
    for (const QString &label : labels) {
        const auto it = std::find_if(dictionary.constKeyValueBegin(), dictionary.constKeyValueEnd(),
                                     [&](const auto &entry) { return entry.second == label; });
        if (it != dictionary.constKeyValueEnd())
            codes << it->first;
    }
    return codes;
}

// Gives the sorted labels to offer for a stem. Facets stored by fetchSamples() narrow the list;
// without them, or when they are empty, the whole dictionary is offered.
QStringList ProjectEditViewModel::searchTags(V3Stem stem) const
{
    const QMap<QString, QString> dictionary = tagDictionary(stem, m_genreTags, m_instrumentTags);
    if (const auto facets = m_sampleFacetsByStem.constFind(stem); facets != m_sampleFacetsByStem.constEnd()) {
        const bool tonal = dictionary.isEmpty() || !(stem == V3Stem::drums || isFill(stem));
        // Group codes are preferred, and the plain list is used when there are no groups.
        QStringList codes = tonal
                                ? (facets->instrumentGroups.isEmpty() ? facets->instruments : facets->instrumentGroups)
                                : (facets->genreGroups.isEmpty() ? facets->genres : facets->genreGroups);
        QStringList labels;
        for (const QString &code : codes)
            if (dictionary.contains(code))
                labels << dictionary.value(code);
        // Raw codes are shown when not one of them has a label. If x has a label and y has none,
        // the list holds the label of x alone.
        QStringList &shown = labels.isEmpty() ? codes : labels;
        std::sort(shown.begin(), shown.end());
        if (!shown.isEmpty())
            return shown;
    }
    // The map returns its values in the order of the codes, so they need sorting by label.
    QStringList all = dictionary.values();
    std::sort(all.begin(), all.end());
    return all;
}

// True until fetchSamples() has stored facets for the stem, which is as long as searchTags() has
// just the general dictionary to offer.
bool ProjectEditViewModel::usesPlaceholderTags(V3Stem stem) const
{
    return !m_sampleFacetsByStem.contains(stem);
}

// Puts a sample into a track's slot and loads the changed project into the player. Undo and
// analytics follow once the player has accepted it. If loading fails, the old project is restored
// and the error is rethrown, so callers must expect an exception. The selecting flag is cleared on
// each way out while the view model still exists.
QCoro::Task<> ProjectEditViewModel::onSelectV3Sample(QString trackId, int sampleIndex, V3Sample sample)
{
    setIsSelectingSample(true);
    if (!m_v3Project || sampleIndex < 0 || !findTrack(trackId)) {
        setIsSelectingSample(false);
        co_return;
    }
    // One untouched copy serves both the rollback and the undo step; the other is edited.
    const V3Project before = *m_v3Project;
    V3Project project = before;
    V3Track *track = findTrack(project, trackId);
    std::optional<V3Sample> replaced;
    // With 2 samples in the track, index 0 or 1 replaces, 2 appends and 3 is refused, so the list
    // cannot get a gap.
    if (sampleIndex < track->samples.size()) {
        replaced = track->samples.at(sampleIndex);
        track->samples[sampleIndex] = sample;
    } else if (sampleIndex == track->samples.size()) {
        track->samples.append(sample);
    } else {
        setIsSelectingSample(false);
        co_return;
    }
    // The track takes its stem from the sample, so a sample of another stem changes what the track
    // is.
    track->stem = sample.stemId;
    track->stemName = sample.stemName;
    track->outroEnabled = true;
    // Lengths are normalised before anything is published, so the view model, the player and the
    // undo step all hold the same project.
    const V3Project after = project.normalizingCompositionLengths();
    m_didReplaceSampleDuringSelection = true;
    emit sampleSelectionChanged();
    setV3Project(after);
    QPointer<ProjectEditViewModel> self(this);
    std::exception_ptr failure;
    try {
        co_await loadProjectIntoPlayer(after);
    } catch (...) {
        // A handler may not contain co_await, and the rollback has to wait for the player, so the
        // error is stored and dealt with below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        report(failure, "onSelectV3Sample(trackId:sampleIndex:sample:)");
        SampleSelectionErrorHandler::toast(failure);
        // Nothing may keep a sample the player never took: the project it had comes back.
        setV3Project(before);
        syncMuteState(before);
        // The rollback can fail too. That second error is just reported, and the caller still
        // receives the first one, which explains what went wrong.
        try {
            co_await loadProjectIntoPlayer(before);
            if (self)
                applyOutroStatesToPlayer();
        } catch (...) {
            if (self)
                report(std::current_exception(), "onSelectV3Sample(trackId:sampleIndex:sample:)");
        }
        // Checked again because the rollback suspended as well.
        if (self)
            setIsSelectingSample(false);
        std::rethrow_exception(failure);
    }
    applyOutroStatesToPlayer();
    syncMuteState(after);
    registerProjectUndo(before, after);
    sendAnalytics(AnalyticsEvent::SampleAction{
        AnalyticsEvent::SampleActionKind::change, AnalyticsEvent::Gesture::button, sample.stemId, sample.packId,
        sample.analyticsGenres(), replaced ? std::optional<QString>(replaced->packId) : std::nullopt,
        AnalyticsEvent::Editor::song});
    // An added sample has no predecessor, so its old progression counts as none. Adding one with
    // chords refreshes the prompt cache; adding one without them does not.
    const auto oldProgression = replaced ? replaced->chordProgression : std::nullopt;
    if (oldProgression != sample.chordProgression)
        m_promptCacheManager.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::silentRefresh);
    stopSamplePreview();
    setIsSelectingSample(false);
}

// Closes the picker and restores main playback if the selection had interrupted it. An unchanged
// project resumes where it was paused. After a replacement the player has been loaded anew, so it
// starts again from the noted position.
void ProjectEditViewModel::endSampleSelection()
{
    stopSamplePreview();
    setModalType(ProjectEditModalType::none());
    m_samplePreviewStrengthFilter.reset();
    // Each note is read and reset in one step, before the signal goes out. Listeners see the
    // selection as over, and a second call finds no playback to restore.
    const bool replaced = std::exchange(m_didReplaceSampleDuringSelection, false);
    const bool wasPlaying = std::exchange(m_shouldResumeMainPlaybackAfterPreview, false);
    const std::optional<double> position = std::exchange(m_samplePreviewResumePosition, std::nullopt);
    emit sampleSelectionChanged();
    if (!wasPlaying)
        return;
    if (!replaced) {
        // Resuming applies to a paused player; one in another state by now is left as it is.
        if (m_player->status() == AudioPlayerStatus::paused) {
            m_player->resume();
            setIsPlaying(true);
            watchPlayback();
        }
        return;
    }
    if (!m_player->content())
        return;
    // The playhead is used when no position was noted, for instance if a preview paused playback
    // without prepareSampleSelection() having run.
    m_player->play(position.value_or(playheadSeconds()));
    setIsPlaying(true);
    watchPlayback();
}

// --- preview ---

bool ProjectEditViewModel::isPreviewing(const V3Sample &sample) const
{
    // An empty optional equals no id, so this is false for each sample while nothing is previewed.
    return m_samplePreviewingSampleId == sample.id;
}

bool ProjectEditViewModel::isLoadingSample(const V3Sample &sample) const
{
    return m_samplePreviewLoadingSampleId == sample.id;
}

void ProjectEditViewModel::startSamplePreview(const V3Sample &sample)
{
    // The sample is captured by value, because the task goes on after the caller's reference has
    // ended.
    m_samplePreviewTask.start([this, sample](CancellationToken token) { return runPreview(sample, token); });
}

// Runs one preview and turns its errors into state. The sample is marked as loading first, and
// playPreview() moves it on to playing.
QCoro::Task<> ProjectEditViewModel::runPreview(V3Sample sample, CancellationToken token)
{
    QPointer<ProjectEditViewModel> self(this);
    m_samplePreviewLoadingSampleId = sample.id;
    emit samplePreviewChanged();
    std::exception_ptr failure;
    // No locals inside the try: the compiler mishandles their lifetime across a suspension there.
    try {
        co_await playPreview(sample, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    // Another preview may have put its own id here by now, and that one must keep its loading
    // mark.
    if (m_samplePreviewLoadingSampleId == sample.id)
        m_samplePreviewLoadingSampleId.reset();
    try {
        // Rethrown to tell a cancellation from a real failure. A cancelled preview updates the
        // listeners and ends without a report.
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        emit samplePreviewChanged();
        co_return;
    } catch (...) {
    }
    m_samplePreviewLoadingSampleId.reset();
    m_samplePreviewingSampleId.reset();
    emit samplePreviewChanged();
    report(failure, "startPreviewForSample(_:)");
}

// Pauses main playback, finds the file, decodes it on a worker thread and loops it. After each
// wait the view model is checked first, then the token, so a preview stopped meanwhile does not
// begin to sound late.
QCoro::Task<> ProjectEditViewModel::playPreview(V3Sample sample, CancellationToken token)
{
    QPointer<ProjectEditViewModel> self(this);
    token.throwIfCancelled();
    // Main playback and preview must not sound together. A second preview finds the player already
    // paused and leaves the flag true, so the wish to resume survives several previews.
    if (m_player->status() == AudioPlayerStatus::playing) {
        m_shouldResumeMainPlaybackAfterPreview = true;
        m_player->pause();
        setIsPlaying(false);
    }
    if (!m_samplePreviewPlayer)
        m_samplePreviewPlayer = std::make_unique<SamplePreviewPlayer>(m_previewAudio.device);
    m_samplePreviewPlayer->ensureRunning();
    const qint64 bpm = m_v3Project ? m_v3Project->bpm : 120;
    // The resolver fills a copy that lives in this coroutine, so its reference stays valid even if
    // the view model is destroyed during the wait.
    QMap<QString, QUrl> cache = m_samplePreviewFileCache;
    const SamplePreviewResolver resolver(m_previewAudio);
    const SamplePreviewResolver::Resolution resolution =
        co_await resolver.resolve(sample, bpm, cache, m_samplePreviewStrengthFilter, token);
    if (!self)
        throw CancelledError();
    // Stored before the cancellation check, so files found for a cancelled preview can be used
    // again.
    m_samplePreviewFileCache = cache;
    token.throwIfCancelled();
    QFuture<std::shared_ptr<AudioGraph::PCMBuffer>> decoding = decodeOffMainThread(resolution.url);
    AudioGraph::PCMBufferPtr buffer = co_await decoding;
    if (!self)
        throw CancelledError();
    token.throwIfCancelled();
    m_samplePreviewPlayer->playLooping(std::move(buffer));
    // The mark moves from loading to playing once the loop has been started, and one signal tells
    // of both changes.
    m_samplePreviewingSampleId = sample.id;
    m_samplePreviewLoadingSampleId.reset();
    emit samplePreviewChanged();
    sendAnalytics(AnalyticsEvent::SamplePreviewed{sample.stemId, AnalyticsEvent::Editor::song});
}

// Cancelling comes before stopping, so that a preview still loading fails its token check and does
// not start afterwards. It can be called with nothing playing. Main playback stays paused;
// resuming it is left to endSampleSelection().
void ProjectEditViewModel::stopSamplePreview()
{
    m_samplePreviewTask.cancel();
    m_samplePreviewLoadingSampleId.reset();
    if (m_samplePreviewPlayer)
        m_samplePreviewPlayer->stop();
    m_samplePreviewingSampleId.reset();
    emit samplePreviewChanged();
}

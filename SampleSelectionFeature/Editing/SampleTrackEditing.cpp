/*
 * Edits the tracks of the loop project: volume, mute, effects, adding, deleting, swapping samples,
 * and undo and redo of the last three. Project edits copy the project, change the copy and hand it
 * back through m_document, so pointers into the old project must not be used afterwards. Audio
 * work runs as coroutines in the shared m_tasks scope, and m_audio maps track ids to sequencer
 * slots. A track without a slot remains editable. Finished adds, deletions and swaps push an entry
 * to m_history, which runUndoRedo() later replays in either direction. Rendered drag-out files are
 * invalidated or prepared again as tracks change.
 */
#include "SampleSelectionFeature/Editing/SampleTrackEditing.h"

#include "AudioSequencer/SampleSelectionErrorHandler.h"
#include "AudioSequencer/SequencerError.h"
#include "Core/API/Entity/V3StemKinds.h"
#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/Environment/Localized.h"
#include "Core/Music/EffectCodec.h"
#include "Core/Task/MainThread.h"
#include "Core/Error/ErrorHandler.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

using SampleSelectionTasks::showingFailure;

namespace {

// The service had no candidate: the alert says so, no toast repeats it.
struct NoSamplesFound : std::runtime_error {
    NoSamplesFound()
        : std::runtime_error("no samples found")
    {
    }
};

// The call's result; its failure shown as a toast gives none. A cancellation of `alive` passes on.
template <typename T> QCoro::Task<std::optional<T>> resultOrToast(QCoro::Task<T> call, CancellationToken alive)
{
    std::optional<T> result;
    std::exception_ptr failure;
    try {
        result = co_await std::move(call);
    } catch (...) {
        // Kept until `alive` has been checked, so a failure that arrives after the owner is gone
        // ends as a cancellation and not as a toast.
        failure = std::current_exception();
    }
    alive.throwIfCancelled();
    if (failure)
        SampleSelectionErrorHandler::toast(failure);
    co_return result;
}

// The key is known only through the chord progression. A sample without one gives no key, and
// callers pass that on as it is.
std::optional<ScaleKey> sampleKeyOf(const V3Sample &sample)
{
    if (sample.chordProgression)
        return sample.chordProgression->key;
    return std::nullopt;
}

// Removes the track's blocks; an arrangement left empty becomes none.
void removeBlocks(std::optional<V3Composition> &composition, const QString &trackId)
{
    if (!composition)
        return;
    composition->remove(trackId);
    if (composition->isEmpty())
        composition.reset();
}

// The reverse of removeBlocks(): it creates the arrangement again if taking out the last track had
// dropped it. Without saved blocks it does nothing, so no empty arrangement appears.
void restoreBlocks(std::optional<V3Composition> &composition, const QString &trackId,
                   const std::optional<QList<V3CompositionEntry>> &blocks)
{
    if (!blocks)
        return;
    if (!composition)
        composition.emplace();
    composition->insert(trackId, *blocks);
}

} // namespace

// --- volume, mute and effects ---

SampleTrackEditing::SampleTrackEditing(Document document, Playback playback, SampleSearch search, DragOut dragOut,
                                       PromptCacheManager &prompts, SampleSelectionPreviewAudio &audio,
                                       TaskScope &tasks, AnalyticsClient analytics, NotificationClient notifications,
                                       QObject *parent)
    : QObject(parent)
    , m_document(std::move(document))
    , m_playback(std::move(playback))
    , m_search(std::move(search))
    , m_dragOut(std::move(dragOut))
    , m_prompts(prompts)
    , m_audio(audio)
    , m_tasks(tasks)
    , m_analytics(std::move(analytics))
    , m_notifications(std::move(notifications))
{
    connect(&m_history, &SampleTrackHistory::changed, this, &SampleTrackEditing::undoStateChanged);
}

// Fill tracks are left out, so the track limit, the missing stems and the mixer do not count them.
// Lookups by id go through project().trackData and do see them.
QList<V3Track> SampleTrackEditing::tracks() const
{
    QList<V3Track> shown;
    for (const V3Track &track : project().trackData.tracks)
        if (!isFill(track.stem))
            shown.append(track);
    return shown;
}

void SampleTrackEditing::setShowVolumeOverlay(bool shown)
{
    if (m_showVolumeOverlay == shown)
        return;
    m_showVolumeOverlay = shown;
    emit showVolumeOverlayChanged();
}

// Stored as given; toggleMute() clamps the value when it reads it back.
void SampleTrackEditing::rememberVolume(const QString &trackId, double volume)
{
    m_cachedTrackVolumes.insert(trackId, volume);
    emit cachedTrackVolumesChanged();
}

void SampleTrackEditing::syncCachedTrackVolumes()
{
    bool changed = false;
    for (const V3Track &track : project().trackData.tracks) {
        const double volume = std::clamp(track.volume, 0.0, 1.0);
        // Muted tracks are skipped so that their remembered level survives. The fallback of -1
        // lies outside the clamped range, so a track with no entry counts as changed.
        if (volume > 0 && m_cachedTrackVolumes.value(track.id, -1) != volume) {
            m_cachedTrackVolumes.insert(track.id, volume);
            changed = true;
        }
    }
    if (changed)
        emit cachedTrackVolumesChanged();
}

// Adds a 0 for each effect of the stem that has no value yet and leaves the others alone: a stored
// 0.4 stays 0.4.
QMap<EffectSelectionType, double> SampleTrackEditing::effectValuesWithDefaults(QMap<EffectSelectionType, double> values,
                                                                               V3Stem stem)
{
    for (EffectSelectionType effect : effectsFor(stem))
        if (!values.contains(effect))
            values.insert(effect, 0);
    return values;
}

// Effects whose stored name matches no known type are left out. An unknown track gives an empty
// map, without the defaults.
QMap<EffectSelectionType, double> SampleTrackEditing::currentEffectValues(const QString &trackId) const
{
    for (const V3Track &track : project().trackData.tracks) {
        if (track.id != trackId)
            continue;
        QMap<EffectSelectionType, double> values;
        for (const V3TrackEffect &effect : track.effects.value_or(QList<V3TrackEffect>{}))
            if (const auto type = fromRawValue<EffectSelectionType>(effect.name))
                values.insert(*type, effect.value);
        return effectValuesWithDefaults(values, track.stem);
    }
    return {};
}

// Sends the values one after another, zeros included, so a freshly filled slot gets a definite
// setting for each effect of the stem. The values come from the project, which must therefore
// already hold the track in its new form.
QCoro::Task<> SampleTrackEditing::applyTrackEffects(QString trackId, int slot,
                                                    std::shared_ptr<AudioSequencing> sequencer, CancellationToken token)
{
    const QMap<EffectSelectionType, double> values = currentEffectValues(trackId);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        co_await sequencer->setTrackEffects(slot, it.key(), it.value());
        token.throwIfCancelled();
    }
}

void SampleTrackEditing::toggleMute(const V3Track &track)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The caller's track may be an older copy, so the project's volume decides whether this mutes
    // or unmutes.
    const V3Track *current = trackWithId(project().trackData, track.id);
    const double volume = current ? current->volume : track.volume;
    // Tells setVolume() to keep the drag-out file, which a mute does not drop. setVolume() reads
    // the flag before it returns, so it can be cleared right after the call.
    m_isMuteToggleInProgress = true;
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::TrackMuteToggled{track.stem, volume != 0, AnalyticsEvent::Editor::loop});
    double next = 0;
    if (volume == 0) {
        next = std::clamp(m_cachedTrackVolumes.value(track.id, defaultNewTrackVolume), 0.0, 1.0);
    } else {
        // Remembered for the way back: muting at 0.6 stores 0.6, and the next toggle reads it
        // again. A track with nothing stored returns at the default volume.
        m_cachedTrackVolumes.insert(track.id, std::clamp(volume, 0.0, 1.0));
        emit cachedTrackVolumesChanged();
    }
    setVolume(next, track.id);
    m_isMuteToggleInProgress = false;
}

// Sets a track's volume in the sequencer first and in the project once that succeeds. The
// hand-over is asynchronous, so the project may still show the old value when this returns.
void SampleTrackEditing::setVolume(double volume, const QString &trackId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Clamping does not turn NaN into a number in range, so it has to be stopped here.
    if (!std::isfinite(volume))
        return;
    if (!m_isMuteToggleInProgress)
        m_dragOut.invalidate(trackId);
    const double clamped = std::clamp(volume, 0.0, 1.0);
    if (!m_audio.sequencer() || !m_audio.trackIndexMapping().contains(trackId)) {
        // No slot to tell (its audio never loaded): the project still takes it.
        applyVolumeToProject(trackId, clamped, std::nullopt);
        return;
    }
    // Later values overwrite waiting ones while a hand-over runs: if 0.4 and 0.5 arrive while 0.3
    // is being sent, 0.4 is dropped and 0.5 goes next.
    m_pendingVolumes.insert(trackId, clamped);
    if (m_volumeHandOvers.contains(trackId))
        return;
    m_volumeHandOvers.insert(trackId);
    m_tasks.start([this, trackId](CancellationToken alive) { return handOverVolumes(trackId, alive); });
}

QCoro::Task<> SampleTrackEditing::handOverVolumes(QString trackId, CancellationToken alive)
{
    // One call at a time per track, so the sequencer ends on the latest value.
    while (m_pendingVolumes.contains(trackId)) {
        const double volume = m_pendingVolumes.take(trackId);
        // Sequencer and slot are looked up anew in each round, as the track may have been moved or
        // deleted during the previous await.
        const std::shared_ptr<AudioSequencing> sequencer = m_audio.sequencer();
        const auto slot = m_audio.trackIndexMapping().constFind(trackId);
        if (!sequencer || slot == m_audio.trackIndexMapping().constEnd()) {
            applyVolumeToProject(trackId, volume, std::nullopt);
            continue;
        }
        try {
            co_await sequencer->setTrackVolume(*slot, volume);
        } catch (...) {
            alive.throwIfCancelled();
            SampleSelectionErrorHandler::toast(std::current_exception());
            // A refused value is not written to the project, which keeps the last one the
            // sequencer accepted. A newer waiting value is still tried.
            continue;
        }
        alive.throwIfCancelled();
        applyVolumeToProject(trackId, volume, std::nullopt);
    }
    // No await lies between the last look at the waiting values and this line, so a value set
    // later finds the track free and starts a hand-over of its own.
    m_volumeHandOvers.remove(trackId);
}

// The id by value: a caller's may be the project's own, which replacing the project frees.
void SampleTrackEditing::applyVolumeToProject(QString trackId, double volume, std::optional<double> previous)
{
    V3Project changed = project();
    bool found = false;
    for (V3Track &track : changed.trackData.tracks)
        if (track.id == trackId) {
            // Has to be read before the overwrite below, because on a change to 0 it becomes the
            // level that unmuting restores.
            if (!previous)
                previous = track.volume;
            track.volume = volume;
            found = true;
            break;
        }
    // A track deleted while its value was under way leaves no remembered volume and no change mark
    // behind.
    if (!found)
        return;
    m_document.setProject(changed);
    // Dragged down to 0: the level to come back to is the one before.
    if (volume > 0) {
        m_cachedTrackVolumes.insert(trackId, volume);
        emit cachedTrackVolumesChanged();
    } else if (previous && *previous > 0) {
        m_cachedTrackVolumes.insert(trackId, std::clamp(*previous, 0.0, 1.0));
        emit cachedTrackVolumesChanged();
    }
    m_document.markChanged();
}

void SampleTrackEditing::toggleVolumeOverlay()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_showVolumeOverlay) {
        dismissVolumeOverlay();
        return;
    }
    // The levels at opening are what dismissVolumeOverlay() compares with to find the tracks that
    // need a new drag-out file.
    m_volumeSnapshotOnOverlayOpen.clear();
    for (const V3Track &track : tracks())
        m_volumeSnapshotOnOverlayOpen.insert(track.id, track.volume);
    setShowVolumeOverlay(true);
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::MixerOpened{AnalyticsEvent::Editor::loop});
}

void SampleTrackEditing::dismissVolumeOverlay()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setShowVolumeOverlay(false);
    // Takes the snapshot and empties the member in one step. A track added while the overlay was
    // open has no entry and is compared with itself, so just the missing file can trigger a render
    // for it.
    const QMap<QString, double> snapshot = std::exchange(m_volumeSnapshotOnOverlayOpen, {});
    for (const V3Track &track : tracks()) {
        // Muted tracks are not rendered here.
        if (track.volume <= 0)
            continue;
        // A move dropped the track's file even when the volume came back to where it was.
        const bool changed = std::abs(snapshot.value(track.id, track.volume) - track.volume) > 0.0001;
        if (changed || !m_dragOut.has(track.id))
            m_dragOut.prepare(track.id);
    }
}

// Closes without preparing drag-out files, as opposed to dismissVolumeOverlay(). The snapshot is
// dropped because nothing will compare against it.
void SampleTrackEditing::closeVolumeOverlayQuietly()
{
    m_volumeSnapshotOnOverlayOpen.clear();
    setShowVolumeOverlay(false);
}

// Writes the effect to the project at once and then sends it to the sequencer in a task. A track
// with no slot still keeps the setting in the project.
void SampleTrackEditing::updateEffect(EffectSelectionType effect, double value, QString trackId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_dragOut.invalidate(trackId);
    const V3Track *current = trackWithId(project().trackData, trackId);
    if (!current || !std::isfinite(value))
        return;
    // Copied now, since `current` points into the project that setProject() replaces further down.
    const V3Stem stem = current->stem;
    // Held once, so the project and the sequencer get the same value.
    const double clamped = std::clamp(value, 0.0, 1.0);
    QMap<EffectSelectionType, double> values = currentEffectValues(trackId);
    const QString key = QStringLiteral("effect_%1_%2").arg(trackId, rawValue(effect));
    // Just the first old value of a burst is kept: moving from 0.20 over 0.35 to 0.50 is reported
    // as one change from 0.20 to 0.50.
    if (!m_pendingAnalyticsOldEffectValues.contains(key))
        m_pendingAnalyticsOldEffectValues.insert(key, QString::number(values.value(effect), 'f', 2));
    values.insert(effect, clamped);
    V3Project changed = project();
    for (V3Track &track : changed.trackData.tracks)
        if (track.id == trackId) {
            track.effects = EffectCodec::effects<V3TrackEffect>(values);
            break;
        }
    m_document.setProject(changed);
    m_document.markChanged();
    // The key joins track and effect, so moving one control does not hold back the report of
    // another. take() removes the old value, and the next burst starts with a new one.
    m_analyticsDebouncer.debounce(key, [this, key, stem, effect, clamped] {
        const QString newValue = QString::number(clamped, 'f', 2);
        const QString old = m_pendingAnalyticsOldEffectValues.take(key);
        if (m_analytics.track)
            m_analytics.track(AnalyticsEvent::EffectChanged{stem, rawValue(effect), old.isEmpty() ? newValue : old,
                                                            newValue, AnalyticsEvent::Editor::loop});
    });
    const std::shared_ptr<AudioSequencing> sequencer = m_audio.sequencer();
    const auto slot = m_audio.trackIndexMapping().constFind(trackId);
    if (!sequencer || slot == m_audio.trackIndexMapping().constEnd())
        return;
    // The task gets the slot number and a shared sequencer pointer, because the map iterator may
    // no longer be valid when it runs.
    const int index = *slot;
    m_tasks.start([sequencer, index, effect, clamped](CancellationToken alive) {
        return showingFailure(sequencer->setTrackEffects(index, effect, clamped), alive);
    });
}

// --- adding, deleting and swapping tracks ---

QString SampleTrackEditing::noSamplesFoundText()
{
    return Localization::localized(
        QStringLiteral("No samples found. Try adjusting or shuffling the BPM, key, or selected tags and try again."),
        QStringLiteral("サンプルが見つかりませんでした。BPM・キー・選択中のタグを調整またはシャッフルして、もう一度お試"
                       "しください。"));
}

QString SampleTrackEditing::trackLimitText()
{
    return Localization::localized(QStringLiteral("Maximum number of tracks reached"),
                                   QStringLiteral("トラック数が上限に達しました"));
}

// The order matters: missing stems are offered in it, and addableStemTypes() cuts from its end.
QList<V3Stem> SampleTrackEditing::availableStemTypes()
{
    return {V3Stem::drums, V3Stem::chords, V3Stem::bass, V3Stem::melody};
}

QList<V3Stem> SampleTrackEditing::missingStemTypes() const
{
    const QList<V3Track> current = tracks();
    QList<V3Stem> missing;
    for (V3Stem stem : availableStemTypes())
        if (std::none_of(current.cbegin(), current.cend(), [stem](const V3Track &t) { return t.stem == stem; }))
            missing << stem;
    return missing;
}

// Keeps the shown tracks to four. With two drum tracks and a bass, chords and melody are missing
// but one place is left, so just chords is offered.
QList<V3Stem> SampleTrackEditing::addableStemTypes() const
{
    const qsizetype count = tracks().size();
    if (count >= 4)
        return {};
    return missingStemTypes().mid(0, 4 - count);
}

bool SampleTrackEditing::isAddingStem(V3Stem stem) const
{
    // Must build the same key as addStem(), or a running add would not be recognised.
    return m_pendingOperations.contains(QStringLiteral("add_stem_") + rawValue(stem));
}

bool SampleTrackEditing::hasMultipleTonalTracks() const
{
    const QList<V3Track> current = tracks();
    return std::count_if(current.cbegin(), current.cend(), [](const V3Track &t) { return isTonal(t.stem); }) > 1;
}

void SampleTrackEditing::setLoadingTrack(const QString &trackId, bool loading)
{
    // Inserting counts as a change even if the id was already there; removing counts only if it
    // was.
    const bool changed = loading ? (m_loadingTrackIds.insert(trackId), true) : m_loadingTrackIds.remove(trackId);
    if (changed)
        emit loadingTrackIdsChanged();
}

// An empty result means the track is first or was not found. insertTrackAfter() reads empty as the
// front of the list.
std::optional<QString> SampleTrackEditing::previousTrackId(const QString &trackId) const
{
    const QList<V3Track> &all = project().trackData.tracks;
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all.at(i).id == trackId)
            return i == 0 ? std::nullopt : std::optional(all.at(i - 1).id);
    return std::nullopt;
}

// Puts the track back next to its old neighbour: in A, B, C with previous B it lands at index 2.
// Without a previous track it goes to the front, and if the previous one has been deleted since,
// to the end.
void SampleTrackEditing::insertTrackAfter(const V3Track &track, const std::optional<QString> &previous)
{
    V3Project changed = project();
    QList<V3Track> &all = changed.trackData.tracks;
    qsizetype position = 0;
    if (previous) {
        position = all.size();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all.at(i).id == *previous) {
                position = i + 1;
                break;
            }
    }
    all.insert(std::min(position, all.size()), track);
    m_document.setProject(changed);
}

// A replacement takes over the same position in the list; an empty one removes the track. Slot,
// arrangement blocks and remembered volume are not touched, so callers handle those themselves.
void SampleTrackEditing::replaceTrackInProject(QString trackId, const std::optional<V3Track> &replacement)
{
    V3Project changed = project();
    QList<V3Track> &all = changed.trackData.tracks;
    if (replacement) {
        for (V3Track &track : all)
            if (track.id == trackId) {
                track = *replacement;
                break;
            }
    } else {
        all.removeIf([&](const V3Track &track) { return track.id == trackId; });
    }
    m_document.setProject(changed);
}

// Starts adding a track of this stem in the background. A second request for the same stem is
// ignored until the first ends, while different stems may be added side by side.
void SampleTrackEditing::addStem(V3Stem stem)
{
    MELVARON_ASSERT_MAIN_THREAD();
    closeVolumeOverlayQuietly();
    if (m_playback.refusesWithoutAudio())
        return;
    const QString key = QStringLiteral("add_stem_") + rawValue(stem);
    if (m_pendingOperations.contains(key))
        return;
    m_pendingOperations.insert(key);
    emit pendingOperationsChanged();
    emit stemAddStarted(stem);
    m_tasks.start([this, key, stem](CancellationToken alive) -> QCoro::Task<> {
        const bool added = co_await performAddStem(stem);
        // If the owner is gone, neither the end signal nor the clean-up below runs.
        alive.throwIfCancelled();
        emit stemAddEnded(stem, added);
        m_pendingOperations.remove(key);
        emit pendingOperationsChanged();
    });
}

QCoro::Task<bool> SampleTrackEditing::performAddStem(V3Stem stem)
{
    const CancellationToken alive = m_tasks.token();
    // No value means the search failed and the toast has been shown. An empty list is a successful
    // search without candidates, which is answered with noSamplesFound instead.
    const std::optional<QList<V3Sample>> found = co_await resultOrToast(m_search(stem, std::nullopt, alive), alive);
    if (!found)
        co_return false;
    const QList<V3Sample> &samples = *found;
    if (samples.isEmpty()) {
        emit noSamplesFound();
        co_return false;
    }
    V3Track track;
    track.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    track.stem = stem;
    track.stemName = displayName(stem);
    // The whole list of candidates is stored with the track; the first one is what gets loaded and
    // played.
    track.samples = samples;
    track.volume = defaultNewTrackVolume;
    track.outroEnabled = true;
    const std::optional<bool> added = co_await resultOrToast(addNewTrack(track, samples), alive);
    // No value stands for a failure already shown as a toast, false for the track limit, which
    // addNewTrack() has announced. Neither is reported as an added track.
    const bool isIn = added && *added;
    if (isIn && m_analytics.track)
        m_analytics.track(AnalyticsEvent::SampleAction{
            AnalyticsEvent::SampleActionKind::addTrack, AnalyticsEvent::Gesture::button, stem, samples.first().packId,
            samples.first().analyticsGenres(), std::nullopt, AnalyticsEvent::Editor::loop});
    co_return isIn;
}

// Fetches the track's first sample, loads it into the given slot or a free one, and returns the
// slot used. The id is mapped to the slot only at the end, so a failed load leaves no mapping.
// Volume and effects are left to the caller.
QCoro::Task<int> SampleTrackEditing::placeTrackAudio(std::shared_ptr<AudioSequencing> sequencer, V3Track track,
                                                     std::optional<int> slot, CancellationToken token)
{
    if (track.samples.isEmpty())
        throw SequencerError::audioFileNotFound(std::nullopt);
    const V3Sample sample = track.samples.first();
    // A working copy of the known files; what is found on the way is merged back into m_audio.
    QMap<QString, QUrl> files = m_audio.files().value_or(QMap<QString, QUrl>{});
    const auto resolved = co_await m_audio.resolver().resolve(sample, project().bpm, files, token);
    token.throwIfCancelled();
    if (!resolved)
        throw SequencerError::audioFileNotFound(std::nullopt);
    m_audio.mergeFetchedFiles(files);
    int used = 0;
    const double fileBpm = resolved->bpm;
    // Lets the comparison after loading tell whether the file list changed again and needs a
    // second merge.
    const QMap<QString, QUrl> before = files;
    // The lambda reports the slot through `used` and borrows other locals by reference, which
    // holds because it is awaited within this call.
    co_await m_audio.loadFetchingAgainOnce(
        resolved->url, files,
        [&](QUrl url) -> QCoro::Task<> {
            if (slot) {
                co_await sequencer->addTrack(url, *slot, sampleKeyOf(sample), track.stem, fileBpm);
                used = *slot;
            } else {
                used = co_await sequencer->loadTrackIntoFreeSlot(track, url, sampleKeyOf(sample), track.stem,
                                                                 m_audio.previewSlotIndex(), fileBpm);
            }
        },
        token);
    if (files != before)
        m_audio.mergeFetchedFiles(files);
    token.throwIfCancelled();
    m_audio.setTrackSlot(track.id, used);
    co_return used;
}

// Shows the track in the project at once, marked as loading, and takes it out again if its audio
// cannot be placed. Returns false when the slots are used up and throws for other failures. Undo,
// change mark and drag-out file follow only on success.
QCoro::Task<bool> SampleTrackEditing::addNewTrack(V3Track track, QList<V3Sample> samples)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AudioSequencing> sequencer = m_audio.sequencer();
    if (!sequencer)
        throw SequencerError::sequencerNotInitialized();
    const CancellationToken alive = m_tasks.token();
    // Read before the append, so that it names the neighbour and not the new track itself.
    const std::optional<QString> previous =
        project().trackData.tracks.isEmpty() ? std::nullopt : std::optional(project().trackData.tracks.last().id);
    const bool hasTonalTrack = std::any_of(project().trackData.tracks.cbegin(), project().trackData.tracks.cend(),
                                           [](const V3Track &t) { return isTonal(t.stem); });
    // The first tonal track decides the project's key: a chords sample added to drums alone brings
    // its key along, but with a tonal track already there the project's key stays.
    const std::optional<ScaleKey> adoptedKey = !samples.isEmpty() && isTonal(samples.first().stemId) && !hasTonalTrack
                                                   ? sampleKeyOf(samples.first())
                                                   : std::nullopt;
    V3Project changed = project();
    changed.trackData.tracks.append(track);
    m_document.setProject(changed);
    const double volume = std::clamp(track.volume, 0.0, 1.0);
    m_cachedTrackVolumes.insert(track.id, volume);
    emit cachedTrackVolumesChanged();
    setLoadingTrack(track.id, true);

    std::optional<int> slot;
    std::exception_ptr failure;
    // Two steps can fail here, and `slot` tells them apart afterwards: empty means the audio was
    // not placed, set means the volume was refused.
    try {
        slot = co_await placeTrackAudio(sequencer, track, std::nullopt, alive);
        co_await sequencer->setTrackVolume(*slot, volume);
        alive.throwIfCancelled();
    } catch (...) {
        failure = std::current_exception();
    }
    alive.throwIfCancelled();
    setLoadingTrack(track.id, false);
    if (failure) {
        // Takes back what was shown early: the track first, then its remembered volume.
        replaceTrackInProject(track.id, std::nullopt);
        m_cachedTrackVolumes.remove(track.id);
        emit cachedTrackVolumesChanged();
        if (slot) {
            // Placed, then refused: the slot would go on playing a track that is gone.
            m_audio.removeTrackSlot(track.id);
            try {
                co_await sequencer->removeTrack(*slot);
            } catch (const std::exception &e) {
                qCWarning(lcSampleSelection) << "releasing slot" << *slot << "failed:" << e.what();
            }
            alive.throwIfCancelled();
        }
        bool slotLimit = false;
        // Rethrowing is how the type behind the exception pointer is read. An invalid track index
        // means no slot was left, which gets its own message; other errors go on to the caller.
        try {
            std::rethrow_exception(failure);
        } catch (const SequencerError &error) {
            slotLimit = error.kind() == SequencerError::Kind::invalidTrackIndex;
        } catch (...) {
        }
        if (!slotLimit)
            throw SequencerError::audioFileLoadingFailed(ErrorHandler::describe(failure));
        m_notifications.error(trackLimitText());
        co_return false;
    }
    m_document.markChanged();
    if (!m_playback.isPlaying())
        co_await m_playback.playOrPause(sequencer, alive);
    if (adoptedKey)
        co_await m_document.adoptKey(*adoptedKey);
    alive.throwIfCancelled();
    // Pushed after the last await, so the entry describes a finished add. The block fields are
    // empty because a new track is in no arrangement yet.
    pushUndoAction(TrackUndoAction{TrackUndoAction::Add{TrackSnapshot{track, *slot, previous, volume, {}, {}}}});
    m_dragOut.prepare(track.id);
    co_return true;
}

// Collects what is needed to put the track back: neighbour, remembered volume and blocks in both
// arrangements. It reads the current project, so it has to run before the track is taken out.
TrackSnapshot SampleTrackEditing::makeTrackSnapshot(const V3Track &track, int slotIndex) const
{
    TrackSnapshot snapshot{
        track, slotIndex, previousTrackId(track.id), m_cachedTrackVolumes.value(track.id, defaultNewTrackVolume),
        {},    {}};
    if (project().composition && project().composition->contains(track.id))
        snapshot.composition = project().composition->value(track.id);
    if (project().compositionForExtension && project().compositionForExtension->contains(track.id))
        snapshot.compositionForExtension = project().compositionForExtension->value(track.id);
    return snapshot;
}

// Removes the track from the project straight away and frees its slot in a task. If the sequencer
// refuses, finishTrackDeletion() puts the track back.
void SampleTrackEditing::deleteTrack(const V3Track &track, AnalyticsEvent::Gesture gesture)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // `track` may live in the project that m_document.setProject() below replaces.
    const QString trackId = track.id;
    m_dragOut.invalidate(trackId);
    const V3Track *current = trackWithId(project().trackData, trackId);
    if (!current)
        return;
    // A full copy, because `current` points into the project that takeTrackOut() replaces.
    const V3Track removed = *current;
    emit trackDeleted(trackId);
    // -1 marks a track without a slot. It goes into the snapshot too, where redoAddTrack() reads
    // it as a request for a free slot.
    const int slot = m_audio.trackIndexMapping().value(trackId, -1);
    const TrackSnapshot snapshot = makeTrackSnapshot(removed, slot);
    takeTrackOut(trackId);
    m_document.markChanged();
    m_prompts.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
    if (slot < 0) {
        // Its audio never loaded: nothing plays it, the deletion is the model's alone.
        pushUndoAction(TrackUndoAction{TrackUndoAction::Remove{snapshot}});
        logTrackRemoval(removed, gesture);
        return;
    }
    m_tasks.start([this, slot, snapshot, removed, gesture](CancellationToken) {
        return finishTrackDeletion(slot, snapshot, removed, gesture);
    });
}

QCoro::Task<> SampleTrackEditing::finishTrackDeletion(int slot, TrackSnapshot snapshot, V3Track track,
                                                      AnalyticsEvent::Gesture gesture)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_audio.sequencer();
    if (!sequencer)
        co_return;
    const CancellationToken alive = m_tasks.token();
    std::exception_ptr failure;
    try {
        co_await sequencer->removeTrack(slot);
    } catch (...) {
        failure = std::current_exception();
    }
    alive.throwIfCancelled();
    if (failure) {
        // The sequencer still holds the track, so it returns to its old place with the same slot.
        // No undo entry is made, as nothing was deleted in the end.
        restoreDeletedTrack(snapshot, slot);
        SampleSelectionErrorHandler::toast(failure);
        co_return;
    }
    pushUndoAction(TrackUndoAction{TrackUndoAction::Remove{snapshot}});
    logTrackRemoval(track, gesture);
    // The slot is empty already: a failed stop is shown, the deletion stands.
    if (tracks().isEmpty() && m_playback.isPlaying()) {
        if (!co_await m_playback.halt(sequencer, false))
            co_return;
        m_playback.stopped();
    }
}

// Removes the track and its blocks in a single project update, then its slot mapping and
// remembered volume. The sequencer is not told and the document is not marked changed; both are up
// to the caller.
void SampleTrackEditing::takeTrackOut(QString trackId)
{
    V3Project changed = project();
    changed.trackData.tracks.removeIf([&](const V3Track &t) { return t.id == trackId; });
    removeBlocks(changed.composition, trackId);
    removeBlocks(changed.compositionForExtension, trackId);
    m_document.setProject(changed);
    m_audio.removeTrackSlot(trackId);
    if (m_cachedTrackVolumes.remove(trackId))
        emit cachedTrackVolumesChanged();
}

void SampleTrackEditing::restoreDeletedTrack(const TrackSnapshot &snapshot, std::optional<int> slot)
{
    // Protects against a second track with the same id.
    if (trackWithId(project().trackData, snapshot.track.id))
        return;
    insertTrackAfter(snapshot.track, snapshot.previousTrackId);
    // Fetched again after the insertion, because writing back an earlier copy would drop the track
    // just inserted.
    V3Project changed = project();
    restoreBlocks(changed.composition, snapshot.track.id, snapshot.composition);
    restoreBlocks(changed.compositionForExtension, snapshot.track.id, snapshot.compositionForExtension);
    m_document.setProject(changed);
    if (slot) {
        m_audio.setTrackSlot(snapshot.track.id, *slot);
    }
    m_cachedTrackVolumes.insert(snapshot.track.id, snapshot.cachedVolume);
    emit cachedTrackVolumesChanged();
    m_document.markChanged();
    m_prompts.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
}

void SampleTrackEditing::logTrackRemoval(const V3Track &track, AnalyticsEvent::Gesture gesture)
{
    if (!m_analytics.track)
        return;
    std::optional<QString> pack;
    std::optional<QString> genre;
    if (!track.samples.isEmpty()) {
        pack = track.samples.first().packId;
        genre = track.samples.first().analyticsGenres();
    }
    m_analytics.track(AnalyticsEvent::SampleAction{AnalyticsEvent::SampleActionKind::removeTrack, gesture, track.stem,
                                                   pack, genre, std::nullopt, AnalyticsEvent::Editor::loop});
}

// Swaps in the next sample the search offers, as no particular one is passed.
void SampleTrackEditing::replaceTrack(const V3Track &track)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_playback.refusesWithoutAudio())
        return;
    m_tasks.start([this, track](CancellationToken) {
        return replaceTrackSample(track, std::nullopt, false, AnalyticsEvent::Gesture::button);
    });
}

// Wraps swapTrackSample() with the loading state, the start and end signals, the error message and
// analytics. A given `sample` is reported as a change, an empty one as a refresh.
QCoro::Task<> SampleTrackEditing::replaceTrackSample(V3Track track, std::optional<V3Sample> sample, bool skipsAnalytics,
                                                     AnalyticsEvent::Gesture gesture)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const CancellationToken alive = m_tasks.token();
    emit trackSwapStarted(track.id);
    // Read before the swap, which may adopt another key; undo needs the old one.
    const ScaleKey previousKey = project().key;
    setLoadingTrack(track.id, true);
    std::exception_ptr failure;
    try {
        co_await swapTrackSample(track, sample, previousKey, alive);
    } catch (...) {
        failure = std::current_exception();
    }
    alive.throwIfCancelled();
    if (failure) {
        bool alerted = false;
        // NoSamplesFound was already announced through the noSamplesFound signal, so a toast would
        // say it twice.
        try {
            std::rethrow_exception(failure);
        } catch (const NoSamplesFound &) {
            alerted = true;
        } catch (...) {
        }
        if (!alerted)
            SampleSelectionErrorHandler::toast(failure);
    } else {
        if (!skipsAnalytics && m_analytics.track) {
            // A refresh picks its sample inside the swap, so the new one is read back from the
            // project. `track` is the copy from before and supplies the old pack.
            const V3Track *now = trackWithId(project().trackData, track.id);
            std::optional<V3Sample> reported =
                now && !now->samples.isEmpty() ? std::optional(now->samples.first()) : sample;
            m_analytics.track(AnalyticsEvent::SampleAction{
                sample ? AnalyticsEvent::SampleActionKind::change : AnalyticsEvent::SampleActionKind::refresh, gesture,
                track.stem, reported ? std::optional(reported->packId) : std::nullopt,
                reported ? reported->analyticsGenres() : std::nullopt,
                track.samples.isEmpty() ? std::nullopt : std::optional(track.samples.first().packId),
                AnalyticsEvent::Editor::loop});
        }
        m_dragOut.prepare(track.id);
    }
    // Reached after success and failure alike, so the row does not stay in its loading state and
    // the start signal gets its end.
    setLoadingTrack(track.id, false);
    emit trackSwapEnded(track.id, !failure);
    m_audio.setLoadingSampleId(std::nullopt);
}

// Walks through the search results one page per swap. With 2 stored for the track, page 2 is
// searched and 3 is stored; if page 2 is empty, page 0 is used and 1 is stored. A preferred sample
// skips the search and leaves the count alone.
QCoro::Task<V3Sample> SampleTrackEditing::nextSwapSample(V3Track track, std::optional<V3Sample> preferred,
                                                         CancellationToken token)
{
    if (preferred)
        co_return *preferred;
    qint64 page = m_trackReplacementIndexes.value(track.id, 0);
    QList<V3Sample> samples = co_await m_search(track.stem, page, token);
    if (samples.isEmpty() && page > 0) {
        // The candidates ran out: round again from the first.
        page = 0;
        samples = co_await m_search(track.stem, page, token);
    }
    token.throwIfCancelled();
    // The sample already playing is no swap: the next candidate is taken instead.
    if (!samples.isEmpty() && !track.samples.isEmpty() && samples.first().id == track.samples.first().id) {
        qint64 nextPage = page + 1;
        QList<V3Sample> next = co_await m_search(track.stem, nextPage, token);
        if (next.isEmpty() && page > 0) {
            nextPage = 0;
            next = co_await m_search(track.stem, nextPage, token);
        }
        token.throwIfCancelled();
        // If the further page is empty or starts with the same sample, the earlier result stands.
        // A lone candidate is thus loaded again instead of being reported as nothing found.
        if (!next.isEmpty() && next.first().id != track.samples.first().id) {
            samples = next;
            page = nextPage;
        }
    }
    if (samples.isEmpty()) {
        emit noSamplesFound();
        throw NoSamplesFound();
    }
    m_trackReplacementIndexes.insert(track.id, page + 1);
    emit trackReplacementIndexesChanged();
    co_return samples.first();
}

// Loads the new sample first and changes the project afterwards, so a failed load leaves the old
// sample in place. Key, prompts and undo entry follow.
QCoro::Task<> SampleTrackEditing::swapTrackSample(V3Track track, std::optional<V3Sample> preferred,
                                                  ScaleKey previousKey, CancellationToken token)
{
    const V3Sample sample = co_await nextSwapSample(track, preferred, token);
    const std::shared_ptr<AudioSequencing> sequencer = m_audio.sequencer();
    if (!sequencer)
        throw SequencerError::sequencerNotInitialized();
    // Looked up after the search, since the track may have been edited in the meantime. `before`
    // is therefore the version undo returns to, not the caller's copy.
    const V3Track *found = trackWithId(project().trackData, track.id);
    if (!found)
        co_return; // deleted meanwhile
    const V3Track before = *found;
    const bool otherTonal = std::any_of(project().trackData.tracks.cbegin(), project().trackData.tracks.cend(),
                                        [&](const V3Track &t) { return t.id != track.id && isTonal(t.stem); });
    // The project takes the sample's key only if no other tonal track is there to clash with it.
    const bool adoptsKey = isTonal(sample.stemId) && sample.chordProgression && !otherTonal;
    V3Track swapped = before;
    swapped.stem = sample.stemId;
    swapped.stemName = sample.stemName;
    if (swapped.samples.isEmpty())
        swapped.samples = {sample};
    else
        swapped.samples[0] = sample;
    swapped.outroEnabled = true;

    int slot = 0;
    if (const auto mapped = m_audio.trackIndexMapping().constFind(track.id);
        mapped != m_audio.trackIndexMapping().constEnd()) {
        slot = *mapped;
        // A false result becomes an exception before the project is touched.
        if (!co_await m_audio.replaceSlotWithSample(sequencer, slot, sample, project().bpm, token))
            throw SequencerError::audioFileNotFound(std::nullopt);
        replaceTrackInProject(track.id, swapped);
    } else {
        // A track whose audio never loaded gets a slot with its new sample.
        slot = co_await placeTrackAudio(sequencer, swapped, std::nullopt, token);
        replaceTrackInProject(track.id, swapped);
        co_await showingFailure(sequencer->setTrackVolume(slot, std::clamp(swapped.volume, 0.0, 1.0)), token);
        // Has to follow the project update above, because the effects are read from the project
        // and their defaults depend on the new stem.
        co_await applyTrackEffects(track.id, slot, sequencer, token);
    }
    m_document.markChanged();
    const std::optional<V3ChordProgression> oldProgression =
        before.samples.isEmpty() ? std::nullopt : before.samples.first().chordProgression;
    // Prompts are refreshed only if the harmony changed and another tonal track is there.
    if (oldProgression != sample.chordProgression && otherTonal)
        m_prompts.invalidate(track.stem, PromptCacheManager::InvalidationMode::silentRefresh);
    std::optional<ScaleKey> newKey;
    if (adoptsKey) {
        newKey = sample.chordProgression->key;
        co_await m_document.adoptKey(*newKey);
        token.throwIfCancelled();
    }
    // The old key is stored only if the swap changed it, so undoing another swap leaves the
    // project's key alone.
    pushUndoAction(TrackUndoAction{TrackUndoAction::Replace{
        track.id, before, swapped, slot, adoptsKey ? std::optional(previousKey) : std::nullopt, newKey}});
}

// --- undo and redo ---

QString SampleTrackEditing::undoFailedText()
{
    return Localization::localized(QStringLiteral("Undo failed"), QStringLiteral("元に戻す操作に失敗しました"));
}

QString SampleTrackEditing::redoFailedText()
{
    return Localization::localized(QStringLiteral("Redo failed"), QStringLiteral("やり直しに失敗しました"));
}

void SampleTrackEditing::pushUndoAction(const TrackUndoAction &action)
{
    m_history.push(action);
}

// Makes an add entry from a track that already sits in `slot`, with its clamped volume as the
// remembered one and no arrangement blocks.
void SampleTrackEditing::recordAddedTrack(const V3Track &track, int slot, const std::optional<QString> &previousTrackId)
{
    pushUndoAction(TrackUndoAction{
        TrackUndoAction::Add{TrackSnapshot{track, slot, previousTrackId, std::clamp(track.volume, 0.0, 1.0), {}, {}}}});
}

// Throws instead of returning null, so the step fails as a whole and runUndoRedo() shows the
// message.
std::shared_ptr<AudioSequencing> SampleTrackEditing::historySequencer(const char *step) const
{
    if (!m_audio.sequencer()) {
        qCCritical(lcSampleSelection, "Cannot %s: audioSequencer is nil", step);
        throw SequencerError::audioFileNotFound(std::nullopt);
    }
    return m_audio.sequencer();
}

void SampleTrackEditing::undo()
{
    runUndoRedo(true);
}

void SampleTrackEditing::redo()
{
    runUndoRedo(false);
}

// Takes one entry from the history, replays it in the wanted direction and reports to the history
// whether it worked. The loading flag is set for that time, and a further undo or redo returns at
// once while it is.
void SampleTrackEditing::runUndoRedo(bool isUndo)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_playback.isLoading() || (isUndo ? !m_history.canUndo() : !m_history.canRedo()))
        return;
    const std::optional<TrackUndoAction> taken = m_history.take(isUndo);
    if (!taken)
        return;
    const TrackUndoAction entry = *taken;
    if (m_analytics.track)
        m_analytics.track(
            AnalyticsEvent::UndoRedo{isUndo ? AnalyticsEvent::UndoDirection::undo : AnalyticsEvent::UndoDirection::redo,
                                     AnalyticsEvent::Editor::loop});
    m_history.setStepRunning(true);
    m_playback.setIsLoading(true);
    m_tasks.start([this, entry, isUndo](CancellationToken alive) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            // An add taken back is a removal, a removal taken back an add.
            const auto *add = std::get_if<TrackUndoAction::Add>(&entry.value);
            const auto *remove = std::get_if<TrackUndoAction::Remove>(&entry.value);
            if (add || remove) {
                const TrackSnapshot snapshot = add ? add->snapshot : remove->snapshot;
                // Undoing an add and redoing a removal both take the track out. Undoing a removal
                // and redoing an add both bring it back.
                if (isUndo == bool(add))
                    co_await undoAddTrack(snapshot);
                else
                    co_await redoAddTrack(snapshot);
            } else if (const auto *replace = std::get_if<TrackUndoAction::Replace>(&entry.value)) {
                const V3Track &target = isUndo ? replace->previousTrack : replace->newTrack;
                const V3Track &left = isUndo ? replace->newTrack : replace->previousTrack;
                // Only what the swap changed goes back: the sample and what comes with it.
                // Edits made since to the track's other fields stay.
                V3Track version = target;
                // If the track is no longer in the project, the stored version is used whole.
                if (const V3Track *current = trackWithId(project().trackData, replace->trackId)) {
                    version = *current;
                    version.samples = target.samples;
                    version.stem = target.stem;
                    version.stemName = target.stemName;
                    // The outro setting goes back only if it is still as the swap left it; a later
                    // edit by the user is kept.
                    if (current->outroEnabled == left.outroEnabled)
                        version.outroEnabled = target.outroEnabled;
                }
                // Empty when the swap did not adopt a key, in which case applyTrackVersion()
                // leaves the key as it is.
                const std::optional<ScaleKey> key = isUndo ? replace->previousKey : replace->newKey;
                co_await applyTrackVersion(replace->trackId, version, replace->slotIndex, key);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        alive.throwIfCancelled();
        if (failure) {
            qCCritical(lcSampleSelection, isUndo ? "Undo failed: %s" : "Redo failed: %s",
                       qUtf8Printable(ErrorHandler::describe(failure)));
            m_notifications.error(isUndo ? undoFailedText() : redoFailedText());
        }
        // A failed step is passed on as false, so the history can treat it differently from a
        // finished one.
        m_history.finish(entry, isUndo, !failure);
        m_playback.setIsLoading(false);
        m_history.setStepRunning(false);
    });
}

// Brings a track back for an undone removal or a redone add. The project comes first and the audio
// second, so missing audio costs the sound but not the track.
QCoro::Task<> SampleTrackEditing::redoAddTrack(TrackSnapshot snapshot)
{
    const CancellationToken alive = m_tasks.token();
    const QString id = snapshot.track.id;
    // The track comes back with its blocks whether or not its audio can be had: without it, its
    // slot stays empty, as a track's whose audio never loaded, and the step stands.
    if (!trackWithId(project().trackData, id)) {
        insertTrackAfter(snapshot.track, snapshot.previousTrackId);
        V3Project changed = project();
        restoreBlocks(changed.composition, id, snapshot.composition);
        restoreBlocks(changed.compositionForExtension, id, snapshot.compositionForExtension);
        m_document.setProject(changed);
    }
    m_cachedTrackVolumes.insert(id, snapshot.cachedVolume);
    emit cachedTrackVolumesChanged();
    m_document.markChanged();
    const std::shared_ptr<AudioSequencing> sequencer = m_audio.sequencer();
    if (!sequencer) {
        qCWarning(lcSampleSelection) << "track" << id << "restored without audio: no sequencer";
        emit trackRestoredWithoutAudio(id);
        co_return;
    }
    std::optional<int> slot;
    std::exception_ptr failure;
    try {
        // The old slot is reused only if it exists and is free. If slot 2 now holds another track,
        // an empty slot is passed and a free one is chosen.
        const bool slotTaken = snapshot.slotIndex < 0 || m_audio.isSlotTaken(snapshot.slotIndex);
        slot = co_await placeTrackAudio(sequencer, snapshot.track,
                                        slotTaken ? std::nullopt : std::optional(snapshot.slotIndex), alive);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancellation has to leave here as one, or it would be shown as missing audio.
    if (alive.isCancelled() || (failure && isCancellation(failure)))
        throw CancelledError();
    if (failure) {
        qCWarning(lcSampleSelection) << "track" << id << "restored without audio:" << ErrorHandler::describe(failure);
        SampleSelectionErrorHandler::toast(failure);
        emit trackRestoredWithoutAudio(id);
        co_return;
    }
    try {
        co_await sequencer->setTrackVolume(*slot, std::clamp(snapshot.cachedVolume, 0.0, 1.0));
    } catch (const std::exception &e) {
        qCWarning(lcSampleSelection) << "volume of the restored track refused:" << e.what();
    }
    alive.throwIfCancelled();
    co_await applyTrackEffects(id, *slot, sequencer, alive);
}

// Takes a track out for an undone add or a redone removal. The sequencer goes first: if it
// refuses, the exception leaves the project unchanged.
QCoro::Task<> SampleTrackEditing::undoAddTrack(TrackSnapshot snapshot)
{
    const CancellationToken alive = m_tasks.token();
    const QString id = snapshot.track.id;
    // Only the slot the track plays in now: the one it had may hold another track since
    // (a track restored without audio plays nowhere).
    const int slot = m_audio.trackIndexMapping().value(id, -1);
    std::shared_ptr<AudioSequencing> sequencer = m_audio.sequencer();
    if (slot >= 0) {
        sequencer = historySequencer("undo add track");
        co_await sequencer->removeTrack(slot);
        alive.throwIfCancelled();
    }
    takeTrackOut(id);
    m_dragOut.invalidate(id);
    m_document.markChanged();
    // With the last shown track gone, playback is stopped as well. The sequencer may be null here
    // if the track had no slot.
    if (sequencer && tracks().isEmpty() && m_playback.isPlaying()) {
        co_await sequencer->stop();
        alive.throwIfCancelled();
        m_playback.stopped();
    }
}

// Puts one side of a swap in place, loading the audio before the project changes. An error while
// loading therefore leaves the present version standing.
QCoro::Task<> SampleTrackEditing::applyTrackVersion(QString trackId, V3Track track, int slotIndex,
                                                    std::optional<ScaleKey> key)
{
    const std::shared_ptr<AudioSequencing> sequencer = historySequencer("apply track version");
    if (track.samples.isEmpty())
        throw SequencerError::audioFileNotFound(std::nullopt);
    const CancellationToken alive = m_tasks.token();
    // The present mapping wins, since the track may have moved since the swap. The recorded slot
    // is the fallback, and a negative one means placing the track afresh.
    const int slot = m_audio.trackIndexMapping().value(trackId, slotIndex);
    if (slot >= 0) {
        if (!co_await m_audio.replaceSlotWithSample(sequencer, slot, track.samples.first(), project().bpm, alive))
            throw SequencerError::audioFileNotFound(std::nullopt);
    } else {
        co_await placeTrackAudio(sequencer, track, std::nullopt, alive);
    }
    replaceTrackInProject(trackId, track);
    m_document.markChanged();
    // The old file shows the other sample, so it is dropped before a new one is prepared from the
    // updated project.
    m_dragOut.invalidate(trackId);
    m_dragOut.prepare(trackId);
    if (key)
        co_await m_document.adoptKey(*key);
}

void SampleTrackEditing::clearLoadingTracks()
{
    if (m_loadingTrackIds.isEmpty())
        return;
    m_loadingTrackIds.clear();
    emit loadingTrackIdsChanged();
}

// Clears what is kept per track id: remembered volumes, search positions and the history, whose
// entries hold snapshots of those tracks. Signals are sent only for maps that had content.
void SampleTrackEditing::forgetTracks()
{
    if (!m_cachedTrackVolumes.isEmpty()) {
        m_cachedTrackVolumes.clear();
        emit cachedTrackVolumesChanged();
    }
    if (!m_trackReplacementIndexes.isEmpty()) {
        m_trackReplacementIndexes.clear();
        emit trackReplacementIndexesChanged();
    }
    clearUndoHistory();
}

void SampleTrackEditing::clearUndoHistory()
{
    m_history.clear();
}

// Track editing of the sample selection view model: volume, mute and effects;
// adding, deleting and swapping tracks; the tutorial; undo and redo.

#include "SampleSelectionFeature/SampleSelectionViewModel.h"

#include "AudioSequencer/SequencerError.h"
#include "Core/API/Entity/V3StemKinds.h"
#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "Core/Music/EffectCodec.h"
#include "Core/Task/MainThread.h"
#include "Core/Error/ErrorHandler.h"
#include "AudioSequencer/SampleSelectionErrorHandler.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"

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

// The key comes from the sample's chord progression. A sample without one yields nullopt, which
// callers pass on to the sequencer as "no key" and which keeps addNewTrack from adopting a project
// key.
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

// Counterpart of removeBlocks. Nullopt blocks mean the track had no entry when its snapshot was
// taken, so the composition stays as it is, and none is created just to hold nothing. When there
// are blocks, a composition that removeBlocks had reset is created again first.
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

void SampleSelectionViewModel::toggleMute(const V3Track &track)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The caller's track may be an older copy, so the volume is read from the project by id. The
    // argument's own volume counts only when the project no longer holds the track.
    const V3Track *current = trackWithId(m_selectedProject.trackData, track.id);
    const double volume = current ? current->volume : track.volume;
    // setVolume reads this flag while it runs and then skips dropping the track's export. The flag
    // covers just the direct call below, not the hand-over to the sequencer that may still be
    // running afterwards.
    m_isMuteToggleInProgress = true;
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::TrackMuteToggled{track.stem, volume != 0, AnalyticsEvent::Editor::loop});
    double next = 0;
    // A volume of exactly 0 means muted. A track at 0.7 stores 0.7 in the cache and goes to 0; the
    // next toggle sees 0 and goes back to 0.7. With nothing cached it comes back at
    // defaultNewTrackVolume.
    if (volume == 0) {
        next = std::clamp(m_cachedTrackVolumes.value(track.id, defaultNewTrackVolume), 0.0, 1.0);
    } else {
        m_cachedTrackVolumes.insert(track.id, std::clamp(volume, 0.0, 1.0));
        emit cachedTrackVolumesChanged();
    }
    setVolume(next, track.id);
    m_isMuteToggleInProgress = false;
}

// Keeps just the newest wanted volume per track and lets one coroutine per track deliver it. If
// 0.6 and then 0.8 arrive while 0.5 is still being set, 0.8 overwrites 0.6 in the pending map and
// is the next value the sequencer gets.
void SampleSelectionViewModel::setVolume(double volume, const QString &trackId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // std::clamp passes NaN through unchanged, so a value that is not finite has to be turned away
    // before the clamp, and before the export is dropped for a change that never happens.
    if (!std::isfinite(volume))
        return;
    if (!m_isMuteToggleInProgress)
        invalidateExport(trackId);
    const double clamped = std::clamp(volume, 0.0, 1.0);
    if (!m_previewAudio.sequencer() || !m_previewAudio.trackIndexMapping().contains(trackId)) {
        // No slot to tell (its audio never loaded): the project still takes it.
        applyVolumeToProject(trackId, clamped, std::nullopt);
        return;
    }
    m_pendingVolumes.insert(trackId, clamped);
    // A running hand-over looks at the pending map again after each call, so it finds this value
    // itself. A second coroutine for the same track could overtake the first.
    if (m_volumeHandOvers.contains(trackId))
        return;
    // Entered before the task starts, so a further setVolume during the first await already sees a
    // hand-over in progress. handOverVolumes takes the id out when its loop ends.
    m_volumeHandOvers.insert(trackId);
    m_tasks.start([this, trackId](CancellationToken alive) { return handOverVolumes(trackId, alive); });
}

// Drains the track's pending volume until no newer one is waiting. The project takes a value only
// after the sequencer has accepted it, so a refused value is shown as a toast and leaves the
// project at the last accepted volume.
QCoro::Task<> SampleSelectionViewModel::handOverVolumes(QString trackId, CancellationToken alive)
{
    // One call at a time per track, so the sequencer ends on the latest value.
    while (m_pendingVolumes.contains(trackId)) {
        // Taken out before the await: a value that setVolume inserts meanwhile is then a new
        // entry, and the loop condition picks it up instead of losing it.
        const double volume = m_pendingVolumes.take(trackId);
        const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
        // Sequencer and slot are looked up again on each turn, because the track can be deleted or
        // get another slot while the previous call is awaited. Without a slot the value goes to
        // the project alone.
        const auto slot = m_previewAudio.trackIndexMapping().constFind(trackId);
        if (!sequencer || slot == m_previewAudio.trackIndexMapping().constEnd()) {
            applyVolumeToProject(trackId, volume, std::nullopt);
            continue;
        }
        try {
            co_await sequencer->setTrackVolume(*slot, volume);
        } catch (...) {
            // Cancellation is tested before the error is shown, so a cancelled run leaves here
            // without a toast.
            alive.throwIfCancelled();
            SampleSelectionErrorHandler::toast(std::current_exception());
            continue;
        }
        alive.throwIfCancelled();
        applyVolumeToProject(trackId, volume, std::nullopt);
    }
    m_volumeHandOvers.remove(trackId);
}

// Writes the volume into the project and keeps m_cachedTrackVolumes at the last audible level,
// which toggleMute uses to unmute. A track at 0.6 that is set to 0 caches 0.6. An id the project
// doesn't hold changes neither the cache nor the project.
void SampleSelectionViewModel::applyVolumeToProject(const QString &trackId, double volume,
                                                    std::optional<double> previous)
{
    V3Project changed = m_selectedProject;
    bool found = false;
    for (V3Track &track : changed.trackData.tracks)
        if (track.id == trackId) {
            // With no previous volume given, the track's own is taken, and it has to be read
            // before the assignment below overwrites it.
            if (!previous)
                previous = track.volume;
            track.volume = volume;
            found = true;
            break;
        }
    if (!found)
        return;
    setSelectedProject(changed);
    // Dragged down to 0: the level to come back to is the one before.
    if (volume > 0) {
        m_cachedTrackVolumes.insert(trackId, volume);
        emit cachedTrackVolumesChanged();
    } else if (previous && *previous > 0) {
        m_cachedTrackVolumes.insert(trackId, std::clamp(*previous, 0.0, 1.0));
        emit cachedTrackVolumesChanged();
    }
    markProjectChanged();
}

void SampleSelectionViewModel::toggleVolumeOverlay()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_showVolumeOverlay) {
        dismissVolumeOverlay();
        return;
    }
    // The snapshot is emptied first so that it holds just the tracks present now.
    // dismissVolumeOverlay compares against it to find the tracks whose volume was moved while the
    // overlay was open.
    m_volumeSnapshotOnOverlayOpen.clear();
    for (const V3Track &track : tracks())
        m_volumeSnapshotOnOverlayOpen.insert(track.id, track.volume);
    assign(m_showVolumeOverlay, true, &SampleSelectionViewModel::showVolumeOverlayChanged);
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::MixerOpened{AnalyticsEvent::Editor::loop});
}

void SampleSelectionViewModel::dismissVolumeOverlay()
{
    MELVARON_ASSERT_MAIN_THREAD();
    assign(m_showVolumeOverlay, false, &SampleSelectionViewModel::showVolumeOverlayChanged);
    // Taking the snapshot out leaves the member empty for the next opening. A track that is not in
    // it, such as one added since, is compared with its own volume below and so counts as
    // unchanged.
    const QMap<QString, double> snapshot = std::exchange(m_volumeSnapshotOnOverlayOpen, {});
    for (const V3Track &track : tracks()) {
        // A muted track gets no export prepared, even if it has no file.
        if (track.volume <= 0)
            continue;
        // A move dropped the track's file even when the volume came back to where it was.
        const bool changed = std::abs(snapshot.value(track.id, track.volume) - track.volume) > 0.0001;
        // A track moved from 0.5 to 0.8 differs by 0.3 and is exported again. An unmoved track is
        // exported only if it has neither a finished file nor an export under way.
        if (changed || (!exportReadyURLs().contains(track.id) && !exportingTrackIds().contains(track.id)))
            prepareExport(track.id);
    }
}

// Closes the overlay without preparing exports, for callers that go straight on to another edit:
// opening the effect sheet and adding a stem. The snapshot is dropped with it, so a later
// dismissal has no old volumes to compare.
void SampleSelectionViewModel::closeVolumeOverlayQuietly()
{
    m_volumeSnapshotOnOverlayOpen.clear();
    assign(m_showVolumeOverlay, false, &SampleSelectionViewModel::showVolumeOverlayChanged);
}

void SampleSelectionViewModel::openEffectSheet(const V3Track &track)
{
    MELVARON_ASSERT_MAIN_THREAD();
    closeVolumeOverlayQuietly();
    // A copy is kept, not a pointer into the project, since effect edits replace the project while
    // the sheet is open. dismissEffectSheet needs only its id.
    m_selectedTrackForModification = track;
    m_showEffectModal = true;
    emit effectSheetChanged();
}

void SampleSelectionViewModel::dismissEffectSheet()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The selection is taken out in one step, so a second dismissal finds none and prepares no
    // export. The export dropped by updateEffect is prepared again here, once, rather than after
    // each slider step.
    const std::optional<V3Track> track = std::exchange(m_selectedTrackForModification, std::nullopt);
    m_showEffectModal = false;
    emit effectSheetChanged();
    if (track)
        prepareExport(track->id);
}

// Unlike a volume, an effect goes into the project at once and to the sequencer afterwards in a
// task of its own. A refusal by the sequencer does not take the project's value back.
void SampleSelectionViewModel::updateEffect(EffectSelectionType effect, double value, const QString &trackId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    invalidateExport(trackId);
    const V3Track *current = trackWithId(m_selectedProject.trackData, trackId);
    if (!current || !std::isfinite(value))
        return;
    // Copied out because `current` points into m_selectedProject, which setSelectedProject
    // replaces further down, and the debounced event needs the stem later still.
    const V3Stem stem = current->stem;
    // Held once, so the project and the sequencer get the same value.
    const double clamped = std::clamp(value, 0.0, 1.0);
    // All of the track's effect values are collected, one is changed, and the whole list is
    // written back. Writing only the changed effect would drop the track's other settings.
    QMap<EffectSelectionType, double> values = currentEffectValues(trackId);
    const QString key = QStringLiteral("effect_%1_%2").arg(trackId, rawValue(effect));
    // Only the first step of a drag stores the old value. Going from 0.20 over 0.35 to 0.50 keeps
    // "0.20" under the key, so the event reports 0.20 to 0.50 and not the last small step. The key
    // names both track and effect, which keeps two sliders apart.
    if (!m_pendingAnalyticsOldEffectValues.contains(key))
        m_pendingAnalyticsOldEffectValues.insert(key, QString::number(values.value(effect), 'f', 2));
    values.insert(effect, clamped);
    V3Project changed = m_selectedProject;
    for (V3Track &track : changed.trackData.tracks)
        if (track.id == trackId) {
            track.effects = EffectCodec::effects<V3TrackEffect>(values);
            break;
        }
    setSelectedProject(changed);
    markProjectChanged();
    m_analyticsDebouncer.debounce(key, [this, key, stem, effect, clamped] {
        const QString newValue = QString::number(clamped, 'f', 2);
        // Taking the old value out ends the burst: the next change of this effect stores a fresh
        // starting value.
        const QString old = m_pendingAnalyticsOldEffectValues.take(key);
        if (m_analytics.track)
            m_analytics.track(AnalyticsEvent::EffectChanged{stem, rawValue(effect), old.isEmpty() ? newValue : old,
                                                            newValue, AnalyticsEvent::Editor::loop});
    });
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    const auto slot = m_previewAudio.trackIndexMapping().constFind(trackId);
    if (!sequencer || slot == m_previewAudio.trackIndexMapping().constEnd())
        return;
    // The slot number is copied for the task, because the iterator points into a mapping that may
    // change before the task is done.
    const int index = *slot;
    m_tasks.start([sequencer, index, effect, clamped](CancellationToken alive) {
        return showingFailure(sequencer->setTrackEffects(index, effect, clamped), alive);
    });
}

// --- adding, deleting and swapping tracks ---

QString SampleSelectionViewModel::noSamplesFoundText()
{
    return Localization::localized(
        QStringLiteral("No samples found. Try adjusting or shuffling the BPM, key, or selected tags and try again."),
        QStringLiteral("サンプルが見つかりませんでした。BPM・キー・選択中のタグを調整またはシャッフルして、もう一度お試"
                       "しください。"));
}

QString SampleSelectionViewModel::trackLimitText()
{
    return Localization::localized(QStringLiteral("Maximum number of tracks reached"),
                                   QStringLiteral("トラック数が上限に達しました"));
}

// Keeps the order of availableStemTypes(). addableStemTypes cuts this list from the end, so that
// order decides which stems are still offered when room is short.
QList<V3Stem> SampleSelectionViewModel::missingStemTypes() const
{
    const QList<V3Track> current = tracks();
    QList<V3Stem> missing;
    for (V3Stem stem : availableStemTypes())
        if (std::none_of(current.cbegin(), current.cend(), [stem](const V3Track &t) { return t.stem == stem; }))
            missing << stem;
    return missing;
}

QList<V3Stem> SampleSelectionViewModel::addableStemTypes() const
{
    const qsizetype count = tracks().size();
    // A project takes at most 4 tracks here. With 3 tracks one missing stem is offered, the first
    // in order; with 4 or more the list is empty, which also keeps the length passed to mid() from
    // going negative, where it would mean "all".
    if (count >= 4)
        return {};
    return missingStemTypes().mid(0, 4 - count);
}

bool SampleSelectionViewModel::isAddingStem(V3Stem stem) const
{
    // The string has to be built exactly as in addStem, which enters it into the set and removes
    // it when the add is over.
    return m_pendingOperations.contains(QStringLiteral("add_stem_") + rawValue(stem));
}

bool SampleSelectionViewModel::hasMultipleTonalTracks() const
{
    const QList<V3Track> current = tracks();
    return std::count_if(current.cbegin(), current.cend(), [](const V3Track &t) { return isTonal(t.stem); }) > 1;
}

void SampleSelectionViewModel::setLoadingTrack(const QString &trackId, bool loading)
{
    // Starting to load signals even if the id was already in the set, while stopping signals only
    // if the id was really removed.
    const bool changed = loading ? (m_loadingTrackIds.insert(trackId), true) : m_loadingTrackIds.remove(trackId);
    if (changed)
        emit loadingTrackIdsChanged();
}

// Nullopt stands both for the first track and for an unknown id. insertTrackAfter reads it as "at
// the front", so a first track that was deleted returns to the first place.
std::optional<QString> SampleSelectionViewModel::previousTrackId(const QString &trackId) const
{
    const QList<V3Track> &all = m_selectedProject.trackData.tracks;
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all.at(i).id == trackId)
            return i == 0 ? std::nullopt : std::optional(all.at(i - 1).id);
    return std::nullopt;
}

// Puts a track back where a snapshot found it. With A, B, C, deleting B records A, and the
// restored B goes to position 1. If A has been deleted too, no match is found and the track goes
// to the end.
void SampleSelectionViewModel::insertTrackAfter(const V3Track &track, const std::optional<QString> &previous)
{
    V3Project changed = m_selectedProject;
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
    setSelectedProject(changed);
}

// Swaps the track with this id for the replacement, or removes it when there is none. Only the
// track list is touched: composition blocks, slot mapping and cached volume are left to the
// caller.
void SampleSelectionViewModel::replaceTrackInProject(const QString &trackId, const std::optional<V3Track> &replacement)
{
    V3Project changed = m_selectedProject;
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
    setSelectedProject(changed);
}

void SampleSelectionViewModel::addStem(V3Stem stem)
{
    MELVARON_ASSERT_MAIN_THREAD();
    closeVolumeOverlayQuietly();
    if (refusesWithoutAudio())
        return;
    const QString key = QStringLiteral("add_stem_") + rawValue(stem);
    // The key is per stem, so a second tap on the same stem is ignored while its add runs, but
    // another stem can be added at the same time.
    if (m_pendingOperations.contains(key))
        return;
    m_pendingOperations.insert(key);
    emit pendingOperationsChanged();
    // The tip is hidden while the add runs, and the step is remembered so that the task can either
    // move the tutorial on or show the same tip again.
    const bool addStepShown = currentTutorialStep() == SampleSelectionTutorialStep::add;
    if (addStepShown)
        setCurrentTutorialStep(std::nullopt);
    m_tasks.start([this, key, stem, addStepShown](CancellationToken alive) -> QCoro::Task<> {
        const qsizetype before = tracks().size();
        co_await performAddStem(stem);
        alive.throwIfCancelled();
        // performAddStem doesn't report its result, so the track count does: growing from 2 to 3
        // moves the tutorial on, and staying at 2 brings the add step back.
        if (addStepShown)
            setCurrentTutorialStep(tracks().size() > before ? m_tutorial.stepAfter(SampleSelectionTutorialStep::add)
                                                            : std::optional(SampleSelectionTutorialStep::add));
        // performAddStem turns its failures into a toast or an alert instead of throwing them, so
        // this cleanup is reached after a failed add as well, and the stem can be tried again. A
        // cancelled run leaves before it.
        m_pendingOperations.remove(key);
        emit pendingOperationsChanged();
    });
}

QCoro::Task<> SampleSelectionViewModel::performAddStem(V3Stem stem)
{
    const CancellationToken alive = m_tasks.token();
    QList<V3Sample> samples;
    std::exception_ptr failure;
    try {
        samples = co_await fetchSamples(stem, std::nullopt, std::nullopt, std::nullopt, 1, alive);
    } catch (...) {
        // The exception is kept and handled after the catch block, so that cancellation is tested
        // first and a cancelled add shows nothing.
        failure = std::current_exception();
    }
    alive.throwIfCancelled();
    if (failure) {
        SampleSelectionErrorHandler::toast(failure);
        co_return;
    }
    // An empty answer is not an error: it gets the alert. Everything below relies on at least one
    // sample, including the analytics event, which reads the first.
    if (samples.isEmpty()) {
        setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::noSamplesFound, noSamplesFoundText()});
        co_return;
    }
    V3Track track;
    track.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    track.stem = stem;
    track.stemName = displayName(stem);
    track.samples = samples;
    track.volume = defaultNewTrackVolume;
    track.outroEnabled = true;
    bool added = false;
    try {
        added = co_await addNewTrack(track, samples);
    } catch (...) {
        failure = std::current_exception();
    }
    alive.throwIfCancelled();
    if (failure) {
        SampleSelectionErrorHandler::toast(failure);
        co_return;
    }
    // addNewTrack returns false when no slot was free and has told the user already, so that case
    // is neither reported as an added track nor shown a second time.
    if (added && m_analytics.track)
        m_analytics.track(AnalyticsEvent::SampleAction{
            AnalyticsEvent::SampleActionKind::addTrack, AnalyticsEvent::Gesture::button, stem, samples.first().packId,
            samples.first().analyticsGenres(), std::nullopt, AnalyticsEvent::Editor::loop});
}

QCoro::Task<int> SampleSelectionViewModel::placeTrackAudio(std::shared_ptr<AudioSequencing> sequencer, V3Track track,
                                                           std::optional<int> slot, CancellationToken token)
{
    // Finds the audio file of the track's first sample, loads it into a slot and records which
    // slot the track has. The project's track list, the volume and the effects are the caller's
    // business, both before and after a failure.
    if (track.samples.isEmpty())
        throw SequencerError::audioFileNotFound(std::nullopt);
    const V3Sample sample = track.samples.first();
    // A copy of the known files is worked on, empty if there are none yet, and merged back after
    // the await. Files that other work adds to the shared map in the meantime are therefore not
    // overwritten by an old copy.
    QMap<QString, QUrl> files = m_previewAudio.files().value_or(QMap<QString, QUrl>{});
    const auto resolved = co_await m_previewAudio.resolver().resolve(sample, m_selectedProject.bpm, files, token);
    token.throwIfCancelled();
    if (!resolved)
        throw SequencerError::audioFileNotFound(std::nullopt);
    mergeFetchedFiles(files);
    int used = 0;
    // A given slot is used as it is, so the caller must know it is free, as redoAddTrack does.
    // Without one the sequencer chooses a slot and returns its number.
    if (slot) {
        co_await sequencer->addTrack(resolved->url, *slot, sampleKeyOf(sample), track.stem, resolved->bpm);
        used = *slot;
    } else {
        used = co_await sequencer->loadTrackIntoFreeSlot(track, resolved->url, sampleKeyOf(sample), track.stem,
                                                         m_previewAudio.previewSlotIndex(), resolved->bpm);
    }
    token.throwIfCancelled();
    // Recorded only after the load succeeded, so a track with a mapping has audio behind it, and a
    // failed load leaves no mapping to take back.
    m_previewAudio.setTrackSlot(track.id, used);
    co_return used;
}

QCoro::Task<bool> SampleSelectionViewModel::addNewTrack(V3Track track, QList<V3Sample> samples)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!sequencer)
        throw SequencerError::sequencerNotInitialized();
    const CancellationToken alive = m_tasks.token();
    // Read before the new track is appended; afterwards the last track would be the new one
    // itself. It goes into the undo entry as the place to return to.
    const std::optional<QString> previous = m_selectedProject.trackData.tracks.isEmpty()
                                                ? std::nullopt
                                                : std::optional(m_selectedProject.trackData.tracks.last().id);
    // This too must be asked before the append, or a tonal newcomer would count itself and its key
    // would never be adopted.
    const bool hasTonalTrack =
        std::any_of(m_selectedProject.trackData.tracks.cbegin(), m_selectedProject.trackData.tracks.cend(),
                    [](const V3Track &t) { return isTonal(t.stem); });
    // The first tonal track gives the project its key. Once a tonal track is there, a further one
    // leaves the key as it is, and so does a sample without a chord progression.
    const std::optional<ScaleKey> adoptedKey = !samples.isEmpty() && isTonal(samples.first().stemId) && !hasTonalTrack
                                                   ? sampleKeyOf(samples.first())
                                                   : std::nullopt;
    // The track is put into the project with its loading mark before its audio is there. The
    // failure branch below takes back the track, its cached volume and, if it was filled, its
    // slot.
    V3Project changed = m_selectedProject;
    changed.trackData.tracks.append(track);
    setSelectedProject(changed);
    const double volume = std::clamp(track.volume, 0.0, 1.0);
    m_cachedTrackVolumes.insert(track.id, volume);
    emit cachedTrackVolumesChanged();
    setLoadingTrack(track.id, true);

    std::optional<int> slot;
    std::exception_ptr failure;
    try {
        // `slot` gets a value only when the audio was placed. That is how the failure branch tells
        // a failed load from a volume refused afterwards, where the sequencer still has to release
        // the slot.
        slot = co_await placeTrackAudio(sequencer, track, std::nullopt, alive);
        co_await sequencer->setTrackVolume(*slot, volume);
        alive.throwIfCancelled();
    } catch (...) {
        // C++ allows no co_await inside a catch block, and the rollback below has to await the
        // sequencer, so the exception is carried out of it.
        failure = std::current_exception();
    }
    alive.throwIfCancelled();
    setLoadingTrack(track.id, false);
    if (failure) {
        replaceTrackInProject(track.id, std::nullopt);
        m_cachedTrackVolumes.remove(track.id);
        emit cachedTrackVolumesChanged();
        if (slot) {
            // Placed, then refused: the slot would go on playing a track that is gone.
            m_previewAudio.removeTrackSlot(track.id);
            try {
                co_await sequencer->removeTrack(*slot);
            } catch (const std::exception &e) {
                // Logged and not thrown, so the user is told about the failure that stopped the
                // add and not about the cleanup.
                qCWarning(lcSampleSelection) << "releasing slot" << *slot << "failed:" << e.what();
            }
            alive.throwIfCancelled();
        }
        bool slotLimit = false;
        try {
            std::rethrow_exception(failure);
        } catch (const SequencerError &error) {
            // The sequencer's invalidTrackIndex is taken as having no slot left: the track limit
            // is shown and false returned. Other failures are wrapped as a loading failure and
            // thrown for performAddStem to show.
            slotLimit = error.kind() == SequencerError::Kind::invalidTrackIndex;
        } catch (...) {
        }
        if (!slotLimit)
            throw SequencerError::audioFileLoadingFailed(ErrorHandler::describe(failure));
        m_notifications.error(trackLimitText());
        co_return false;
    }
    // The project is marked only now that the audio is in place, so an add that was rolled back
    // does not count as a change.
    markProjectChanged();
    if (!m_isPlaying)
        co_await playOrPauseSamples(sequencer, alive);
    if (adoptedKey)
        co_await adoptProjectKey(*adoptedKey);
    alive.throwIfCancelled();
    // Pushed last, so history holds only adds that went through. A new track has no composition
    // blocks yet, hence the two empty fields.
    pushUndoAction(TrackUndoAction{TrackUndoAction::Add{TrackSnapshot{track, *slot, previous, volume, {}, {}}}});
    prepareExport(track.id);
    co_return true;
}

// Collects what is needed to bring the track back: its place, cached volume, slot and blocks. It
// has to be taken while the track is still in the project, because the previous track and the
// blocks are looked up there. A slot index of -1 stands for a track without a slot.
TrackSnapshot SampleSelectionViewModel::makeTrackSnapshot(const V3Track &track, int slotIndex) const
{
    TrackSnapshot snapshot{
        track, slotIndex, previousTrackId(track.id), m_cachedTrackVolumes.value(track.id, defaultNewTrackVolume),
        {},    {}};
    // Filled only if the track really has an entry. Otherwise it stays nullopt, and restoreBlocks
    // later leaves the composition alone.
    if (m_selectedProject.composition && m_selectedProject.composition->contains(track.id))
        snapshot.composition = m_selectedProject.composition->value(track.id);
    if (m_selectedProject.compositionForExtension && m_selectedProject.compositionForExtension->contains(track.id))
        snapshot.compositionForExtension = m_selectedProject.compositionForExtension->value(track.id);
    return snapshot;
}

void SampleSelectionViewModel::deleteTrack(const V3Track &track, AnalyticsEvent::Gesture gesture)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // `track` may live in the project that setSelectedProject() below replaces.
    const QString trackId = track.id;
    invalidateExport(trackId);
    if (currentTutorialStep() == SampleSelectionTutorialStep::deleteSwipe)
        advanceTutorial();
    const V3Track *current = trackWithId(m_selectedProject.trackData, trackId);
    if (!current)
        return;
    // Copied because `current` points into the project that is about to be replaced, while the
    // snapshot, the log and the task still need the track.
    const V3Track removed = *current;
    const int slot = m_previewAudio.trackIndexMapping().value(trackId, -1);
    const TrackSnapshot snapshot = makeTrackSnapshot(removed, slot);
    // The track disappears from the model first and the sequencer is asked afterwards. If it
    // refuses, finishTrackDeletion uses the snapshot to put everything back.
    V3Project changed = m_selectedProject;
    changed.trackData.tracks.removeIf([&](const V3Track &t) { return t.id == trackId; });
    removeBlocks(changed.composition, trackId);
    removeBlocks(changed.compositionForExtension, trackId);
    setSelectedProject(changed);
    m_previewAudio.removeTrackSlot(trackId);
    if (m_cachedTrackVolumes.remove(trackId))
        emit cachedTrackVolumesChanged();
    markProjectChanged();
    m_promptCacheManager.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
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

// Second half of deleteTrack, for a track that had a slot. The undo entry and the analytics event
// wait for the sequencer's consent, so a refused deletion leaves no trace in the history.
QCoro::Task<> SampleSelectionViewModel::finishTrackDeletion(int slot, TrackSnapshot snapshot, V3Track track,
                                                            AnalyticsEvent::Gesture gesture)
{
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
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
        restoreDeletedTrack(snapshot, slot);
        SampleSelectionErrorHandler::toast(failure);
        co_return;
    }
    pushUndoAction(TrackUndoAction{TrackUndoAction::Remove{snapshot}});
    logTrackRemoval(track, gesture);
    // The slot is empty already: a failed stop is shown, the deletion stands.
    if (tracks().isEmpty() && m_isPlaying) {
        // If the sequencer could not be halted, the playing state and its tracking stay on, in
        // line with what is still running.
        if (!co_await haltSequencer(sequencer, false))
            co_return;
        setIsPlaying(false);
        stopPlaybackTracking();
    }
}

// Reverses the model half of deleteTrack. If the track is already back in the project nothing
// happens, so it can't be inserted twice.
void SampleSelectionViewModel::restoreDeletedTrack(const TrackSnapshot &snapshot, std::optional<int> slot)
{
    if (trackWithId(m_selectedProject.trackData, snapshot.track.id))
        return;
    insertTrackAfter(snapshot.track, snapshot.previousTrackId);
    // Copied after insertTrackAfter, which replaces the project itself. A copy made earlier would
    // lack the track and remove it again when it is set.
    V3Project changed = m_selectedProject;
    restoreBlocks(changed.composition, snapshot.track.id, snapshot.composition);
    restoreBlocks(changed.compositionForExtension, snapshot.track.id, snapshot.compositionForExtension);
    setSelectedProject(changed);
    if (slot) {
        // The sequencer refused to give up this slot, so the track is connected to it again and
        // volume and effects reach it as before.
        m_previewAudio.setTrackSlot(snapshot.track.id, *slot);
    }
    m_cachedTrackVolumes.insert(snapshot.track.id, snapshot.cachedVolume);
    emit cachedTrackVolumesChanged();
    markProjectChanged();
    m_promptCacheManager.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
}

void SampleSelectionViewModel::logTrackRemoval(const V3Track &track, AnalyticsEvent::Gesture gesture)
{
    if (!m_analytics.track)
        return;
    // A track without samples is still reported, with pack and genre left empty.
    std::optional<QString> pack;
    std::optional<QString> genre;
    if (!track.samples.isEmpty()) {
        pack = track.samples.first().packId;
        genre = track.samples.first().analyticsGenres();
    }
    m_analytics.track(AnalyticsEvent::SampleAction{AnalyticsEvent::SampleActionKind::removeTrack, gesture, track.stem,
                                                   pack, genre, std::nullopt, AnalyticsEvent::Editor::loop});
}

void SampleSelectionViewModel::replaceTrack(const V3Track &track)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (refusesWithoutAudio())
        return;
    const bool advances = currentTutorialStep() == SampleSelectionTutorialStep::replaceSwipe;
    // The tip goes at once; the tutorial moves on when the swap is done.
    if (advances)
        setCurrentTutorialStep(std::nullopt);
    // No sample is given, so nextSwapSample picks the next candidate and the event is reported as
    // a refresh and not as a change.
    m_tasks.start([this, track, advances](CancellationToken) {
        return replaceTrackSample(track, std::nullopt, false, AnalyticsEvent::Gesture::button, advances);
    });
}

QCoro::Task<> SampleSelectionViewModel::replaceTrackSample(V3Track track, std::optional<V3Sample> sample,
                                                           bool skipsAnalytics, AnalyticsEvent::Gesture gesture,
                                                           bool advancesTutorial)
{
    // Runs one swap from start to end: marks the track as loading, swaps, then reports the
    // outcome. The marks set here are cleared at the end after success and failure alike, so an
    // early return in between would leave the track shown as loading.
    MELVARON_ASSERT_MAIN_THREAD();
    const CancellationToken alive = m_tasks.token();
    setTrackIdToExcludeFromConstraints(track.id);
    // Read before the swap, which may overwrite the project's key. The undo entry needs the old
    // one to go back to.
    const ScaleKey previousKey = m_selectedProject.key;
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
            // `track` still holds the sample from before the swap, which the event reports as the
            // one replaced. The new sample is therefore read from the project, and the requested
            // one is used only if the track is gone.
            const V3Track *now = trackWithId(m_selectedProject.trackData, track.id);
            std::optional<V3Sample> reported =
                now && !now->samples.isEmpty() ? std::optional(now->samples.first()) : sample;
            m_analytics.track(AnalyticsEvent::SampleAction{
                sample ? AnalyticsEvent::SampleActionKind::change : AnalyticsEvent::SampleActionKind::refresh, gesture,
                track.stem, reported ? std::optional(reported->packId) : std::nullopt,
                reported ? reported->analyticsGenres() : std::nullopt,
                track.samples.isEmpty() ? std::nullopt : std::optional(track.samples.first().packId),
                AnalyticsEvent::Editor::loop});
        }
        if (advancesTutorial)
            setCurrentTutorialStep(m_tutorial.stepAfter(SampleSelectionTutorialStep::replaceSwipe));
        prepareExport(track.id);
    }
    setLoadingTrack(track.id, false);
    setTrackIdToExcludeFromConstraints(std::nullopt);
    m_previewAudio.setLoadingSampleId(std::nullopt);
}

QCoro::Task<V3Sample> SampleSelectionViewModel::nextSwapSample(V3Track track, std::optional<V3Sample> preferred,
                                                               CancellationToken token)
{
    // A sample chosen by the caller is used as it is and does not move the track's place in the
    // list of candidates.
    if (preferred)
        co_return *preferred;
    qint64 page = m_trackReplacementIndexes.value(track.id, 0);
    QList<V3Sample> samples = co_await fetchSamples(track.stem, std::nullopt, std::nullopt, page, 1, token);
    // Only a page above 0 starts again from the first. An empty page 0 means there are no
    // candidates at all, and asking for it again would change nothing.
    if (samples.isEmpty() && page > 0) {
        // The candidates ran out: round again from the first.
        page = 0;
        samples = co_await fetchSamples(track.stem, std::nullopt, std::nullopt, page, 1, token);
    }
    token.throwIfCancelled();
    // The sample already playing is no swap: the next candidate is taken instead.
    if (!samples.isEmpty() && !track.samples.isEmpty() && samples.first().id == track.samples.first().id) {
        qint64 nextPage = page + 1;
        QList<V3Sample> next = co_await fetchSamples(track.stem, std::nullopt, std::nullopt, nextPage, 1, token);
        if (next.isEmpty() && page > 0) {
            nextPage = 0;
            next = co_await fetchSamples(track.stem, std::nullopt, std::nullopt, nextPage, 1, token);
        }
        token.throwIfCancelled();
        // With the stored index at 2 and page 2 giving the current sample, page 3 is tried; if it
        // has another sample, that one is taken and 4 is stored. If it has none or the same one
        // again, the current sample is returned after all and 3 is stored.
        if (!next.isEmpty() && next.first().id != track.samples.first().id) {
            samples = next;
            page = nextPage;
        }
    }
    if (samples.isEmpty()) {
        setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::noSamplesFound, noSamplesFoundText()});
        throw NoSamplesFound();
    }
    m_trackReplacementIndexes.insert(track.id, page + 1);
    emit trackReplacementIndexesChanged();
    co_return samples.first();
}

QCoro::Task<> SampleSelectionViewModel::swapTrackSample(V3Track track, std::optional<V3Sample> preferred,
                                                        ScaleKey previousKey, CancellationToken token)
{
    const V3Sample sample = co_await nextSwapSample(track, preferred, token);
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!sequencer)
        throw SequencerError::sequencerNotInitialized();
    // Looked up again because fetching the sample took time and the `track` argument may be out of
    // date. Volume or effects edited meanwhile are kept, since the swapped version is built from
    // what the project holds now.
    const V3Track *found = trackWithId(m_selectedProject.trackData, track.id);
    if (!found)
        co_return; // deleted meanwhile
    const V3Track before = *found;
    // The track itself is left out: its sample is being replaced, so only the other tonal tracks
    // hold the project to its key.
    const bool otherTonal =
        std::any_of(m_selectedProject.trackData.tracks.cbegin(), m_selectedProject.trackData.tracks.cend(),
                    [&](const V3Track &t) { return t.id != track.id && isTonal(t.stem); });
    // True only with a chord progression present, which is what allows the key to be read from it
    // further down without another check.
    const bool adoptsKey = isTonal(sample.stemId) && sample.chordProgression && !otherTonal;
    V3Track swapped = before;
    swapped.stem = sample.stemId;
    swapped.stemName = sample.stemName;
    // Only the first sample is exchanged; further samples of the track stay. A track without
    // samples gets a list with this one.
    if (swapped.samples.isEmpty())
        swapped.samples = {sample};
    else
        swapped.samples[0] = sample;
    swapped.outroEnabled = true;

    int slot = 0;
    if (const auto mapped = m_previewAudio.trackIndexMapping().constFind(track.id);
        mapped != m_previewAudio.trackIndexMapping().constEnd()) {
        slot = *mapped;
        // The sound is replaced before the project. If the sample can't be loaded, the throw
        // leaves the project with its old sample.
        if (!co_await replaceSlotWithSample(sequencer, slot, sample, m_selectedProject.bpm, token))
            throw SequencerError::audioFileNotFound(std::nullopt);
        replaceTrackInProject(track.id, swapped);
    } else {
        // A track whose audio never loaded gets a slot with its new sample.
        slot = co_await placeTrackAudio(sequencer, swapped, std::nullopt, token);
        replaceTrackInProject(track.id, swapped);
        // The slot has just been filled for this track, so the track's volume and then its effects
        // are handed over to it.
        co_await showingFailure(sequencer->setTrackVolume(slot, std::clamp(swapped.volume, 0.0, 1.0)), token);
        co_await applyTrackEffects(track.id, slot, sequencer, token);
    }
    markProjectChanged();
    const std::optional<V3ChordProgression> oldProgression =
        before.samples.isEmpty() ? std::nullopt : before.samples.first().chordProgression;
    // Prompts are refreshed only if the chords differ and another tonal track is present. Swapping
    // between two samples with equal progressions leaves the cache alone.
    if (oldProgression != sample.chordProgression && otherTonal)
        m_promptCacheManager.invalidate(track.stem, PromptCacheManager::InvalidationMode::silentRefresh);
    std::optional<ScaleKey> newKey;
    if (adoptsKey) {
        newKey = sample.chordProgression->key;
        co_await adoptProjectKey(*newKey);
        token.throwIfCancelled();
    }
    // The two keys are filled only if the swap set the project's key. Otherwise undo and redo
    // exchange the sample and leave the key as it is at that time.
    pushUndoAction(TrackUndoAction{TrackUndoAction::Replace{
        track.id, before, swapped, slot, adoptsKey ? std::optional(previousKey) : std::nullopt, newKey}});
}

QCoro::Task<> SampleSelectionViewModel::adoptProjectKey(ScaleKey key)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Both questions have to be asked before the assignments below, which make the keys equal and
    // the offset 0.
    const bool isNew = !(m_selectedProject.key == key) || !(m_originalProjectKey == key);
    const bool hadOffset = m_keySelectionOffset != 0 || m_projectState->keySelectionOffset() != 0;
    // The adopted key becomes the original key as well, so the selection offset, which counts from
    // it, starts again at 0. An offset kept from the old key would shift the new one.
    m_originalProjectKey = key;
    V3Project changed = m_selectedProject;
    changed.key = key;
    setSelectedProject(changed);
    assign(m_keySelectionOffset, 0, &SampleSelectionViewModel::keySelectionChanged);
    m_projectState->resetKeySelection(key);
    if (isNew) {
        markProjectChanged();
        if (hasMultipleTonalTracks())
            m_promptCacheManager.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
    }
    // Without a sequencer the model has its new key already and there is nothing to shift.
    const std::shared_ptr<AudioSequencing> sequencer = m_previewAudio.sequencer();
    if (!sequencer)
        co_return;
    co_await applyProjectKey(sequencer);
    // The slots were shifted by the old offset; it goes back to 0 in turn with any other key hand-over.
    if (hadOffset) {
        // The pending offset is set before the running check, and a task is started only if none
        // runs, so there is one key hand-over at a time.
        m_pendingKeyOffset = 0;
        if (!m_keyUpdateTask.isRunning())
            m_keyUpdateTask.start([this](CancellationToken token) { return handOverKeyOffsets(token); });
    }
}

// --- tutorial ---

void SampleSelectionViewModel::promptFirstOpenTutorialIfNeeded()
{
    if (m_tutorial.takeFirstOpenPrompt())
        setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::firstOpenTutorialPrompt, {}});
}

void SampleSelectionViewModel::markSampleSelectionOpened()
{
    m_tutorial.markOpened();
}

void SampleSelectionViewModel::startTutorial()
{
    m_tutorial.start();
}

void SampleSelectionViewModel::advanceTutorial()
{
    m_tutorial.advance();
}

void SampleSelectionViewModel::handleTutorialTipAction(const QString &actionId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Dismissing a tip only asks for confirmation. The tutorial ends in endTutorialFromAlert or
    // goes on in continueTutorial. An action id that matches neither constant is ignored.
    if (actionId == tutorialDismissAction)
        setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::tutorialEndConfirmation, {}});
    else if (actionId == tutorialAdvanceAction)
        advanceTutorial();
}

void SampleSelectionViewModel::endTutorialFromAlert()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setAlertState(std::nullopt);
    m_tutorial.skip();
}

void SampleSelectionViewModel::continueTutorial()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setAlertState(std::nullopt);
    m_tutorial.restartTips();
}

void SampleSelectionViewModel::declineFirstOpenTutorial()
{
    // Closing the alert is passed in as a callback, so the tutorial object runs it at the right
    // point of its own steps. acceptFirstOpenTutorial does the same.
    m_tutorial.declineFirstOpen([this] { dismissAlert(); });
}

void SampleSelectionViewModel::acceptFirstOpenTutorial()
{
    m_tutorial.acceptFirstOpen([this] { dismissAlert(); });
}

// --- undo and redo ---

QString SampleSelectionViewModel::undoFailedText()
{
    return Localization::localized(QStringLiteral("Undo failed"), QStringLiteral("元に戻す操作に失敗しました"));
}

QString SampleSelectionViewModel::redoFailedText()
{
    return Localization::localized(QStringLiteral("Redo failed"), QStringLiteral("やり直しに失敗しました"));
}

void SampleSelectionViewModel::pushUndoAction(const TrackUndoAction &action)
{
    m_history.push(action);
}

// Called at the start of each history step, before anything is changed. A missing sequencer ends
// the step with an exception, which runUndoRedo turns into the "failed" message with the project
// untouched.
std::shared_ptr<AudioSequencing> SampleSelectionViewModel::historySequencer(const char *step) const
{
    if (!m_previewAudio.sequencer()) {
        qCCritical(lcSampleSelection, "Cannot %s: audioSequencer is nil", step);
        throw SequencerError::audioFileNotFound(std::nullopt);
    }
    return m_previewAudio.sequencer();
}

void SampleSelectionViewModel::undo()
{
    runUndoRedo(true);
}

void SampleSelectionViewModel::redo()
{
    runUndoRedo(false);
}

// Takes one entry from the history, applies it in the wanted direction and tells the history how
// it went. Failures of all kinds of entry end in the same place, so the loading state and the
// running mark are always released unless the run was cancelled.
void SampleSelectionViewModel::runUndoRedo(bool isUndo)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (isUndo ? !canUndo() : !canRedo())
        return;
    const std::optional<TrackUndoAction> taken = m_history.take(isUndo);
    if (!taken)
        return;
    const TrackUndoAction entry = *taken;
    if (m_analytics.track)
        m_analytics.track(
            AnalyticsEvent::UndoRedo{isUndo ? AnalyticsEvent::UndoDirection::undo : AnalyticsEvent::UndoDirection::redo,
                                     AnalyticsEvent::Editor::loop});
    // Raised before the task starts and lowered as the last thing in it, after finish() has filed
    // the entry, so the history counts as busy for the whole step.
    m_history.setStepRunning(true);
    setIsLoading(true);
    m_tasks.start([this, entry, isUndo](CancellationToken alive) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            // An add taken back is a removal, a removal taken back an add.
            const auto *add = std::get_if<TrackUndoAction::Add>(&entry.value);
            const auto *remove = std::get_if<TrackUndoAction::Remove>(&entry.value);
            if (add || remove) {
                const TrackSnapshot snapshot = add ? add->snapshot : remove->snapshot;
                // Undoing an add gives true == true and removes the track; redoing it gives false
                // == true and adds it. For a removal bool(add) is false, so undo adds the track
                // and redo removes it.
                if (isUndo == bool(add))
                    co_await undoAddTrack(snapshot);
                else
                    co_await redoAddTrack(snapshot);
            } else if (const auto *replace = std::get_if<TrackUndoAction::Replace>(&entry.value)) {
                // `target` is the version to reach and `left` the one the step moves away from.
                // `left` serves to tell whether a field still has the value that version gave it.
                const V3Track &target = isUndo ? replace->previousTrack : replace->newTrack;
                const V3Track &left = isUndo ? replace->newTrack : replace->previousTrack;
                // Only what the swap changed goes back: the sample and what comes with it.
                // Edits made since to the track's other fields stay.
                V3Track version = target;
                if (const V3Track *current = trackWithId(m_selectedProject.trackData, replace->trackId)) {
                    version = *current;
                    version.samples = target.samples;
                    version.stem = target.stem;
                    version.stemName = target.stemName;
                    // The swap set outroEnabled to true. If it was false before and is still true,
                    // undo returns it to false. If the user has changed it since, it differs from
                    // `left` and stays.
                    if (current->outroEnabled == left.outroEnabled)
                        version.outroEnabled = target.outroEnabled;
                }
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
        // The history is told whether the step succeeded, and it gets the unchanged entry in
        // either case.
        m_history.finish(entry, isUndo, !failure);
        setIsLoading(false);
        m_history.setStepRunning(false);
    });
}

// Brings a track back, for the redo of an add and the undo of a deletion. The track is shown first
// and its audio placed afterwards, and a failed load takes the track out again before the
// exception goes on to runUndoRedo.
QCoro::Task<> SampleSelectionViewModel::redoAddTrack(TrackSnapshot snapshot)
{
    const std::shared_ptr<AudioSequencing> sequencer = historySequencer("redo add track");
    const CancellationToken alive = m_tasks.token();
    const QString id = snapshot.track.id;
    insertTrackAfter(snapshot.track, snapshot.previousTrackId);
    m_cachedTrackVolumes.insert(id, snapshot.cachedVolume);
    emit cachedTrackVolumesChanged();
    int slot = 0;
    try {
        // The recorded slot is used again only if it is still free. An index of -1, from a track
        // that never had a slot, or a slot another track has since taken leads to a free one
        // chosen by the sequencer.
        const bool slotTaken = snapshot.slotIndex < 0 || m_previewAudio.isSlotTaken(snapshot.slotIndex);
        slot = co_await placeTrackAudio(sequencer, snapshot.track,
                                        slotTaken ? std::nullopt : std::optional(snapshot.slotIndex), alive);
    } catch (...) {
        // A cancelled run passes the exception on without touching the project or sending signals.
        if (alive.isCancelled())
            throw;
        replaceTrackInProject(id, std::nullopt);
        m_cachedTrackVolumes.remove(id);
        emit cachedTrackVolumesChanged();
        throw;
    }
    // A track brought back from a deletion gets its blocks back too.
    V3Project changed = m_selectedProject;
    // Done only after the audio is in place, so the rollback above has no blocks to remove. An
    // entry from an add holds none, and both calls then do nothing.
    restoreBlocks(changed.composition, id, snapshot.composition);
    restoreBlocks(changed.compositionForExtension, id, snapshot.compositionForExtension);
    setSelectedProject(changed);
    // Marked before the mix is set, so a refused volume leaves no unmarked change behind.
    markProjectChanged();
    co_await sequencer->setTrackVolume(slot, std::clamp(snapshot.cachedVolume, 0.0, 1.0));
    alive.throwIfCancelled();
    co_await applyTrackEffects(id, slot, sequencer, alive);
}

// Takes a track away, for the undo of an add and the redo of a deletion. Here the sequencer comes
// first: if it refuses, the exception leaves before the project is changed, and nothing has to be
// restored.
QCoro::Task<> SampleSelectionViewModel::undoAddTrack(TrackSnapshot snapshot)
{
    const std::shared_ptr<AudioSequencing> sequencer = historySequencer("undo add track");
    const CancellationToken alive = m_tasks.token();
    const QString id = snapshot.track.id;
    // The track's present slot goes before the recorded one, since it may have been placed
    // elsewhere since. If neither exists the value is -1, and the sequencer is not asked.
    const int slot = m_previewAudio.trackIndexMapping().value(id, snapshot.slotIndex);
    if (slot >= 0) {
        co_await sequencer->removeTrack(slot);
        alive.throwIfCancelled();
    }
    V3Project changed = m_selectedProject;
    changed.trackData.tracks.removeIf([&](const V3Track &t) { return t.id == id; });
    removeBlocks(changed.composition, id);
    removeBlocks(changed.compositionForExtension, id);
    setSelectedProject(changed);
    m_previewAudio.removeTrackSlot(id);
    if (m_cachedTrackVolumes.remove(id))
        emit cachedTrackVolumesChanged();
    invalidateExport(id);
    markProjectChanged();
    // With the last track gone there is nothing left to play, so playback is stopped and then the
    // state and tracking follow.
    if (tracks().isEmpty() && m_isPlaying) {
        co_await sequencer->stop();
        alive.throwIfCancelled();
        setIsPlaying(false);
        stopPlaybackTracking();
    }
}

QCoro::Task<> SampleSelectionViewModel::applyTrackVersion(QString trackId, V3Track track, int slotIndex,
                                                          std::optional<ScaleKey> key)
{
    const std::shared_ptr<AudioSequencing> sequencer = historySequencer("apply track version");
    // Checked before the slot is touched, because the first sample is read below and a version
    // without one can't be played.
    if (track.samples.isEmpty())
        throw SequencerError::audioFileNotFound(std::nullopt);
    const CancellationToken alive = m_tasks.token();
    // The current slot is preferred to the one in the undo entry. With neither, the track's audio
    // is placed in a free slot instead of replacing what another holds.
    const int slot = m_previewAudio.trackIndexMapping().value(trackId, slotIndex);
    if (slot >= 0) {
        if (!co_await replaceSlotWithSample(sequencer, slot, track.samples.first(), m_selectedProject.bpm, alive))
            throw SequencerError::audioFileNotFound(std::nullopt);
    } else {
        co_await placeTrackAudio(sequencer, track, std::nullopt, alive);
    }
    // Reached only once the new sound is loaded, so a failed undo or redo leaves the project's
    // track as it was.
    replaceTrackInProject(trackId, track);
    markProjectChanged();
    // The old file is dropped before the new export is prepared, and both follow the change of the
    // project, so the export is made for the version just set.
    invalidateExport(trackId);
    prepareExport(trackId);
    // The key comes last, when the project already holds the restored stem, because
    // adoptProjectKey counts the tonal tracks to decide whether to clear the prompts. Nullopt
    // means the swap had not changed the key.
    if (key)
        co_await adoptProjectKey(*key);
}
